/*
 * Exercises the settings store by writing through one InitConfig or FileConfigHelper object and
 * checking the result through a second object or in the raw bytes of the file. Each test works in
 * its own temporary folder, where fileIn names a settings file whose parent folder is not there
 * yet, so tests that need something in place first make the folder themselves. The app work dir is
 * static state shared by the tests, so init sets it again before each one. The permission, link
 * and ownership tests look at the file with lstat and skip on Windows.
 */
#include "auxkitcore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#ifdef Q_OS_WIN
// Windows has neither links nor permission bits; the tests of those skip there.
#define lstat stat
#else
#include <unistd.h>
#endif

using auxkit::FileConfigHelper;
using auxkit::InitConfig;

namespace {

// Uses lstat, so a link reports its own mode and not that of its target. The mask drops the file
// type: 0100600 becomes 0600. A failed lstat gives 07777, which matches none of the expected
// modes, so a missing file fails the comparison.
mode_t modeOf(const QString& path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

// A file that cannot be opened gives the same empty array as an empty file, so callers compare
// with contents that are not empty.
QByteArray readAll(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file object is closed on return, so the bytes are in place before the code under test looks
// at them.
bool writeFile(const QString& fileName, const QByteArray& contents)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

} // namespace

class tst_InitConfig : public QObject {
    Q_OBJECT

private slots:
    void init();
    void aValueStoredIsReadByAnotherObject_data();
    void aValueStoredIsReadByAnotherObject();
    void missingValuesGiveTheDefault();
    void readOnlyObjectWritesNothing();
    void fileIsOwnerOnly();
    void linkAtTheNameIsNotWrittenThrough();
    void unsafePlacesAreNotWritten_data();
    void unsafePlacesAreNotWritten();
    void loggerValuesComeFromTheSameFile_data();
    void loggerValuesComeFromTheSameFile();
    void workDirFollowsTheAppWorkDir();
    void localeRoundTrips();

private:
    QString fileIn(const QTemporaryDir& dir) const
    {
        // A folder that does not exist yet, as on the first run beside the executable.
        return dir.filePath(QStringLiteral(".config/pv.conf"));
    }
};

void tst_InitConfig::init()
{
    // Qt Test calls init before each test function and data row. The value is static and outlives
    // its test: workDirFollowsTheAppWorkDir leaves it at OTHER, which would break the PARVKIT
    // paths expected elsewhere.
    InitConfig::setAppWorkDir(QStringLiteral("PARVKIT"));
}

void tst_InitConfig::aValueStoredIsReadByAnotherObject_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    // A fragment looked for in the raw bytes of the file, not the whole line.
    QTest::addColumn<QByteArray>("onDisk");

    QTest::newRow("host") << QStringLiteral("UTILS") << QStringLiteral("host")
                          << QVariant(QStringLiteral("fs.example.org")) << QByteArray("host=fs.example.org");
    // Looks for the UTF-8 bytes, so the row fails if the letters are stored as escape sequences.
    QTest::newRow("Cyrillic text") << QStringLiteral("UTILS") << QStringLiteral("name")
                                   << QVariant(QStringLiteral("Касса №1"))
                                   << QStringLiteral("Касса").toUtf8();
    // Only the key is checked on disk, which leaves the quoting of the separators open; the value
    // itself is checked by reading it back.
    QTest::newRow("list text with separators")
        << QStringLiteral("UTILS") << QStringLiteral("hostlist")
        << QVariant(QStringLiteral("#!#a=b;c,d#!#x y")) << QByteArray("hostlist=");
    // A stored empty text is not a missing one: reading it must give the empty text and not the
    // caller's default.
    QTest::newRow("empty text") << QStringLiteral("UTILS") << QStringLiteral("port") << QVariant(QString())
                                << QByteArray("port=");
    QTest::newRow("number in another group")
        << QStringLiteral("LOGGER") << QStringLiteral("keep") << QVariant(7) << QByteArray("keep=7");
}

void tst_InitConfig::aValueStoredIsReadByAnotherObject()
{
    QFETCH(QString, group);
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, onDisk);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fileName = fileIn(dir);

    InitConfig writer(fileName, false);
    writer.setValue(group, key, value);

    // On disk at once, while the writer still lives.
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains('[' + group.toUtf8() + ']'), text.constData());
    QVERIFY2(text.contains(onDisk), text.constData());

    InitConfig reader(fileName, false);
    // No row stores "default", so getting it back would mean the key was not found. Both sides are
    // compared as text, because 7 may come back from a text file as "7".
    QCOMPARE(reader.value(group, key, QStringLiteral("default")).toString(), value.toString());
    QCOMPARE(reader.settingsFileName(), fileName);
    // The writer reads its own value back too.
    QCOMPARE(writer.value(group, key).toString(), value.toString());
}

void tst_InitConfig::missingValuesGiveTheDefault()
{
    QTemporaryDir dir;
    const InitConfig config(fileIn(dir), false);
    QCOMPARE(config.value(QStringLiteral("UTILS"), QStringLiteral("host"), QString()).toString(), QString());
    QCOMPARE(config.value(QStringLiteral("UTILS"), QStringLiteral("host"), 5).toInt(), 5);
    // Without a default the result is an invalid QVariant, which lets a caller tell a missing
    // value from an empty one.
    QVERIFY(!config.value(QStringLiteral("UTILS"), QStringLiteral("host")).isValid());
    // Reading made no file.
    QVERIFY(!QFile::exists(fileIn(dir)));
}

void tst_InitConfig::readOnlyObjectWritesNothing()
{
    QTemporaryDir dir;
    {
        // The inner scope destroys the object before the check, so a write put off until the
        // destructor would be noticed too.
        FileConfigHelper readOnly(fileIn(dir), true);
        readOnly.setValue(QStringLiteral("UTILS"), QStringLiteral("host"), QStringLiteral("a"));
    }
    QVERIFY(!QFile::exists(fileIn(dir)));
    const FileConfigHelper reader(fileIn(dir), false);
    QVERIFY(!reader.value(QStringLiteral("UTILS"), QStringLiteral("host")).isValid());
}

void tst_InitConfig::fileIsOwnerOnly()
{
#ifdef Q_OS_WIN
    QSKIP("Windows files have no permission bits; the access list of the user's own folder applies");
#endif
    QTemporaryDir dir;
    const QString name = fileIn(dir);
    // With no umask to help, the modes are those the file and folder are made with.
    const mode_t mask = ::umask(0);
    FileConfigHelper config(name, false);
    config.setValue(QStringLiteral("UTILS"), QStringLiteral("auth"), QStringLiteral("x"));
    const mode_t first = modeOf(name);
    const mode_t folder = modeOf(QFileInfo(name).path());
    // Still owner-only after a later save replaced the file.
    config.setValue(QStringLiteral("UTILS"), QStringLiteral("auth"), QStringLiteral("y"));
    // The modes are kept in variables and compared only after the umask is restored. QCOMPARE
    // returns from the function when it fails, which would otherwise leave the whole process with
    // umask 0.
    const mode_t second = modeOf(name);
    ::umask(mask);
    QCOMPARE(first, mode_t(0600));
    QCOMPARE(folder, mode_t(0700));
    QCOMPARE(second, mode_t(0600));
    // Shows that the second save took place, so the second mode belongs to the replaced file.
    QVERIFY(readAll(name).contains("auth=y"));

    // A file an earlier version left readable is closed at the next save.
    QVERIFY(::chmod(QFile::encodeName(name).constData(), 0644) == 0);
    config.setValue(QStringLiteral("UTILS"), QStringLiteral("auth"), QStringLiteral("z"));
    QCOMPARE(modeOf(name), mode_t(0600));
}

void tst_InitConfig::linkAtTheNameIsNotWrittenThrough()
{
#ifdef Q_OS_WIN
    QSKIP("QFile::link makes a shortcut on Windows, not a link");
#endif
    QTemporaryDir dir;
    const QString name = fileIn(dir);
    QVERIFY(QDir().mkpath(QFileInfo(name).path()));
    const QString victim = dir.filePath(QStringLiteral("victim"));
    QVERIFY(writeFile(victim, "untouched\n"));
    // The first argument is the target and the second the link, so the settings name now leads to
    // victim.
    QVERIFY(QFile::link(victim, name));

    // The temporary object ends with this statement, so the checks below see all it does, its
    // destructor included.
    FileConfigHelper(name, false)
        .setValue(QStringLiteral("UTILS"), QStringLiteral("host"), QStringLiteral("a"));

    QCOMPARE(readAll(victim), QByteArray("untouched\n"));
    // The save has to put a regular file in the place of the link. As modeOf does not follow
    // links, the 0600 below is the mode of that new file.
    QVERIFY(!QFileInfo(name).isSymLink());
    QCOMPARE(modeOf(name), mode_t(0600));
    QCOMPARE(FileConfigHelper(name, false).value(QStringLiteral("UTILS"), QStringLiteral("host")).toString(),
        QStringLiteral("a"));
}

void tst_InitConfig::unsafePlacesAreNotWritten_data()
{
    // Three cases share this column: "-" opens no folder, an empty text opens the temporary folder
    // itself, and anything else names a folder inside it.
    QTest::addColumn<QString>("openFolder"); // made writable by all, relative to the temporary folder
    QTest::addColumn<bool>("foreignFile");

    QTest::newRow("folder writable by all") << QStringLiteral(".config") << false;
    // Here .config keeps its own mode and only its parent is opened, so a check of the direct
    // folder alone would not pass this row.
    QTest::newRow("folder inside one writable by all") << QString() << false;
    QTest::newRow("file of another user") << QStringLiteral("-") << true;
}

void tst_InitConfig::unsafePlacesAreNotWritten()
{
#ifdef Q_OS_WIN
    QSKIP("folders writable by all and files of other users are POSIX notions");
#else
    QFETCH(QString, openFolder);
    QFETCH(bool, foreignFile);

    QTemporaryDir dir;
    const QString name = fileIn(dir);
    QVERIFY(QDir().mkpath(QFileInfo(name).path()));
    QVERIFY(writeFile(name, "[UTILS]\nhost=before\n"));
    if (openFolder != QLatin1String("-")) {
        const QString folder = openFolder.isEmpty() ? dir.path() : dir.filePath(openFolder);
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
    }
    if (foreignFile) {
        // QSKIP ends only this data row. Past this point the process runs as root, so any owner
        // other than 0 makes the file somebody else's.
        if (::geteuid() != 0)
            QSKIP("giving a file to another user takes root's rights");
        QVERIFY(::chown(QFile::encodeName(name).constData(), 65534, 65534) == 0);
    }

    FileConfigHelper config(name, false);
    // Has to come before the save. The test fails if the warning never arrives, and one call
    // covers one message.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^settings not saved to ")));
    config.setValue(QStringLiteral("UTILS"), QStringLiteral("host"), QStringLiteral("after"));
    // Told once, not at every save.
    config.setValue(QStringLiteral("UTILS"), QStringLiteral("port"), QStringLiteral("1"));

    // Comparing the whole file shows that neither the changed host nor the new port got in.
    QCOMPARE(readAll(name), QByteArray("[UTILS]\nhost=before\n"));
    // What is there is still read.
    QCOMPARE(
        config.value(QStringLiteral("UTILS"), QStringLiteral("host")).toString(), QStringLiteral("before"));
#endif
}

void tst_InitConfig::loggerValuesComeFromTheSameFile_data()
{
    QTest::addColumn<QByteArray>("fileText");
    QTest::addColumn<QString>("loggerPath"); // relative to the temporary folder
    QTest::addColumn<uint>("keepLogs");
    QTest::addColumn<bool>("keepLogsHandlers");

    // An empty text stands for no file at all. The defaults are 10 logs, no kept handlers, and a
    // logs folder under the app work dir beside the settings file.
    QTest::newRow("no file: defaults")
        << QByteArray() << QStringLiteral(".config/PARVKIT/logs") << 10u << false;
    QTest::newRow("other groups only")
        << QByteArray("[UTILS]\nhost=a\n") << QStringLiteral(".config/PARVKIT/logs") << 10u << false;
    QTest::newRow("all overridden") << QByteArray(
        "[LOGGER]\npath=@DIR@/elsewhere\nkeep=3\nkeepHandlers=true\n")
                                    << QStringLiteral("elsewhere") << 3u << true;
    // Zero is a value of its own and must not be taken for a missing one.
    QTest::newRow("keep none") << QByteArray("[LOGGER]\nkeep=0\n") << QStringLiteral(".config/PARVKIT/logs")
                               << 0u << false;
    QTest::newRow("unreadable keep") << QByteArray("[LOGGER]\nkeep=many\nkeepHandlers=false\n")
                                     << QStringLiteral(".config/PARVKIT/logs") << 10u << false;
    // Must fall back to 10 and not wrap round: -2 as a 32-bit unsigned number would be 4294967294.
    QTest::newRow("negative keep") << QByteArray("[LOGGER]\nkeep=-2\n")
                                   << QStringLiteral(".config/PARVKIT/logs") << 10u << false;
}

void tst_InitConfig::loggerValuesComeFromTheSameFile()
{
    QFETCH(QByteArray, fileText);
    QFETCH(QString, loggerPath);
    QFETCH(uint, keepLogs);
    QFETCH(bool, keepLogsHandlers);

    QTemporaryDir dir;
    if (!fileText.isEmpty()) {
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral(".config")));
        QFile file(fileIn(dir));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The rows are built before the temporary folder exists, so its path is filled in here.
        // The file closes at the end of this block, before config reads it.
        file.write(fileText.replace("@DIR@", dir.path().toUtf8()));
    }
    const InitConfig config(fileIn(dir), false);
    // Cleaning both sides keeps a doubled or trailing slash from failing the comparison.
    QCOMPARE(QDir::cleanPath(config.loggerPath()), QDir::cleanPath(dir.filePath(loggerPath)));
    QCOMPARE(config.keepLogs(), keepLogs);
    QCOMPARE(config.keepLogsHandlers(), keepLogsHandlers);
}

void tst_InitConfig::workDirFollowsTheAppWorkDir()
{
    QTemporaryDir dir;
    const InitConfig config(fileIn(dir), false);
    QCOMPARE(
        QDir::cleanPath(config.workDir()), QDir::cleanPath(dir.filePath(QStringLiteral(".config/PARVKIT"))));
    // The object exists already, so the path below has to be worked out from the current work dir
    // at each call and not kept from construction.
    InitConfig::setAppWorkDir(QStringLiteral("OTHER"));
    QCOMPARE(QDir::cleanPath(config.loggerPath()),
        QDir::cleanPath(dir.filePath(QStringLiteral(".config/OTHER/logs"))));
}

void tst_InitConfig::localeRoundTrips()
{
    QTemporaryDir dir;
    InitConfig writer(fileIn(dir), false);
    writer.setlocale(QLocale(QStringLiteral("ru_RU")));
    // The writer is still alive, so the locale must have reached the file within setlocale.
    const InitConfig reader(fileIn(dir), false);
    QCOMPARE(reader.locale().name(), QStringLiteral("ru_RU"));
}

QTEST_GUILESS_MAIN(tst_InitConfig)
#include "tst_initconfig.moc"
