/*
 * Checks a process-wide registry that maps program names to version records. One test registers
 * two records, reads them back and replaces one of them; the other looks up a name that was not
 * registered. The registry outlives a single call, so the exact counts need it to be empty when
 * the first test starts.
 */
#include "auxkitcore.h"

#include <QtTest>

using auxkit::AppVersion;
using auxkit::AppVersionManager;

class tst_AppVersion : public QObject {
    Q_OBJECT

private slots:
    void registersAndLooksUpByName();
    void defaultRecordHasAVersionText();
};

void tst_AppVersion::registersAndLooksUpByName()
{
    const AppVersion program(QStringLiteral("0.0.1"), QStringLiteral("2019-07-08T11:01:07"));
    QCOMPARE(program.version(), QStringLiteral("0.0.1"));
    QCOMPARE(program.buildStamp(), QStringLiteral("2019-07-08T11:01:07"));

    QVERIFY(AppVersionManager::addVersion(QStringLiteral("parvelin"), program));
    QVERIFY(AppVersionManager::addVersion(
        QStringLiteral("auxkit"), AppVersion(QStringLiteral("2.1"), QString())));
    QMap<QString, AppVersion> versions = AppVersionManager::getVersions();
    QCOMPARE(versions.size(), 2);
    QCOMPARE(versions.value(QStringLiteral("parvelin")), program);
    QCOMPARE(versions.value(QStringLiteral("auxkit")).version(), QStringLiteral("2.1"));

    // A second registration under a name replaces the first and says so.
    const AppVersion rebuilt(QStringLiteral("0.0.2"), QString());
    QVERIFY(!AppVersionManager::addVersion(QStringLiteral("parvelin"), rebuilt));
    // The map fetched earlier is a separate value, so the replacement is visible only after
    // fetching again; the count stays 2.
    versions = AppVersionManager::getVersions();
    QCOMPARE(versions.size(), 2);
    QCOMPARE(versions.value(QStringLiteral("parvelin")), rebuilt);
}

void tst_AppVersion::defaultRecordHasAVersionText()
{
    // What the window's title shows when nothing was registered under the program's name.
    const AppVersion absent = AppVersionManager::getVersions().value(QStringLiteral("unregistered"));
    // QMap::value() returns a default-constructed record for a missing key, so these checks fix
    // what the default constructor yields.
    QCOMPARE(absent.version(), QStringLiteral("0.0.0"));
    QCOMPARE(absent, AppVersion());
    QVERIFY(absent.buildStamp().isEmpty());
}

QTEST_GUILESS_MAIN(tst_AppVersion)
#include "tst_appversion.moc"
