// The running program cannot leave its memory, and the passwords in it, in a core file: the
// real executable is started with core files allowed and looked at from outside while it runs.
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

class tst_CoreDumps : public QObject {
    Q_OBJECT
private slots:
    void switchedOffBeforeTheWindow();
};

void tst_CoreDumps::switchedOffBeforeTheWindow()
{
#ifndef Q_OS_LINUX
    QSKIP("core file limits and the dumpable flag are Linux's; on Windows the program switches nothing off");
#else
    const bool root = ::geteuid() == 0;
    // The program inherits the largest core file this process may allow, so that a limit of 0
    // can only be its own doing.
    struct rlimit before { };
    QVERIFY(::getrlimit(RLIMIT_CORE, &before) == 0);
    struct rlimit allowed = before;
    if (root)
        allowed.rlim_max = RLIM_INFINITY;
    allowed.rlim_cur = allowed.rlim_max;
    if (allowed.rlim_cur == 0)
        QSKIP("this system allows no core files to an ordinary user: there is nothing to switch off");
    QVERIFY(::setrlimit(RLIMIT_CORE, &allowed) == 0);
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_CORE, &before); });

    // Run by root, the program's files under /proc would be root's whatever it did: it runs as
    // "nobody" then, from a copy in a folder of that user's.
    QTemporaryDir fixture;
    QVERIFY(fixture.isValid());
    const QString app = fixture.filePath(QStringLiteral("app"));
    const QString home = fixture.filePath(QStringLiteral("home"));
    const QString copy = app + QStringLiteral("/parvelin");
    // Opened after the switch and before the window: once a log is there, the program is past it.
    const QString logs = app + QStringLiteral("/.config/PARVKIT/logs");
    QVERIFY(QDir().mkpath(logs));
    QVERIFY(QDir().mkpath(home));
    QVERIFY(QFile::copy(QStringLiteral(PARVELIN_BINARY), copy));
    if (root) {
        QVERIFY(::chmod(QFile::encodeName(fixture.path()).constData(), 0755) == 0);
        for (const QString& path : { app, app + QStringLiteral("/.config"),
                 app + QStringLiteral("/.config/PARVKIT"), logs, copy, home })
            QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
    }
    QFileSystemWatcher watcher({ logs });
    QSignalSpy logged(&watcher, &QFileSystemWatcher::directoryChanged);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    // No screen but the one asked for on the command line: Qt's own option reaches Qt.
    for (const QString& variable :
        { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY") })
        env.remove(variable);
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(home);
    const QStringList arguments { QStringLiteral("-platform"), QStringLiteral("offscreen") };
    if (root)
        program.start(QStringLiteral("setpriv"),
            QStringList { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                QStringLiteral("--clear-groups"), QStringLiteral("--"), copy }
                + arguments);
    else
        program.start(copy, arguments);
    QVERIFY(program.waitForStarted());
    const auto stop = qScopeGuard([&] {
        program.kill();
        program.waitForFinished();
    });
    QVERIFY2(logged.wait(60000), program.readAllStandardError().constData());
    QCOMPARE(program.state(), QProcess::Running);

    const QString proc = QStringLiteral("/proc/%1").arg(program.processId());
    QFile limits(proc + QStringLiteral("/limits"));
    QVERIFY(limits.open(QIODevice::ReadOnly));
    QString coreLine;
    for (const QString& line : QString::fromLatin1(limits.readAll()).split(u'\n')) {
        if (line.startsWith(QLatin1String("Max core file size")))
            coreLine = line;
    }
    QCOMPARE(coreLine.simplified(), QStringLiteral("Max core file size 0 0 bytes"));
    // The kernel gives the files of a process that may not be dumped to root.
    QCOMPARE(QFileInfo(proc + QStringLiteral("/status")).ownerId(), 0u);
#endif
}

QTEST_GUILESS_MAIN(tst_CoreDumps)
#include "tst_coredumps.moc"
