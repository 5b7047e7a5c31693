// Where the settings file goes: beside the executable for an unpacked copy, the user's
// configuration folder for an installed one whose folder cannot be written.
#include "pvconfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

bool makeFile(const QString& fileName, const QByteArray& contents = QByteArray())
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// Can this process create a file in |folder| whatever its permissions say (root can)?
bool canStillCreateIn(const QString& folder)
{
    QFile probe(QDir(folder).filePath(QStringLiteral("probe")));
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    probe.close();
    probe.remove();
    return true;
}

} // namespace

class tst_SettingsLocation : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void chooseFile_data();
    void chooseFile();
    void readOnlyFolders_data();
    void readOnlyFolders();
    void fallbackKeepsSettingsAndLogs();
    void overrideComesFirst();

private:
    // Stands in for the user's home configuration folder, so nothing touches the real one.
    std::unique_ptr<QTemporaryDir> home;
    QString userFile() const { return home->path() + QStringLiteral("/Orvak/parvelin/pv.conf"); }
};

void tst_SettingsLocation::init()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Orvak"));
    QCoreApplication::setApplicationName(QStringLiteral("parvelin"));
    home = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home->path()));
    PvConfig::setDefaultFileName(QString());
}

void tst_SettingsLocation::cleanup()
{
    PvConfig::setDefaultFileName(QString());
    qunsetenv("XDG_CONFIG_HOME");
    home.reset();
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

    const QString expected = beside ? app + QStringLiteral("/.config/pv.conf") : userFile();
    QCOMPARE(PvConfig::settingsFileFor(app), expected);
}

// Permissions stop only an ordinary user; run as root (as in CI) these rows are skipped.
void tst_SettingsLocation::readOnlyFolders_data()
{
    QTest::addColumn<QString>("lockedPath"); // relative to the program's folder; "" is the folder
    QTest::newRow("installed program folder") << QString();
    QTest::newRow("read-only .config") << QStringLiteral(".config");
    QTest::newRow("read-only settings file") << QStringLiteral(".config/pv.conf");
}

void tst_SettingsLocation::readOnlyFolders()
{
    QFETCH(QString, lockedPath);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString app = root.filePath(QStringLiteral("app"));
    QVERIFY(QDir().mkpath(app + QStringLiteral("/.config")));
    QVERIFY(makeFile(app + QStringLiteral("/.config/pv.conf"), QByteArrayLiteral("[UTILS]\nhost=old\n")));
    const QString locked = lockedPath.isEmpty() ? app : QDir(app).filePath(lockedPath);
    const bool isFolder = QFileInfo(locked).isDir();
    if (lockedPath.isEmpty())
        QVERIFY(QDir(app).removeRecursively() && QDir().mkpath(app)); // an empty installed folder

    QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    if (isFolder)
        readOnly |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(locked, readOnly));
    const auto unlock = qScopeGuard([&] { QFile::setPermissions(locked, readOnly | QFile::WriteOwner); });

    const QString folder = isFolder ? locked : QFileInfo(locked).absolutePath();
    if (isFolder ? canStillCreateIn(folder) : QFile(locked).open(QIODevice::Append))
        QSKIP("this user can write read-only files and folders (root)");

    const QString chosen = PvConfig::settingsFileFor(app);
    QCOMPARE(chosen, userFile());
    PvConfig::setDefaultFileName(chosen);
    PvConfig().setHost(QStringLiteral("fs.example"));
    QCOMPARE(PvConfig().host(), QStringLiteral("fs.example"));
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

QTEST_GUILESS_MAIN(tst_SettingsLocation)
#include "tst_settingslocation.moc"
