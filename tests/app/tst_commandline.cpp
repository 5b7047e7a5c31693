#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class tst_CommandLine : public QObject {
    Q_OBJECT
private slots:
    void answersWithoutOpeningTheWindow_data();
    void answersWithoutOpeningTheWindow();
};

void tst_CommandLine::answersWithoutOpeningTheWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QString version = QStringLiteral("parvelin 0.0.1\n");
    QTest::newRow("--version") << QStringList { QStringLiteral("--version") } << 0 << version << QString();
    QTest::newRow("-v") << QStringList { QStringLiteral("-v") } << 0 << version << QString();
    QTest::newRow("--help") << QStringList { QStringLiteral("--help") } << 0 << QStringLiteral("--version")
                            << QString();
    QTest::newRow("--help-all") << QStringList { QStringLiteral("--help-all") } << 0
                                << QStringLiteral("--version") << QString();
    // Refused with the help, on the error stream, and the status that tells a script so.
    QTest::newRow("unknown option") << QStringList { QStringLiteral("--frobnicate") } << 2 << QString()
                                    << QStringLiteral("Unknown option 'frobnicate'.");
    QTest::newRow("unknown after Qt's own")
        << QStringList { QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-x") } << 2
        << QString() << QStringLiteral("--version");
    QTest::newRow("stray argument") << QStringList { QStringLiteral("receipt.pdf") } << 2 << QString()
                                    << QStringLiteral("receipt.pdf");
}

void tst_CommandLine::answersWithoutOpeningTheWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    // Neither answer may leave settings or logs behind: the program runs in an empty home.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(home.path());
    program.start(QStringLiteral(PARVELIN_BINARY), arguments);
    QVERIFY(program.waitForStarted());
    // A window would keep it running: the wait would end unfinished.
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    // A console program's text lines end in CR LF on Windows.
    const QString stdOut = QString::fromLocal8Bit(program.readAllStandardOutput())
                               .replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const QString stdErr = QString::fromLocal8Bit(program.readAllStandardError());
    if (out == QLatin1String("parvelin 0.0.1\n"))
        QCOMPARE(stdOut, out);
    else
        QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
    QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr.contains(err), qPrintable(stdErr));
    if (exitCode != 0)
        QVERIFY2(stdErr.contains(QStringLiteral("--help")), qPrintable(stdErr));
    QCOMPARE(
        QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
