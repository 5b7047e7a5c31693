#include "auxkitcore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using auxkit::FileConfigHelper;
using auxkit::InitConfig;

class TstInitConfig : public QObject {
    Q_OBJECT

private slots:
    void init();
    void aValueStoredIsReadByAnotherObject_data();
    void aValueStoredIsReadByAnotherObject();
    void missingValuesGiveTheDefault();
    void readOnlyObjectWritesNothing();
    void fileIsOwnerOnly();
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

void TstInitConfig::init()
{
    InitConfig::setAppWorkDir(QStringLiteral("PARVKIT"));
}

void TstInitConfig::aValueStoredIsReadByAnotherObject_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("onDisk");

    QTest::newRow("host") << QStringLiteral("UTILS") << QStringLiteral("host")
                          << QVariant(QStringLiteral("fs.example.org")) << QByteArray("host=fs.example.org");
    QTest::newRow("Cyrillic text") << QStringLiteral("UTILS") << QStringLiteral("name")
                                   << QVariant(QStringLiteral("Касса №1"))
                                   << QStringLiteral("Касса").toUtf8();
    QTest::newRow("list text with separators")
        << QStringLiteral("UTILS") << QStringLiteral("hostlist")
        << QVariant(QStringLiteral("#!#a=b;c,d#!#x y")) << QByteArray("hostlist=");
    QTest::newRow("empty text") << QStringLiteral("UTILS") << QStringLiteral("port") << QVariant(QString())
                                << QByteArray("port=");
    QTest::newRow("number in another group")
        << QStringLiteral("LOGGER") << QStringLiteral("keep") << QVariant(7) << QByteArray("keep=7");
}

void TstInitConfig::aValueStoredIsReadByAnotherObject()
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
    QCOMPARE(reader.value(group, key, QStringLiteral("default")).toString(), value.toString());
    QCOMPARE(reader.settingsFileName(), fileName);
    // The writer reads its own value back too.
    QCOMPARE(writer.value(group, key).toString(), value.toString());
}

void TstInitConfig::missingValuesGiveTheDefault()
{
    QTemporaryDir dir;
    const InitConfig config(fileIn(dir), false);
    QCOMPARE(config.value(QStringLiteral("UTILS"), QStringLiteral("host"), QString()).toString(), QString());
    QCOMPARE(config.value(QStringLiteral("UTILS"), QStringLiteral("host"), 5).toInt(), 5);
    QVERIFY(!config.value(QStringLiteral("UTILS"), QStringLiteral("host")).isValid());
    // Reading made no file.
    QVERIFY(!QFile::exists(fileIn(dir)));
}

void TstInitConfig::readOnlyObjectWritesNothing()
{
    QTemporaryDir dir;
    {
        FileConfigHelper readOnly(fileIn(dir), true);
        readOnly.setValue(QStringLiteral("UTILS"), QStringLiteral("host"), QStringLiteral("a"));
    }
    QVERIFY(!QFile::exists(fileIn(dir)));
    const FileConfigHelper reader(fileIn(dir), false);
    QVERIFY(!reader.value(QStringLiteral("UTILS"), QStringLiteral("host")).isValid());
}

void TstInitConfig::fileIsOwnerOnly()
{
    QTemporaryDir dir;
    const QString name = fileIn(dir);
    FileConfigHelper config(name, false);
    config.setValue(QStringLiteral("UTILS"), QStringLiteral("auth"), QStringLiteral("x"));
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QCOMPARE(QFile::permissions(name) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), ownerOnly);
    // Still owner-only after a later save replaced the file.
    config.setValue(QStringLiteral("UTILS"), QStringLiteral("auth"), QStringLiteral("y"));
    QCOMPARE(QFile::permissions(name) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), ownerOnly);
}

void TstInitConfig::loggerValuesComeFromTheSameFile_data()
{
    QTest::addColumn<QByteArray>("fileText");
    QTest::addColumn<QString>("loggerPath"); // relative to the temporary folder
    QTest::addColumn<uint>("keepLogs");
    QTest::addColumn<bool>("keepLogsHandlers");

    QTest::newRow("no file: defaults")
        << QByteArray() << QStringLiteral(".config/PARVKIT/logs") << 10u << false;
    QTest::newRow("other groups only")
        << QByteArray("[UTILS]\nhost=a\n") << QStringLiteral(".config/PARVKIT/logs") << 10u << false;
    QTest::newRow("all overridden") << QByteArray(
        "[LOGGER]\npath=@DIR@/elsewhere\nkeep=3\nkeepHandlers=true\n")
                                    << QStringLiteral("elsewhere") << 3u << true;
    QTest::newRow("keep none") << QByteArray("[LOGGER]\nkeep=0\n") << QStringLiteral(".config/PARVKIT/logs")
                               << 0u << false;
    QTest::newRow("unreadable keep") << QByteArray("[LOGGER]\nkeep=many\nkeepHandlers=false\n")
                                     << QStringLiteral(".config/PARVKIT/logs") << 10u << false;
    QTest::newRow("negative keep") << QByteArray("[LOGGER]\nkeep=-2\n")
                                   << QStringLiteral(".config/PARVKIT/logs") << 10u << false;
}

void TstInitConfig::loggerValuesComeFromTheSameFile()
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
        file.write(fileText.replace("@DIR@", dir.path().toUtf8()));
    }
    const InitConfig config(fileIn(dir), false);
    QCOMPARE(QDir::cleanPath(config.loggerPath()), QDir::cleanPath(dir.filePath(loggerPath)));
    QCOMPARE(config.keepLogs(), keepLogs);
    QCOMPARE(config.keepLogsHandlers(), keepLogsHandlers);
}

void TstInitConfig::workDirFollowsTheAppWorkDir()
{
    QTemporaryDir dir;
    const InitConfig config(fileIn(dir), false);
    QCOMPARE(
        QDir::cleanPath(config.workDir()), QDir::cleanPath(dir.filePath(QStringLiteral(".config/PARVKIT"))));
    InitConfig::setAppWorkDir(QStringLiteral("OTHER"));
    QCOMPARE(QDir::cleanPath(config.loggerPath()),
        QDir::cleanPath(dir.filePath(QStringLiteral(".config/OTHER/logs"))));
}

void TstInitConfig::localeRoundTrips()
{
    QTemporaryDir dir;
    InitConfig writer(fileIn(dir), false);
    writer.setlocale(QLocale(QStringLiteral("ru_RU")));
    const InitConfig reader(fileIn(dir), false);
    QCOMPARE(reader.locale().name(), QStringLiteral("ru_RU"));
}

QTEST_GUILESS_MAIN(TstInitConfig)
#include "tst_initconfig.moc"
