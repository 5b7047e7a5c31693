/*
 * Runs the built executable as a separate process, once per row of a table of argument lists, and
 * checks that it answers on the console and ends by itself. The data slot fills the rows, and Qt
 * Test then calls the test slot once for each of them, where QFETCH reads the row's cells. A row's
 * screen flag decides the child's environment: an offscreen platform, or no platform and no
 * display variables at all. Each run gets its own temporary home, which has to be empty again once
 * the process has ended.
 */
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
    // The type of each streamed cell must match its column's type, in this order, and the names
    // must match the QFETCH lines in the test slot.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<bool>("screen"); // false: no display of any kind, and no platform chosen

    // The test slot spells this text out again to decide between comparing the output in full and
    // searching in it. Both literals have to change together, or the version rows fall back to a
    // search.
    const QString version = QStringLiteral("parvelin 0.0.1\n");
    QTest::newRow("--version") << QStringList { QStringLiteral("--version") } << 0 << version << QString()
                               << true;
    QTest::newRow("-v") << QStringList { QStringLiteral("-v") } << 0 << version << QString() << true;
    // For help only a fragment is expected, since the rest of the text may change: the list of
    // options has to mention --version.
    QTest::newRow("--help") << QStringList { QStringLiteral("--help") } << 0 << QStringLiteral("--version")
                            << QString() << true;
    QTest::newRow("--help-all") << QStringList { QStringLiteral("--help-all") } << 0
                                << QStringLiteral("--version") << QString() << true;
    // Refused with the help, on the error stream, and the status that tells a script so.
    QTest::newRow("unknown option") << QStringList { QStringLiteral("--frobnicate") } << 2 << QString()
                                    << QStringLiteral("Unknown option 'frobnicate'.") << true;
    // Qt takes -platform and its value for itself, which leaves -x for the program to refuse. The
    // fragment expected here comes from the help printed with the refusal.
    QTest::newRow("unknown after Qt's own")
        << QStringList { QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-x") } << 2
        << QString() << QStringLiteral("--version") << true;
    QTest::newRow("stray argument") << QStringList { QStringLiteral("receipt.pdf") } << 2 << QString()
                                    << QStringLiteral("receipt.pdf") << true;

    // Without a screen the GUI application cannot even start: whatever is answered must be
    // answered before it, Qt's own options (and their values) passed over, not refused.
    const auto noScreen
        = [&](const char* name, const QStringList& arguments, int exitCode, const QString& out,
              const QString& err) { QTest::newRow(name) << arguments << exitCode << out << err << false; };
    noScreen("no screen: --version", { QStringLiteral("--version") }, 0, version, QString());
    noScreen("no screen: --help", { QStringLiteral("--help") }, 0, QStringLiteral("--version"), QString());
    noScreen("no screen: --bogus", { QStringLiteral("--bogus") }, 2, QString(),
        QStringLiteral("Unknown option 'bogus'."));
    // With one dash the word still counts as one long name: the message has to say 'bogus', not
    // 'b' for a bundle of one-letter options.
    noScreen("no screen: -bogus", { QStringLiteral("-bogus") }, 2, QString(),
        QStringLiteral("Unknown option 'bogus'."));
    noScreen("no screen: -x", { QStringLiteral("-x") }, 2, QString(), QStringLiteral("Unknown option 'x'."));
    noScreen("no screen: stray argument", { QStringLiteral("receipt.pdf") }, 2, QString(),
        QStringLiteral("receipt.pdf"));
    // The value xcb belongs to -platform and must be stepped over with it, so that the complaint
    // is about --bogus.
    noScreen("no screen: -platform with its value, then --bogus",
        { QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--bogus") }, 2, QString(),
        QStringLiteral("Unknown option 'bogus'."));
    noScreen("no screen: -platform's value is not a stray argument",
        { QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--version") }, 0, version,
        QString());
    // Here the value is joined with "=", so the next argument is not swallowed as the style's
    // value and is refused as a stray one.
    noScreen("no screen: --style=fusion, then a stray argument",
        { QStringLiteral("--style=fusion"), QStringLiteral("receipt.pdf") }, 2, QString(),
        QStringLiteral("receipt.pdf"));
    // This option of Qt's takes no value, so -x after it must be judged by itself.
    noScreen("no screen: -reverse, then -x", { QStringLiteral("-reverse"), QStringLiteral("-x") }, 2,
        QString(), QStringLiteral("Unknown option 'x'."));
}

void tst_CommandLine::answersWithoutOpeningTheWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(bool, screen);

    // Neither answer may leave settings or logs behind: the program runs in an empty home.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // The child starts from the full environment, since it may need the library and search paths
    // in it; only the variables below differ.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    if (screen) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        for (const QString& variable : { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("DISPLAY"),
                 QStringLiteral("WAYLAND_DISPLAY") })
            env.remove(variable);
    }

    QProcess program;
    program.setProcessEnvironment(env);
    // A file written to the current directory would land in the home too, and be found by the last
    // check.
    program.setWorkingDirectory(home.path());
    program.start(QStringLiteral(PARVELIN_BINARY), arguments);
    QVERIFY(program.waitForStarted());
    // A window would keep it running: the wait would end unfinished.
    QVERIFY(program.waitForFinished(60000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    // A console program's text lines end in CR LF on Windows.
    const QString stdOut = QString::fromLocal8Bit(program.readAllStandardOutput())
                               .replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // Line ends stay as they are here: the error text is searched for fragments within one line,
    // or checked for being empty.
    const QString stdErr = QString::fromLocal8Bit(program.readAllStandardError());
    if (out == QLatin1String("parvelin 0.0.1\n"))
        QCOMPARE(stdOut, out);
    else
        QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
    QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr.contains(err), qPrintable(stdErr));
    if (exitCode != 0)
        QVERIFY2(stdErr.contains(QStringLiteral("--help")), qPrintable(stdErr));
    // Hidden entries have to be listed as well, because a settings folder such as .config starts
    // with a dot.
    QCOMPARE(
        QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// The test process needs no GUI application of its own, so it runs on a machine without a display.
QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
