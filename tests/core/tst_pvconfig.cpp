#include "pvconfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TstPvConfig : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaultsWithoutAFile();
    void portIsReadAsSixteenBits_data();
    void portIsReadAsSixteenBits();
    void savedValuesReachAFreshObject();
    void listsHoldEveryValueOnce_data();
    void listsHoldEveryValueOnce();

private:
    QString rawValue(const QString& key) const
    {
        return auxkit::FileConfigHelper(fileName, true)
            .value(QStringLiteral("UTILS"), key, QStringLiteral("<absent>"))
            .toString();
    }

    QTemporaryDir* dir = nullptr;
    QString fileName;
};

void TstPvConfig::init()
{
    dir = new QTemporaryDir;
    QVERIFY(dir->isValid());
    fileName = dir->filePath(QStringLiteral(".config/pv.conf"));
    PvConfig::setDefaultFileName(fileName);
}

void TstPvConfig::cleanup()
{
    PvConfig::setDefaultFileName(QString());
    delete dir;
    dir = nullptr;
}

void TstPvConfig::defaultsWithoutAFile()
{
    const PvConfig config;
    QCOMPARE(config.settingsFileName(), fileName);
    QCOMPARE(config.host(), QString());
    QCOMPARE(config.port(), quint16(0));
    QCOMPARE(config.hostList(), QStringList { QString() });
    QCOMPARE(config.portList(), QStringList { QString() });
    QVERIFY(!QFile::exists(fileName));
}

void TstPvConfig::portIsReadAsSixteenBits_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<quint16>("port");

    QTest::newRow("usual") << QByteArray("8180") << quint16(8180);
    QTest::newRow("largest") << QByteArray("65535") << quint16(65535);
    QTest::newRow("70000 is cut to 16 bits") << QByteArray("70000") << quint16(4464);
    QTest::newRow("65536 is cut to 0") << QByteArray("65536") << quint16(0);
    QTest::newRow("not a number") << QByteArray("abc") << quint16(0);
    QTest::newRow("number with letters") << QByteArray("80abc") << quint16(0);
    QTest::newRow("negative") << QByteArray("-1") << quint16(0);
    QTest::newRow("hexadecimal is not decimal") << QByteArray("0x50") << quint16(0);
    QTest::newRow("past 32 bits") << QByteArray("4294967376") << quint16(0);
    QTest::newRow("empty") << QByteArray("") << quint16(0);
}

void TstPvConfig::portIsReadAsSixteenBits()
{
    QFETCH(QByteArray, stored);
    QFETCH(quint16, port);

    // Written by hand, as a user editing the file would.
    QVERIFY(QDir().mkpath(QFileInfo(fileName).path()));
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[UTILS]\nport=" + stored + '\n');
    file.close();

    QCOMPARE(PvConfig().port(), port);
}

void TstPvConfig::savedValuesReachAFreshObject()
{
    {
        PvConfig config;
        config.setHost(QStringLiteral("fs.example.org"));
        config.setPort(8180);
    }
    const PvConfig config;
    QCOMPARE(config.host(), QStringLiteral("fs.example.org"));
    QCOMPARE(config.port(), quint16(8180));
    QCOMPARE(rawValue(QStringLiteral("port")), QStringLiteral("8180"));
    QCOMPARE(rawValue(QStringLiteral("host")), QStringLiteral("fs.example.org"));
}

void TstPvConfig::listsHoldEveryValueOnce_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("saved");
    QTest::addColumn<QString>("listText");
    QTest::addColumn<QString>("last");

    // The empty entry read from a missing list is kept; lists are kept sorted.
    QTest::newRow("first host") << QStringLiteral("host") << QStringList { QStringLiteral("a") }
                                << QStringLiteral("#!#a") << QStringLiteral("a");
    QTest::newRow("same host twice") << QStringLiteral("host")
                                     << QStringList { QStringLiteral("a"), QStringLiteral("a") }
                                     << QStringLiteral("#!#a") << QStringLiteral("a");
    QTest::newRow("three hosts, one again")
        << QStringLiteral("host")
        << QStringList { QStringLiteral("b.example"), QStringLiteral("a.example"),
               QStringLiteral("b.example"), QStringLiteral("c.example") }
        << QStringLiteral("#!#a.example#!#b.example#!#c.example") << QStringLiteral("c.example");
    QTest::newRow("hosts differing in case")
        << QStringLiteral("host") << QStringList { QStringLiteral("Host"), QStringLiteral("host") }
        << QStringLiteral("#!#Host#!#host") << QStringLiteral("host");
    QTest::newRow("first port") << QStringLiteral("port") << QStringList { QStringLiteral("8180") }
                                << QStringLiteral("#!#8180") << QStringLiteral("8180");
    QTest::newRow("ports, one again")
        << QStringLiteral("port")
        << QStringList { QStringLiteral("8180"), QStringLiteral("80"), QStringLiteral("8180") }
        << QStringLiteral("#!#80#!#8180") << QStringLiteral("8180");
}

void TstPvConfig::listsHoldEveryValueOnce()
{
    QFETCH(QString, key);
    QFETCH(QStringList, saved);
    QFETCH(QString, listText);
    QFETCH(QString, last);

    // Each save through a fresh object, as the form does.
    for (const QString& value : saved) {
        PvConfig config;
        if (key == QLatin1String("host"))
            config.setHost(value);
        else
            config.setPort(static_cast<quint16>(value.toUInt()));
    }

    QCOMPARE(rawValue(key + QStringLiteral("list")), listText);
    const PvConfig config;
    const QStringList list = key == QLatin1String("host") ? config.hostList() : config.portList();
    QCOMPARE(list, listText.split(QStringLiteral("#!#")));
    QCOMPARE(rawValue(key), last);
    // The other list is untouched.
    const QStringList other = key == QLatin1String("host") ? config.portList() : config.hostList();
    QCOMPARE(other, QStringList { QString() });
}

QTEST_GUILESS_MAIN(TstPvConfig)
#include "tst_pvconfig.moc"
