// Where the settings file goes: beside the executable for an unpacked copy, the user's
// configuration folder for an installed one whose folder cannot be written, with the values of a
// readable file beside the program carried over.
//
// Rights only stop an ordinary user, and CI runs as root: there every locked case is run by a
// child copy of this test as the user "nobody" (setpriv), over a fixture that belongs to it.
#include "pvconfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const char ProbeVariable[] = "PARVELIN_SETTINGS_PROBE";
const QString Organization = QStringLiteral("Orvak");
const QString Application = QStringLiteral("parvelin");
const QString PlantedServer = QStringLiteral("planted.example:8443");

bool makeFile(const QString& fileName, const QByteArray& contents = QByteArray())
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

QString readHost(const QString& fileName)
{
    QSettings settings(fileName, QSettings::IniFormat);
    return settings.value(QStringLiteral("UTILS/host")).toString();
}

QString readHostList(const QString& fileName)
{
    QSettings settings(fileName, QSettings::IniFormat);
    return settings.value(QStringLiteral("UTILS/hostlist")).toString();
}

bool runningAsRoot()
{
#ifdef Q_OS_UNIX
    return ::geteuid() == 0;
#else
    return false;
#endif
}

// The child's side: choose the file for the program folder given, read the host, save a new one
// and print what happened, one "key=value" a line.
int probeMain(const QString& appDir)
{
    const PvConfig::Location where = PvConfig::locationFor(appDir);
    QTextStream out(stdout);
    out << "file=" << where.fileName << '\n' << "carried=" << where.carryOverFrom << '\n';
    PvConfig settings(where);
    out << "before=" << settings.host() << '\n';
    settings.setHost(QStringLiteral("new.example"));
    const PvConfig saved(where);
    out << "after=" << saved.host() << '\n';
    // What a planted file would change beyond the host: the certificate trusted, the deadline,
    // how many logs are kept.
    out << "pin=" << saved.trustedFingerprint(PlantedServer).toHex() << '\n'
        << "deadline=" << saved.requestDeadline() << '\n'
        << "keep=" << saved.keepLogs() << '\n';
    // A second look-up, as every PvConfig makes one: whatever it has to say was said already.
    PvConfig::locationFor(appDir);
    return 0;
}

} // namespace

class tst_SettingsLocation : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void chooseFile_data();
    void chooseFile();
    void rights_data();
    void rights();
    void systemFolderTakesNothing();
    void fallbackKeepsSettingsAndLogs();
    void overrideComesFirst();
    void folderOthersCanChangeIsRefused_data();
    void folderOthersCanChangeIsRefused();
    void plantedFile_data();
    void plantedFile();
    void carryOverTakesOnlyTrustworthyFiles_data();
    void carryOverTakesOnlyTrustworthyFiles();

private:
    // Stands in for the user's home configuration folder, so nothing touches the real one.
    std::unique_ptr<QTemporaryDir> home;
    // On Windows the user's folder comes from the system, not the environment: the test mode's
    // folder of QStandardPaths stands in for it there.
    QString userFile() const
    {
#ifdef Q_OS_WIN
        return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
            + QStringLiteral("/pv.conf");
#else
        return home->path() + QStringLiteral("/Orvak/parvelin/pv.conf");
#endif
    }
    // Runs probeMain() in a child, as "nobody" when this process is root; what it logged is
    // under "log".
    QMap<QString, QString> probe(const QString& appDir, QString* error);
};

void tst_SettingsLocation::init()
{
    home = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home->path()));
    PvConfig::setDefaultFileName(QString());
#ifdef Q_OS_WIN
    QDir(QFileInfo(userFile()).absolutePath()).removeRecursively();
#endif
}

void tst_SettingsLocation::cleanup()
{
    PvConfig::setDefaultFileName(QString());
    qunsetenv("XDG_CONFIG_HOME");
    home.reset();
}

QMap<QString, QString> tst_SettingsLocation::probe(const QString& appDir, QString* error)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(ProbeVariable), appDir);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home->path());
    child.setProcessEnvironment(env);
    QString program = QCoreApplication::applicationFilePath();
    QStringList arguments;
    if (runningAsRoot()) {
        // "nobody" may not reach the build tree (under /root, say): it runs a copy in the fixture.
        const QString copy = QFileInfo(appDir).absolutePath() + QStringLiteral("/probe-copy");
        QFile::remove(copy);
        if (!QFile::copy(program, copy)) {
            *error = QStringLiteral("cannot copy the test to %1").arg(copy);
            return {};
        }
        arguments = QStringList { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
            QStringLiteral("--clear-groups"), QStringLiteral("--"), copy };
        program = QStringLiteral("setpriv");
    }
    child.start(program, arguments);
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit
        || child.exitCode() != 0) {
        *error = QStringLiteral("the probe failed: %1 %2")
                     .arg(child.errorString(), QString::fromLocal8Bit(child.readAllStandardError()));
        return {};
    }
    QMap<QString, QString> result;
    result.insert(QStringLiteral("log"), QString::fromLocal8Bit(child.readAllStandardError()));
    for (QString line : QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.endsWith(u'\r'))
            line.chop(1); // a console's line end on Windows
        const int equals = line.indexOf(u'=');
        if (equals > 0)
            result.insert(line.left(equals), line.mid(equals + 1));
    }
    return result;
}

// Layouts of the program's folder that hold whatever this process's rights are.
void tst_SettingsLocation::chooseFile_data()
{
    QTest::addColumn<QStringList>("folders"); // made under the program's folder
    QTest::addColumn<QStringList>("files"); // made under the program's folder
    QTest::addColumn<QString>("appDir"); // relative to the temporary folder
    QTest::addColumn<bool>("beside");

    QTest::newRow("fresh unpacked copy") << QStringList() << QStringList() << QStringLiteral("app") << true;
    QTest::newRow("existing .config")
        << QStringList { QStringLiteral(".config") } << QStringList() << QStringLiteral("app") << true;
    QTest::newRow("existing settings file")
        << QStringList { QStringLiteral(".config") } << QStringList { QStringLiteral(".config/pv.conf") }
        << QStringLiteral("app") << true;
    QTest::newRow(".config is a file")
        << QStringList() << QStringList { QStringLiteral(".config") } << QStringLiteral("app") << false;
    QTest::newRow("pv.conf is a folder") << QStringList { QStringLiteral(".config/pv.conf") } << QStringList()
                                         << QStringLiteral("app") << false;
    // A folder that cannot exist: its parent is a regular file.
    QTest::newRow("folder under a file")
        << QStringList() << QStringList() << QStringLiteral("file/app") << false;
}

void tst_SettingsLocation::chooseFile()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, files);
    QFETCH(QString, appDir);
    QFETCH(bool, beside);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(makeFile(root.filePath(QStringLiteral("file"))));
    const QString app = root.filePath(appDir);
    if (appDir == QLatin1String("app"))
        QVERIFY(QDir().mkpath(app));
    for (const QString& folder : folders)
        QVERIFY(QDir(app).mkpath(folder));
    for (const QString& file : files)
        QVERIFY(makeFile(QDir(app).filePath(file)));

    const auto everything = [&] {
        QStringList found;
        QDirIterator it(
            app, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(it.next());
        return found;
    };
    const QStringList present = everything();
    const QString expected = beside ? app + QStringLiteral("/.config/pv.conf") : userFile();
    // The log says once where the settings went instead, and why.
    static bool toldMoved = false;
    if (!beside && !toldMoved)
        QTest::ignoreMessage(QtInfoMsg,
            QRegularExpression(QStringLiteral("^settings cannot be kept in .*/\\.config so they are kept in "
                                              "the user's own folder .+")));
    const bool tellsNow = !beside && !toldMoved;
    toldMoved = toldMoved || !beside;
    PvConfig::takeLocationNotes();
    QCOMPARE(PvConfig::settingsFileFor(app), expected);
    // Kept too for the log, which the program starts only once it knows where the settings are.
    const auto notes = PvConfig::takeLocationNotes();
    QCOMPARE(notes.size(), tellsNow ? 1 : 0);
    if (tellsNow) {
        QCOMPARE(notes.first().first, QtInfoMsg);
        QVERIFY2(notes.first().second.contains(QStringLiteral("so they are kept in the user's own folder")),
            qPrintable(notes.first().second));
    }
    QCOMPARE(everything(), present); // deciding leaves nothing behind
}

// Rights on the program's folder, its .config and the settings file, with a file holding
// "host=old" beside the program unless the row says otherwise.
void tst_SettingsLocation::rights_data()
{
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<QString>("locked"); // made read-only: "" is the program's folder itself
    QTest::addColumn<bool>("unreadable"); // the settings file cannot even be read
    QTest::addColumn<bool>("beside"); // saved beside the program
    QTest::addColumn<QString>("before"); // the host read before the save

    QTest::newRow("writable") << true << QStringLiteral("-") << false << true << QStringLiteral("old");
    QTest::newRow("missing") << false << QStringLiteral("-") << false << true << QString();
    QTest::newRow("read-only file") << true << QStringLiteral(".config/pv.conf") << false << false
                                    << QStringLiteral("old");
    QTest::newRow("read-only folder")
        << true << QStringLiteral(".config") << false << false << QStringLiteral("old");
    QTest::newRow("read-only program folder, nothing in it")
        << false << QString() << false << false << QString();
    QTest::newRow("unreadable file") << true << QStringLiteral(".config/pv.conf") << true << false
                                     << QString();
}

void tst_SettingsLocation::rights()
{
    QFETCH(bool, withFile);
    QFETCH(QString, locked);
    QFETCH(bool, unreadable);
    QFETCH(bool, beside);
    QFETCH(QString, before);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString app = root.filePath(QStringLiteral("app"));
    const QString besideFile = app + QStringLiteral("/.config/pv.conf");
    QVERIFY(QDir().mkpath(withFile ? app + QStringLiteral("/.config") : app));
    if (withFile)
        QVERIFY(makeFile(besideFile, QByteArrayLiteral("[UTILS]\nhost=old\nhostlist=old\n")));

#ifdef Q_OS_UNIX
    if (runningAsRoot()) {
        // The whole fixture belongs to the unprivileged user the probe runs as.
        QVERIFY(::chmod(QFile::encodeName(root.path()).constData(), 0755) == 0);
        for (const QString& path : { home->path(), app, app + QStringLiteral("/.config"), besideFile }) {
            if (QFileInfo::exists(path))
                QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
        }
    }
#endif
    const bool lock = locked != QLatin1String("-");
    const QString lockedPath = locked.isEmpty() ? app : QDir(app).filePath(locked);
    const bool isFolder = QFileInfo(lockedPath).isDir();
    QFile::Permissions readOnly
        = unreadable ? QFile::Permissions() : QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    if (isFolder)
        readOnly |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
#ifdef Q_OS_WIN
    if (lock && (isFolder || unreadable))
        QSKIP("Windows has no permission bits for folders or for reading; only the read-only attribute is "
              "tried");
#endif
    if (lock)
        QVERIFY(QFile::setPermissions(lockedPath, readOnly));
#ifdef Q_OS_WIN
    if (lock && QFile(lockedPath).open(QIODevice::ReadWrite))
        QSKIP("the read-only attribute does not stop this user (root under Wine); scripts/windows-test.sh "
              "runs these cases again as an ordinary user");
#endif
    const auto unlock = qScopeGuard([&] {
        if (lock)
            QFile::setPermissions(
                lockedPath, readOnly | QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });

    QString error;
    const QMap<QString, QString> seen = probe(app, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QCOMPARE(seen.value(QStringLiteral("file")), beside ? besideFile : userFile());
    QCOMPARE(seen.value(QStringLiteral("before")), before);
    QCOMPARE(seen.value(QStringLiteral("after")), QStringLiteral("new.example"));
    const QString saved = beside ? besideFile : userFile();
    QCOMPARE(readHost(saved), QStringLiteral("new.example"));
    // The old host stays in the list the form offers, wherever the file now is.
    const QStringList offered = readHostList(saved).split(QStringLiteral("#!#"));
    QVERIFY2(offered.contains(QStringLiteral("new.example")), qPrintable(offered.join(u' ')));
    QCOMPARE(offered.contains(QStringLiteral("old")), !before.isEmpty());
    if (!beside) {
        if (withFile && !unreadable)
            QCOMPARE(readHost(besideFile), QStringLiteral("old")); // untouched
        QVERIFY(!QFileInfo::exists(app + QStringLiteral("/.config/pv.conf")) || withFile);
        const QStringList left = QDir(app).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(left, withFile ? QStringList { QStringLiteral(".config") } : QStringList());
    }
}

// An installed program's folder is never written to, not even by a user who could (root under
// /usr/bin, an administrator under "Program Files"): not by the choice, not by a save.
void tst_SettingsLocation::systemFolderTakesNothing()
{
#ifdef Q_OS_WIN
    const QString folder = QDir::fromNativeSeparators(qEnvironmentVariable("ProgramFiles"));
#else
    const QString folder = QStringLiteral("/usr/bin");
#endif
    QVERIFY(QFileInfo(folder).isDir());
    const QDateTime changed = QFileInfo(folder).lastModified();
    const PvConfig::Location where = PvConfig::locationFor(folder);
    QCOMPARE(where.fileName, userFile());
    PvConfig::setDefaultFileName(where.fileName);
    PvConfig().setHost(QStringLiteral("fs.example"));
    QCOMPARE(QFileInfo(folder).lastModified(), changed);
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.config/pv.conf")));
}

// The fallback file is a working settings file: values saved through it are read back and the
// logs are kept beside it.
void tst_SettingsLocation::fallbackKeepsSettingsAndLogs()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(makeFile(root.filePath(QStringLiteral("file"))));
    const QString fileName = PvConfig::settingsFileFor(root.filePath(QStringLiteral("file/app")));
    QCOMPARE(fileName, userFile());
    QVERIFY(!QFileInfo::exists(QFileInfo(fileName).absolutePath())); // made on the first save

    PvConfig::setDefaultFileName(fileName);
    {
        PvConfig settings;
        settings.setHost(QStringLiteral("fs.example"));
        settings.setPort(8180);
    }
    QVERIFY(QFileInfo(fileName).isFile());
    PvConfig settings;
    QCOMPARE(settings.host(), QStringLiteral("fs.example"));
    QCOMPARE(settings.port(), quint16(8180));
    QVERIFY2(QDir::cleanPath(settings.loggerPath()).startsWith(QFileInfo(fileName).absolutePath() + u'/'),
        qPrintable(settings.loggerPath()));
}

void tst_SettingsLocation::overrideComesFirst()
{
    QCOMPARE(PvConfig::defaultFileName(), PvConfig::settingsFileFor(QCoreApplication::applicationDirPath()));
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString chosen = root.filePath(QStringLiteral("elsewhere.conf"));
    PvConfig::setDefaultFileName(chosen);
    QCOMPARE(PvConfig::defaultFileName(), chosen);
    QCOMPARE(PvConfig().settingsFileName(), chosen);
}

void tst_SettingsLocation::folderOthersCanChangeIsRefused_data()
{
    QTest::addColumn<QString>("openFolder"); // made writable by everybody, relative to the program's folder

    QTest::newRow(".config writable by all") << QStringLiteral(".config");
    QTest::newRow("program folder writable by all") << QStringLiteral(".");
}

void tst_SettingsLocation::folderOthersCanChangeIsRefused()
{
#ifdef Q_OS_WIN
    QSKIP("folders writable by all users are a POSIX notion");
#endif
    QFETCH(QString, openFolder);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString app = root.filePath(QStringLiteral("app"));
    QVERIFY(QDir().mkpath(app + QStringLiteral("/.config")));
    // Planted by someone else: a host of theirs, where the cashier's password would go.
    QVERIFY(makeFile(
        app + QStringLiteral("/.config/pv.conf"), QByteArrayLiteral("[UTILS]\nhost=evil.example\n")));
    QVERIFY(QFile::setPermissions(QDir(app).filePath(openFolder), QFileDevice::Permissions(0x7777)));

    // Said once in the log, not at every look-up.
    static bool first = true;
    if (first)
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^other users can change .*/app")));
    first = false;
    const PvConfig::Location location = PvConfig::locationFor(app);
    QCOMPARE(location.fileName, userFile());
    QVERIFY(location.carryOverFrom.isEmpty());
    QCOMPARE(PvConfig::locationFor(app).fileName, userFile());
    PvConfig::setDefaultFileName(location.fileName);
    QVERIFY(PvConfig().host().isEmpty());
}

// A settings file beside the program that someone else could have written: its server, its
// pinned certificate, its deadline and its "keep no logs" must not become this user's settings,
// neither read in place nor carried over. Owners: "me" is the user the probe runs as.
void tst_SettingsLocation::plantedFile_data()
{
    QTest::addColumn<QString>("appOwner");
    QTest::addColumn<int>("appMode");
    QTest::addColumn<QString>("configOwner");
    QTest::addColumn<int>("configMode");
    QTest::addColumn<QString>("fileOwner");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<QString>("refusal"); // what the log says, once; empty: the file is taken

    const QString me = QStringLiteral("me");
    const QString root = QStringLiteral("root");
    const QString other = QStringLiteral("other");
    const QString foreign = QStringLiteral("the file belongs to another user");
    const QString openTo = QStringLiteral("other users can change");

    QTest::newRow("own file, own folders") << me << 0755 << me << 0700 << me << 0600 << QString();
    QTest::newRow("installed by root") << root << 0755 << root << 0755 << root << 0644 << QString();
    QTest::newRow("own folders in a shared sticky folder of root's")
        << root << 01777 << me << 0700 << me << 0600 << QString();
    QTest::newRow("own file in a sticky .config of root's")
        << root << 0755 << root << 01777 << me << 0600 << QString();
    QTest::newRow("another user's file in own folders")
        << me << 0755 << me << 0755 << other << 0644 << foreign;
    QTest::newRow("own file writable by the group")
        << me << 0755 << me << 0700 << me << 0664 << QStringLiteral("other users can write the file");
    QTest::newRow("another user's .config in a shared sticky folder")
        << root << 01777 << other << 0755 << other << 0644 << foreign;
    QTest::newRow("own file in another user's .config")
        << root << 01777 << other << 0755 << me << 0644 << openTo + QStringLiteral(" <root>/app/.config");
    QTest::newRow("another user's file in a sticky .config of root's")
        << root << 0755 << root << 01777 << other << 0644 << foreign;
    // The owner of a sticky folder may still rename or remove what is in it.
    QTest::newRow("sticky folder of another user")
        << other << 01777 << me << 0700 << me << 0600 << openTo + QStringLiteral(" <root>/app");
    QTest::newRow("program folder writable by all, not sticky")
        << root << 0777 << me << 0700 << me << 0600 << openTo + QStringLiteral(" <root>/app");
    QTest::newRow("own .config writable by the group")
        << me << 0755 << me << 0770 << me << 0600 << openTo + QStringLiteral(" <root>/app/.config so");
}

void tst_SettingsLocation::plantedFile()
{
#ifndef Q_OS_UNIX
    QSKIP("owners and modes of files and folders are a POSIX notion; Windows keeps its access lists");
#else
    QFETCH(QString, appOwner);
    QFETCH(int, appMode);
    QFETCH(QString, configOwner);
    QFETCH(int, configMode);
    QFETCH(QString, fileOwner);
    QFETCH(int, fileMode);
    QFETCH(QString, refusal);

    const uid_t me = runningAsRoot() ? 65534 : ::geteuid();
    const auto uidOf = [me](const QString& owner) -> uid_t {
        return owner == QLatin1String("me") ? me : owner == QLatin1String("root") ? 0 : 4321;
    };
    for (const QString& owner : { appOwner, configOwner, fileOwner }) {
        if (!runningAsRoot() && uidOf(owner) != me)
            QSKIP("only the administrator can give files to root or another user");
    }

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString app = root.filePath(QStringLiteral("app"));
    const QString config = app + QStringLiteral("/.config");
    const QString beside = config + QStringLiteral("/pv.conf");
    {
        PvConfig planted(PvConfig::Location { beside, QString() });
        planted.setHost(QStringLiteral("planted.example"));
        planted.setTrustedFingerprint(PlantedServer, QByteArray(32, '\x5a'));
        planted.setValue(QStringLiteral("NETWORK"), QStringLiteral("deadline"), QStringLiteral("86400"));
        planted.setValue(QStringLiteral("LOGGER"), QStringLiteral("keep"), 0);
    }
    QVERIFY(QFileInfo(beside).isFile());
    const QByteArray plantedText = [&] {
        QFile file(beside);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    if (runningAsRoot()) {
        QVERIFY(::chmod(QFile::encodeName(root.path()).constData(), 0755) == 0);
        QVERIFY(::chown(QFile::encodeName(home->path()).constData(), me, me) == 0);
    }
    const struct {
        QString path;
        uid_t owner;
        int mode;
    } made[] = { { beside, uidOf(fileOwner), fileMode }, { config, uidOf(configOwner), configMode },
        { app, uidOf(appOwner), appMode } };
    for (const auto& entry : made) {
        const QByteArray name = QFile::encodeName(entry.path);
        if (runningAsRoot())
            QVERIFY(::chown(name.constData(), entry.owner, entry.owner) == 0);
        QVERIFY(::chmod(name.constData(), static_cast<mode_t>(entry.mode)) == 0);
    }

    QString error;
    const QMap<QString, QString> seen = probe(app, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    const bool taken = refusal.isEmpty();
    QCOMPARE(seen.value(QStringLiteral("before")), taken ? QStringLiteral("planted.example") : QString());
    QCOMPARE(seen.value(QStringLiteral("after")), QStringLiteral("new.example"));
    QCOMPARE(seen.value(QStringLiteral("pin")),
        taken ? QString::fromLatin1(QByteArray(32, '\x5a').toHex()) : QString());
    QCOMPARE(seen.value(QStringLiteral("deadline")), taken ? QStringLiteral("86400") : QStringLiteral("0"));
    QCOMPARE(
        seen.value(QStringLiteral("keep")), QString::number(taken ? 0 : auxkit::InitConfig::DefaultKeepLogs));
    const QString log = seen.value(QStringLiteral("log"));
    if (taken)
        return;
    QCOMPARE(seen.value(QStringLiteral("file")), userFile());
    QVERIFY(seen.value(QStringLiteral("carried")).isEmpty());
    const QString said = QString(refusal).replace(QLatin1String("<root>"), root.path());
    QVERIFY2(log.count(said) == 1, qPrintable(log));
    QFile left(beside);
    QVERIFY(left.open(QIODevice::ReadOnly));
    QCOMPARE(left.readAll(), plantedText); // not touched either
#endif
}

// Whoever gives a file to carry over, the settings take nothing from one that others could have
// written. Modes, not rights, decide here: no other user is needed.
void tst_SettingsLocation::carryOverTakesOnlyTrustworthyFiles_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("link"); // given as a link to the file
    QTest::addColumn<bool>("taken");

    QTest::newRow("owner-only file") << 0600 << false << true;
    QTest::newRow("readable by all") << 0644 << false << true;
    QTest::newRow("writable by the group") << 0660 << false << false;
    QTest::newRow("writable by all") << 0606 << false << false;
    QTest::newRow("a link to an owner-only file") << 0600 << true << false;
}

void tst_SettingsLocation::carryOverTakesOnlyTrustworthyFiles()
{
#ifndef Q_OS_UNIX
    QSKIP("file modes and links are a POSIX notion; Windows carries over any plain file");
#else
    QFETCH(int, mode);
    QFETCH(bool, link);
    QFETCH(bool, taken);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString source = root.filePath(QStringLiteral("source.conf"));
    QVERIFY(makeFile(source, QByteArrayLiteral("[UTILS]\nhost=carried.example\n")));
    QVERIFY(::chmod(QFile::encodeName(source).constData(), static_cast<mode_t>(mode)) == 0);
    const QString given = link ? root.filePath(QStringLiteral("link.conf")) : source;
    if (link)
        QVERIFY(QFile::link(source, given));
    const QString target = root.filePath(QStringLiteral("own/pv.conf"));

    // Said once in the log, not for every settings object.
    static bool first = true;
    if (!taken && first)
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^settings not taken over from .*\\.conf")));
    first = first && taken;
    PvConfig settings(PvConfig::Location { target, given });
    QCOMPARE(settings.host(), taken ? QStringLiteral("carried.example") : QString());
    settings.setPort(8180);
    QCOMPARE(readHost(target), taken ? QStringLiteral("carried.example") : QString());
    QCOMPARE(PvConfig(PvConfig::Location { target, QString() }).port(), quint16(8180));
#endif
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(Organization);
    QCoreApplication::setApplicationName(Application);
#ifdef Q_OS_WIN
    QStandardPaths::setTestModeEnabled(true);
#endif
    const QString probeDir = qEnvironmentVariable(ProbeVariable);
    if (!probeDir.isEmpty())
        return probeMain(probeDir);
    tst_SettingsLocation test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingslocation.moc"
