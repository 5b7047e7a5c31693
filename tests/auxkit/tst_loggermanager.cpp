/*
 * Tests LoggerManager through real files: a test opens a log in a fresh temporary folder, sends
 * messages through Qt's logging macros, releases the log and reads back what is on disk.
 * LoggerManager's state and Qt's message handler belong to the whole process, so init() and
 * cleanup() set them up and take them down around each test row. The binary is also its own
 * helper: started with --hold-log, main() runs holdLog() instead of the tests, which gives
 * runningCopysLogIsKept() a log held open by another process.
 */
#include "auxkitcore.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <sys/stat.h>
#ifdef Q_OS_WIN
// Windows has neither links nor permission bits; the tests of those skip there.
#define lstat stat
#else
#include <unistd.h>
#endif

namespace {

// What reached the handler that was installed before the logger.
QStringList& probeMessages()
{
    // The list outlives a single test, so the tests that install probeHandler() clear it first.
    static QStringList messages;
    return messages;
}

void probeHandler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    probeMessages().append(message);
}

// Its only use is to be installed: qInstallMessageHandler() returns the handler it replaces, which
// is how a test learns which one was in place.
void otherHandler(QtMsgType, const QMessageLogContext&, const QString&) { }

QByteArray readAll(const QString& fileName)
{
    QFile file(fileName);
    // A file that cannot be opened reads as empty, so a missing log shows up as a failed content
    // check.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList logFiles(const QString& path)
{
    // Sorted by name. The names carry date and time from the largest unit down, so for one program
    // this is also oldest to newest.
    return QDir(path).entryList({ QStringLiteral("*.log") }, QDir::Files, QDir::Name);
}

bool writeFile(const QString& fileName, const QByteArray& contents)
{
    QFile file(fileName);
    // A short write counts as a failure; empty contents succeed with 0 == 0 and leave an empty
    // file.
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

mode_t modeOf(const QString& path)
{
    struct stat st { };
    // lstat() looks at a link itself, not at its target. On failure the result is 07777, which
    // equals none of the modes the tests expect, so a missing file cannot pass for a private one.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

// Sets the process's umask for one scope: 0 shows what mode a file gets from its creation alone.
class UmaskScope {
public:
    // umask() sets the new mask and returns the old one in a single call; the mask applies to the
    // whole process.
    explicit UmaskScope(mode_t mask)
        : previous(::umask(mask))
    {
    }
    // Runs also when a failed QVERIFY returns early from the test, so the tests after it get the
    // old mask back.
    ~UmaskScope() { ::umask(previous); }

private:
    mode_t previous;
};

// A second copy of the program: the test binary started with --hold-log keeps a log open
// until its standard input closes.
int holdLog(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // The same name as in initTestCase(), so both copies' logs share the prefix "parvelin_" and
    // the parent's rotation takes this log for one of its own kind.
    QCoreApplication::setApplicationName(QStringLiteral("parvelin"));
    LoggerManager::setDebugOuts(LoggerManager::DebugOutFile);
    // argv[2] is the log folder. A keep of 100 is far more than the parent test puts there, so
    // this copy has no cause to remove the files under test.
    if (!LoggerManager::initLog(QString::fromLocal8Bit(argv[2]), 100, true, QtDebugMsg))
        return 1;
    // Gives the log a line: an empty one would be treated as the leftover of a run that wrote
    // nothing.
    qWarning("held by the second copy");
    // Printed only once the log is open, so the line doubles as the signal that the parent may go
    // on. Standard output is a pipe here and buffered, hence the flush; without it the parent
    // would wait until its timeout.
    std::printf("%s\n", QFile::encodeName(LoggerManager::logFileName()).constData());
    std::fflush(stdout);
    // Blocks until the parent closes the write channel, or ends and takes the pipe with it.
    while (std::getchar() != EOF) { }
    LoggerManager::releaseLog();
    return 0;
}

} // namespace

class tst_LoggerManager : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lineCarriesItsContext_data();
    void lineCarriesItsContext();
    void messageStaysOnOneLine();
    void oldLogsBeyondKeepAreRemoved_data();
    void oldLogsBeyondKeepAreRemoved();
    void fullLogRotatesBySize();
    void runningCopysLogIsKept_data();
    void runningCopysLogIsKept();
    void newLogIsOwnerOnlyFromTheStart_data();
    void newLogIsOwnerOnlyFromTheStart();
    void takenNamesAreLeftAlone_data();
    void takenNamesAreLeftAlone();
    void sharedFolderIsNotUsed();
    void releaseRestoresThePreviousHandler();
    void keptHandlerSeesMessagesToo();
    void unusableFolderDoesNotStopTheProgram();
    void logvariantWritesOneReadableLine_data();
    void logvariantWritesOneReadableLine();
    void logtabSeparatesFields();

private:
    // Made by init() and deleted by cleanup(), so each data row starts with an empty folder.
    QTemporaryDir* dir = nullptr;
    // Neither of the two folders exists at first, so initLog() has to make both unless a test has
    // done so.
    QString logPath() const { return dir->filePath(QStringLiteral("PARVKIT/logs")); }
};

void tst_LoggerManager::initTestCase()
{
    // The log files' names start with the application name; the tests spell it out in the names
    // they plant and expect.
    QCoreApplication::setApplicationName(QStringLiteral("parvelin"));
}

void tst_LoggerManager::init()
{
    dir = new QTemporaryDir;
    QVERIFY(dir->isValid());
    // Where a refused folder's log goes: never the real home's.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir->filePath(QStringLiteral("home"))));
    // keptHandlerSeesMessagesToo() turns this on and cleanup() leaves it so; setting it here keeps
    // the tests independent of their order.
    LoggerManager::setKeepLogHandlers(false);
    LoggerManager::setDebugOuts(LoggerManager::DebugOutFile);
}

void tst_LoggerManager::cleanup()
{
    // Comes before the folder is deleted, since the open log lies in it. A test that failed
    // halfway has not released its log itself; for the others this is a harmless second release.
    LoggerManager::releaseLog();
    // Takes back the 300 bytes set by fullLogRotatesBySize().
    LoggerManager::setMaxLogSize(0);
    qunsetenv("XDG_DATA_HOME");
    delete dir;
    dir = nullptr;
}

void tst_LoggerManager::lineCarriesItsContext_data()
{
    // There is no row for a fatal message: qFatal() would end the test process.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("level");

    QTest::newRow("debug") << int(QtDebugMsg) << QStringLiteral("DEBUG");
    QTest::newRow("info") << int(QtInfoMsg) << QStringLiteral("INFO");
    QTest::newRow("warning") << int(QtWarningMsg) << QStringLiteral("WARN");
    QTest::newRow("critical") << int(QtCriticalMsg) << QStringLiteral("CRIT");
}

void tst_LoggerManager::lineCarriesItsContext()
{
    QFETCH(int, type);
    QFETCH(QString, level);

    QVERIFY(LoggerManager::initLog(logPath(), 10, true, QtDebugMsg));
    // Copied while the log is open, because releaseLog() empties logFileName().
    const QString fileName = LoggerManager::logFileName();
    QVERIFY(fileName.startsWith(logPath() + QLatin1Char('/')));
    QVERIFY(QFileInfo(fileName).fileName().startsWith(QLatin1String("parvelin_")));

    int line = 0;
    switch (type) {
    case QtDebugMsg:
        // __LINE__ + 1 holds only while the logging statement stands on the very next line.
        // Anything put between the two makes the expected line number wrong.
        line = __LINE__ + 1;
        qDebug() << "status of" << 42;
        break;
    case QtInfoMsg:
        line = __LINE__ + 1;
        qInfo() << "status of" << 42;
        break;
    case QtWarningMsg:
        line = __LINE__ + 1;
        qWarning() << "status of" << 42;
        break;
    default:
        line = __LINE__ + 1;
        qCritical() << "status of" << 42;
        break;
    }
    LoggerManager::releaseLog();
    QVERIFY(LoggerManager::logFileName().isEmpty());

    const QString text = QString::fromUtf8(readAll(fileName));
    // The anchors at both ends make the file hold exactly this one line: time with milliseconds,
    // level, category, source path relative to the project, line, function, then the message after
    // "| ". Qt fills in file, line and function in release builds only if QT_MESSAGELOGCONTEXT is
    // defined.
    const QRegularExpression pattern(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} %1 default "
                       "tests/auxkit/tst_loggermanager\\.cpp:%2 "
                       "void tst_LoggerManager::lineCarriesItsContext\\(\\) "
                       "\\| status of 42\\n$")
            .arg(level)
            .arg(line));
    QVERIFY2(pattern.match(text).hasMatch(), qPrintable(text));
}

void tst_LoggerManager::messageStaysOnOneLine()
{
    QVERIFY(LoggerManager::initLog(logPath(), 10, true, QtDebugMsg));
    const QString fileName = LoggerManager::logFileName();
    // With its breaks written as they are, this one message would read as three log lines. They
    // are expected as a backslash and a letter instead.
    qWarning("first\nsecond\r\nthird");
    qWarning("next");
    LoggerManager::releaseLog();

    const QList<QByteArray> lines = readAll(fileName).split('\n');
    QCOMPARE(lines.size(), 3); // two lines and the empty rest after the last line break
    QVERIFY2(lines.at(0).endsWith("| first\\nsecond\\r\\nthird"), lines.at(0).constData());
    QVERIFY(lines.at(1).endsWith("| next"));
}

void tst_LoggerManager::oldLogsBeyondKeepAreRemoved_data()
{
    // oldKept is keep less one for the new log, within 0 and the five there are: 3 gives 2, 0
    // gives 0, 10 gives 5.
    QTest::addColumn<uint>("keep");
    QTest::addColumn<int>("oldKept");

    // Five old logs are there; keep counts the new one.
    QTest::newRow("keep 3: the two newest old ones stay") << 3u << 2;
    QTest::newRow("keep 1: only the new one") << 1u << 0;
    QTest::newRow("keep 0 still keeps the new one") << 0u << 0;
    QTest::newRow("keep 10: nothing removed") << 10u << 5;
}

void tst_LoggerManager::oldLogsBeyondKeepAreRemoved()
{
    QFETCH(uint, keep);
    QFETCH(int, oldKept);

    QVERIFY(QDir().mkpath(logPath()));
    QStringList old;
    for (int day = 1; day <= 5; ++day) {
        // The empty log of the same day is named one second later. If empty logs counted, keep 3
        // would leave the two files of day 5 instead of the filled logs of days 4 and 5.
        old << QStringLiteral("parvelin_2019070%1_110107_000.log").arg(day);
        QVERIFY(writeFile(QDir(logPath()).filePath(old.constLast()), "a line\n"));
        // Runs that wrote nothing leave empty logs; they never count, however new, and go.
        QVERIFY(
            writeFile(QDir(logPath()).filePath(QStringLiteral("parvelin_2019070%1_110108_000.log").arg(day)),
                QByteArray()));
    }
    // Not the logger's: left alone whatever keep says.
    const QStringList foreign { QStringLiteral("other_20190701_000000_000.log"),
        QStringLiteral("notes.txt") };
    // These are empty too, so the clearing away of empty logs must also go by the program's own
    // prefix.
    for (const QString& name : foreign) {
        QFile file(QDir(logPath()).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    QVERIFY(LoggerManager::initLog(logPath(), keep, true, QtDebugMsg));
    const QString current = QFileInfo(LoggerManager::logFileName()).fileName();

    // The list runs from oldest to newest, so its tail is what stays: with oldKept 2, mid(3) gives
    // days 4 and 5; with 0, mid(5) gives nothing.
    QStringList expected = old.mid(old.size() - oldKept);
    expected << current << foreign.first();
    // logFiles() lists by name, so the expected names need the same order.
    expected.sort();
    QCOMPARE(logFiles(logPath()), expected);
    QVERIFY(QFile::exists(QDir(logPath()).filePath(foreign.last())));
}

void tst_LoggerManager::fullLogRotatesBySize()
{
    // A service that runs for months: each log stops near the size, only |keep| of them stay,
    // and no line is lost at a change of log.
    LoggerManager::setMaxLogSize(300);
    QVERIFY(LoggerManager::initLog(logPath(), 3, false, QtDebugMsg));
    const QString first = LoggerManager::logFileName();
    // With its context a line is about 170 bytes, so two fit within the bound checked below and
    // three do not; twelve lines therefore need at least six logs, and the first must be gone with
    // keep 3. Without noquote() each line would end in a quotation mark rather than an x.
    for (int i = 0; i < 12; ++i)
        qWarning().noquote() << QStringLiteral("line %1 ").arg(i, 2, 10, QLatin1Char('0'))
                + QString(40, QLatin1Char('x'));
    const QString last = LoggerManager::logFileName();
    LoggerManager::releaseLog();

    QVERIFY(last != first);
    QVERIFY(!QFile::exists(first));
    const QStringList logs = logFiles(logPath());
    QCOMPARE(logs.size(), 3);
    QByteArray kept;
    // Joined in name order, oldest log first, so the order of the lines can be checked across a
    // change of log.
    for (const QString& name : logs) {
        const QByteArray text = readAll(QDir(logPath()).filePath(name));
        // The limit is not exact: a log may pass 300 bytes by the rest of a line, as lines are not
        // cut.
        QVERIFY2(text.size() < 300 + 100, qPrintable(name));
        kept += text;
    }
    // The newest lines, in order, none cut.
    QVERIFY(kept.contains("line 11 "));
    QVERIFY(kept.indexOf("line 10 ") < kept.indexOf("line 11 "));
    // trimmed() drops the last line break, which would otherwise leave an empty last element that
    // fails the check.
    const QList<QByteArray> lines = kept.trimmed().split('\n');
    for (const QByteArray& line : lines)
        QVERIFY2(line.endsWith(QByteArray(40, 'x')), line.constData());
}

void tst_LoggerManager::runningCopysLogIsKept_data()
{
    QTest::addColumn<uint>("keep");
    QTest::addColumn<int>("oldKept");

    // The second copy's log holds a line and counts; the lock keeps it even past keep.
    QTest::newRow("keep 1") << 1u << 0;
    QTest::newRow("keep 2") << 2u << 0;
    // The new log, the second copy's and two old ones make four. With keep 1 two logs remain all
    // the same, because the locked one may not be removed.
    QTest::newRow("keep 4: two old ones") << 4u << 2;
}

void tst_LoggerManager::runningCopysLogIsKept()
{
    QFETCH(uint, keep);
    QFETCH(int, oldKept);

    // If a check below returns early, the destructor kills the process, so no helper stays behind.
    QProcess second;
    second.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--hold-log"), logPath() });
    QVERIFY(second.waitForStarted());
    // Also stops waiting when the helper has ended, for instance because it could not open its
    // log. The name read next is then empty and the check for its file fails.
    QTRY_VERIFY_WITH_TIMEOUT(second.canReadLine() || second.state() != QProcess::Running, 60000);
    const QString secondLog = QString::fromLocal8Bit(second.readLine()).trimmed();
    QVERIFY2(QFile::exists(secondLog), qPrintable(secondLog));

    QStringList old;
    for (int day = 1; day <= 4; ++day) {
        old << QStringLiteral("parvelin_2019070%1_110107_000.log").arg(day);
        QVERIFY(writeFile(QDir(logPath()).filePath(old.constLast()), "a line\n"));
    }

    QVERIFY(LoggerManager::initLog(logPath(), keep, true, QtDebugMsg));
    const QString current = QFileInfo(LoggerManager::logFileName()).fileName();
    QVERIFY(current != QFileInfo(secondLog).fileName());
    QStringList expected = old.mid(old.size() - oldKept);
    expected << current << QFileInfo(secondLog).fileName();
    expected.sort();
    QCOMPARE(logFiles(logPath()), expected);

    // Once that copy has ended, its log is an old one like any other.
    second.closeWriteChannel();
    // The closed channel ends the getchar() loop in holdLog(); exit code 0 shows that the helper
    // released its log and was not killed.
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(second.exitCode(), 0);
    // Our own first log must be let go as well, or it would still be in use when keep 1 is to
    // leave just the new one.
    LoggerManager::releaseLog();
    QVERIFY(LoggerManager::initLog(logPath(), 1, true, QtDebugMsg));
    QCOMPARE(logFiles(logPath()), QStringList { QFileInfo(LoggerManager::logFileName()).fileName() });
}

void tst_LoggerManager::newLogIsOwnerOnlyFromTheStart_data()
{
    QTest::addColumn<bool>("folderExists");

    QTest::newRow("folders made by the logger") << false;
    QTest::newRow("an earlier, open log folder of ours") << true;
}

void tst_LoggerManager::newLogIsOwnerOnlyFromTheStart()
{
#ifdef Q_OS_WIN
    QSKIP("Windows files have no permission bits");
#endif
    QFETCH(bool, folderExists);

    // With no umask to help, the modes are those the files are created with.
    const UmaskScope noMask(0);
    if (folderExists) {
        QVERIFY(QDir().mkpath(logPath()));
        // Without a umask mkpath() leaves both folders open to everybody. The parent is narrowed
        // because a folder above the log folder that others can write makes the logger go
        // elsewhere, see sharedFolderIsNotUsed(). The log folder itself stays at 0777: the logger
        // is expected to use it and to narrow it to 0700.
        QVERIFY(::chmod(QFile::encodeName(dir->filePath(QStringLiteral("PARVKIT"))).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(logPath()).constData(), 0777) == 0);
    }
    QVERIFY(LoggerManager::initLog(logPath(), 10, true, QtDebugMsg));
    // Checked straight after the log was opened, before anything is written to it.
    const QString fileName = LoggerManager::logFileName();
    // Makes sure that the modes below are those of the wanted folder and not of the fallback under
    // XDG_DATA_HOME.
    QVERIFY(fileName.startsWith(logPath() + QLatin1Char('/')));
    QCOMPARE(modeOf(fileName), mode_t(0600));
    QCOMPARE(modeOf(logPath()), mode_t(0700));
    if (!folderExists)
        QCOMPARE(modeOf(dir->filePath(QStringLiteral("PARVKIT"))), mode_t(0700));
    qWarning("a line");
    // Writing must not widen the mode.
    QCOMPARE(modeOf(fileName), mode_t(0600));
}

void tst_LoggerManager::takenNamesAreLeftAlone_data()
{
    QTest::addColumn<bool>("links");

    // Another local user plants links at the names the next log may get, to have us write
    // into a file of theirs (or, with root's rights, into any file)...
    QTest::newRow("links planted at the coming names") << true;
    // ...or a second copy started in the same millisecond has taken the name already.
    QTest::newRow("names taken by another copy's logs") << false;
}

void tst_LoggerManager::takenNamesAreLeftAlone()
{
    QFETCH(bool, links);

    QVERIFY(QDir().mkpath(logPath()));
    // Lies outside the log folder, so its contents change only if the logger writes through one of
    // the links.
    const QString victim = dir->filePath(QStringLiteral("victim"));
    QVERIFY(writeFile(victim, "untouched\n"));

    // Every name of the next two seconds.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList planted;
    // One name per millisecond, as in parvelin_20190708_110107_005.log. The span has to outlast
    // the planting itself, so that initLog() still meets a name that is taken.
    for (int ms = 0; ms < 2000; ++ms) {
        const QString name = QDir(logPath()).filePath(QStringLiteral("parvelin_")
            + now.addMSecs(ms).toString(QStringLiteral("yyyyMMdd_HHmmss_zzz")) + QStringLiteral(".log"));
        if (links)
            QVERIFY(QFile::link(victim, name));
        else
            QVERIFY(writeFile(name, "another copy's line\n"));
        planted << name;
    }

    // Keep is far above the 2000 planted names, so their number alone is no reason to remove any
    // of them.
    QVERIFY(LoggerManager::initLog(logPath(), 10000, true, QtDebugMsg));
    const QString fileName = LoggerManager::logFileName();
    qWarning("our line");
    LoggerManager::releaseLog();

    QVERIFY2(!planted.contains(fileName), qPrintable(fileName));
    QVERIFY(!QFileInfo(fileName).isSymLink());
    QVERIFY(readAll(fileName).contains("our line"));
    QCOMPARE(readAll(victim), QByteArray("untouched\n"));
    for (const QString& name : qAsConst(planted)) {
        // exists() follows a link and is false for one whose target is missing; isSymLink() looks
        // at the link itself. Only when both are false is the name really gone.
        if (!QFileInfo(name).exists() && !QFileInfo(name).isSymLink())
            continue; // a link the rotation removed
        QVERIFY(!readAll(name).contains("our line"));
    }
}

void tst_LoggerManager::sharedFolderIsNotUsed()
{
#ifdef Q_OS_WIN
    QSKIP("folders writable by all users are a POSIX notion");
#endif
    // The log folder sits in a folder that everybody may write: anyone could swap it for
    // one of theirs. The log goes to the user's own data folder instead, and says why.
    const QString open = dir->filePath(QStringLiteral("open"));
    QVERIFY(QDir().mkpath(open + QStringLiteral("/logs")));
    QVERIFY(::chmod(QFile::encodeName(open).constData(), 0777) == 0);
    const QString home = dir->filePath(QStringLiteral("home"));

    // The result is true although the wanted folder is refused: a log opened in the fallback
    // folder counts as success.
    const bool opened = LoggerManager::initLog(open + QStringLiteral("/logs"), 10, true, QtDebugMsg);
    const QString fileName = LoggerManager::logFileName();
    LoggerManager::releaseLog();

    QVERIFY(opened);
    QVERIFY2(fileName.startsWith(home + QLatin1Char('/')), qPrintable(fileName));
    QVERIFY(logFiles(open + QStringLiteral("/logs")).isEmpty());
    const QByteArray text = readAll(fileName);
    QVERIFY2(text.contains("other users can change the log folder"), text.constData());
    // The reason names the folder that others can write, here the parent of the log folder, so
    // that the user knows which one to change.
    QVERIFY(text.contains(QFile::encodeName(open)));
}

void tst_LoggerManager::releaseRestoresThePreviousHandler()
{
    probeMessages().clear();
    // Qt Test has a handler of its own. It is kept to be put back at the end, and the probe takes
    // its place as the one the logger finds.
    const QtMessageHandler testlibHandler = qInstallMessageHandler(probeHandler);

    QVERIFY(LoggerManager::initLog(logPath(), 10, true, QtDebugMsg));
    const QString fileName = LoggerManager::logFileName();
    qWarning("while logging");
    LoggerManager::releaseLog();
    qWarning("after release");

    // The handler in place now is the one from before initLog.
    QVERIFY(qInstallMessageHandler(otherHandler) == &probeHandler);
    qInstallMessageHandler(testlibHandler);

    // "while logging" is missing because init() turned kept handlers off: while the log is open,
    // the earlier handler gets nothing.
    QCOMPARE(probeMessages(), QStringList { QStringLiteral("after release") });
    const QByteArray text = readAll(fileName);
    QVERIFY(text.contains("while logging"));
    QVERIFY(!text.contains("after release"));
    // Releasing twice is harmless.
    LoggerManager::releaseLog();
}

void tst_LoggerManager::keptHandlerSeesMessagesToo()
{
    probeMessages().clear();
    const QtMessageHandler testlibHandler = qInstallMessageHandler(probeHandler);
    // Set before initLog(), which takes over from the probe.
    LoggerManager::setKeepLogHandlers(true);

    QVERIFY(LoggerManager::initLog(logPath(), 10, true, QtDebugMsg));
    const QString fileName = LoggerManager::logFileName();
    qWarning("both see this");
    // The order matters: releaseLog() puts back the handler it found, the probe, so Qt Test's own
    // has to be installed after it.
    LoggerManager::releaseLog();
    qInstallMessageHandler(testlibHandler);

    QCOMPARE(probeMessages(), QStringList { QStringLiteral("both see this") });
    QVERIFY(readAll(fileName).contains("both see this"));
}

void tst_LoggerManager::unusableFolderDoesNotStopTheProgram()
{
    // A file where the log folder should be.
    const QString blocked = dir->filePath(QStringLiteral("blocked"));
    {
        // The block closes the file before the logger tries its path. As "blocked" is a plain
        // file, no folder can be made below it.
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Unlike a shared folder, one that cannot be made gives false and no log file name.
    QVERIFY(!LoggerManager::initLog(blocked + QStringLiteral("/logs"), 10, true, QtDebugMsg));
    QVERIFY(LoggerManager::logFileName().isEmpty());
    qWarning("goes nowhere, harmlessly");
    LoggerManager::releaseLog();
    // And a good folder works again afterwards.
    QVERIFY(LoggerManager::initLog(logPath(), 10, true, QtDebugMsg));
}

void tst_LoggerManager::logvariantWritesOneReadableLine_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");

    // A QVariantMap is sorted by key, whatever the order of insertion, so "printable" is expected
    // before "tag".
    QVariantMap item;
    item.insert(QStringLiteral("tag"), 1059);
    item.insert(QStringLiteral("printable"), QStringLiteral("Хлеб\t1\t45.00"));
    QVariantMap document;
    document.insert(QStringLiteral("docNumber"), 42);
    document.insert(QStringLiteral("fiscprops"), QVariantList { item, QVariantList { 1, 2.5, true } });
    document.insert(QStringLiteral("name"), QStringLiteral("Кассовый чек"));
    document.insert(QStringLiteral("none"), QVariant());

    QTest::newRow("nested maps and lists")
        << QVariant(document)
        << QStringLiteral("{docNumber: 42, fiscprops: [{printable: \"Хлеб\\t1\\t45.00\", tag: 1059}, "
                          "[1, 2.5, true]], name: \"Кассовый чек\", none: null}");
    QTest::newRow("empty map") << QVariant(QVariantMap()) << QStringLiteral("{}");
    QTest::newRow("empty list") << QVariant(QVariantList()) << QStringLiteral("[]");
    // A null string inside a list is written as an empty one in quotes; null is kept for an
    // invalid value.
    QTest::newRow("string list") << QVariant(QStringList { QStringLiteral("a"), QString() })
                                 << QStringLiteral("[\"a\", \"\"]");
    QTest::newRow("line breaks and quotes")
        << QVariant(QStringLiteral("a\n\"b\"\r\\")) << QStringLiteral("\"a\\n\\\"b\\\"\\r\\\\\"");
    QTest::newRow("invalid") << QVariant() << QStringLiteral("null");
    QTest::newRow("number") << QVariant(-7LL) << QStringLiteral("-7");

    // A QVariantHash has no dependable order, so the keys must be sorted for the output to be the
    // same on each run.
    QVariantHash hash;
    hash.insert(QStringLiteral("b"), 2);
    hash.insert(QStringLiteral("a"), 1);
    QTest::newRow("hash, in key order") << QVariant(hash) << QStringLiteral("{a: 1, b: 2}");
    QTest::newRow("JSON object") << QVariant(
        QJsonDocument::fromJson("{\"result\":0,\"x\":[1,\"y\"]}").object())
                                 << QStringLiteral("{result: 0, x: [1, \"y\"]}");

    // A reply nested far deeper than anyone writes is cut, not followed to the end.
    QVariant deep = QVariantList { 1 };
    // Together with the innermost list this makes 201 levels.
    for (int i = 0; i < 200; ++i)
        deep = QVariantList { deep };
    // The empty text tells the test that this value is cut rather than written whole; the other
    // rows have a text.
    QTest::newRow("very deep") << deep << QString();
}

void tst_LoggerManager::logvariantWritesOneReadableLine()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);

    const QString written = logvariant(value).toString();
    QVERIFY(!written.contains(QLatin1Char('\n')));
    if (text.isEmpty()) {
        QVERIFY(written.contains(QLatin1String("...")));
        // Written whole, the 201 levels would take 201 + 1 + 201 = 403 characters, so fewer than
        // 200 shows that the nesting was not followed to its end.
        QVERIFY(written.size() < 200);
        return;
    }
    QCOMPARE(written, text);

    // The same through qDebug, in the log file, unquoted and on one line.
    QVERIFY(LoggerManager::initLog(logPath(), 10, true, QtDebugMsg));
    const QString fileName = LoggerManager::logFileName();
    qWarning() << "reply" << logvariant(value);
    LoggerManager::releaseLog();
    const QString line = QString::fromUtf8(readAll(fileName));
    // Exactly one line break, the one that ends the line: the breaks inside a value have been
    // escaped.
    QCOMPARE(line.count(QLatin1Char('\n')), 1);
    QVERIFY2(line.endsWith(QStringLiteral("| reply ") + text + QLatin1Char('\n')), qPrintable(line));
}

void tst_LoggerManager::logtabSeparatesFields()
{
    QVERIFY(LoggerManager::initLog(logPath(), 10, true, QtDebugMsg));
    const QString fileName = LoggerManager::logFileName();
    // The stream puts spaces between its items, also around the tab, which is why both fields are
    // trimmed below.
    qWarning() << 1593835521 << "Unknown error" << logtab << "http://127.0.0.1:8180/cashboxstatus.json";
    LoggerManager::releaseLog();

    const QString line = QString::fromUtf8(readAll(fileName)).trimmed();
    // Skips the context in front of the message: 2 is the length of "| ".
    const QString message = line.mid(line.indexOf(QLatin1String("| ")) + 2);
    const QStringList fields = message.split(QLatin1Char('\t'));
    // Two fields mean that the tab reached the file as a real tab character.
    QCOMPARE(fields.size(), 2);
    QCOMPARE(fields.at(0).trimmed(), QStringLiteral("1593835521 Unknown error"));
    QCOMPARE(fields.at(1).trimmed(), QStringLiteral("http://127.0.0.1:8180/cashboxstatus.json"));
}

int main(int argc, char* argv[])
{
    // Decided before anything else: holdLog() creates its own application object, of which a
    // process may have only one, and Qt Test would not know the option.
    if (argc == 3 && qstrcmp(argv[1], "--hold-log") == 0)
        return holdLog(argc, argv);
    QCoreApplication app(argc, argv);
    tst_LoggerManager test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_loggermanager.moc"
