// The remembered registers in a real settings file: added once per register, brought up to date
// without losing the user's name, renamed and removed, and never a password in the file.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include "fleetsettings.h"
#include "literals.h"
#include "pvconfig.h"
#include "registerstore.h"
#include "shiftopenings.h"

namespace {

// The records differ in serial and port alone, the two parts of the key that these tests vary;
// host, scheme, cashier and client are the same in all of them.
RegisterRecord record(const QString& serial, quint16 port = 8180)
{
    RegisterRecord r;
    r.host = "kassa.example"_s;
    r.port = port;
    r.scheme = "HTTPS"_s;
    r.cashier = "79990000001"_s;
    r.client = "shop"_s;
    r.serial = serial;
    return r;
}

} // namespace

class tst_RegisterStore : public QObject {
    Q_OBJECT

private slots:
    void rememberRenameRemove();
    void fromRequest();
    void zoneKept();
    void badFile();
    void olderListMovesToItsOwnFile();
    void otherCopiesSeeEachChange();
    void thresholdsFromSettings();
    void openingsKept();
};

void tst_RegisterStore::rememberRenameRemove()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("pv.conf"_s);
    RegisterStore store(file);
    QVERIFY(store.list().isEmpty());
    QVERIFY(store.remember(record("0491000000000001"_s)));
    QVERIFY(store.remember(record("0491000000000002"_s)));
    QVERIFY(store.remember(record("0491000000000001"_s)));
    QCOMPARE(store.list().size(), 2);

    const QString key = record("0491000000000001"_s).key();
    QCOMPARE(key, "kassa.example:8180 ЗН 0491000000000001"_s);
    QVERIFY(store.rename(key, "  Касса 2, у входа "_s));
    // Seen again with another cashier: brought up to date, its name kept.
    RegisterRecord again = record("0491000000000001"_s);
    again.cashier = "79990000002"_s;
    QVERIFY(store.remember(again));
    const RegisterRecord kept = RegisterStore(file).find(key);
    QCOMPARE(kept.name, "Касса 2, у входа"_s);
    QCOMPARE(kept.cashier, "79990000002"_s);
    QCOMPARE(kept.displayName(), "Касса 2, у входа"_s);

    // The same serial on another port is another register.
    QVERIFY(store.remember(record("0491000000000001"_s, 8181)));
    QCOMPARE(store.list().size(), 3);

    QVERIFY(store.remove(key));
    QVERIFY(!store.remove(key));
    QVERIFY(!store.rename(key, "x"_s));
    QCOMPARE(store.list().size(), 2);
    QVERIFY(!store.remember(RegisterRecord()));

    QFile f(store.fileName());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(text.contains("0491000000000001"));
    QVERIFY(!text.contains("password"));
    // The cashier as the settings keep credentials: not in plain text.
    QVERIFY(!text.contains("79990000002"));
}

void tst_RegisterStore::fromRequest()
{
    FsRequest req;
    req.setHost(" kassa.example "_s);
    req.setPort(8180);
    req.setScheme("HTTP"_s);
    FsAuth auth;
    auth.setCashier("c"_s);
    auth.setPassword("secret"_s);
    auth.setClient("cl"_s);
    req.setAuth(auth);
    req.setRegNumber("0000000001024815"_s);
    req.setInn("7700000000"_s);
    // The request carries no serial, so the key is made from registration number and INN instead.
    // The blanks around the host are gone.
    const RegisterRecord r = RegisterRecord::of(req);
    QCOMPARE(r.host, "kassa.example"_s);
    QCOMPARE(r.key(), "kassa.example:8180 РН 0000000001024815 ИНН 7700000000"_s);
    QVERIFY(!QString::fromUtf8(QJsonDocument(r.toJson()).toJson()).contains("secret"_s));
    // The record keeps no password, so the caller has to hand the credentials in again to get a
    // request.
    const FsRequest back = r.request(FsOperation::Status, auth);
    QCOMPARE(back.regNumber(), req.regNumber());
    QCOMPARE(back.operation(), FsOperation::Status);
    QCOMPARE(RegisterRecord::fromJson(r.toJson()), r);
}

void tst_RegisterStore::zoneKept()
{
    // A register set to keep another zone than the computer's keeps it when the form's answer for
    // it comes again, which knows nothing of zones.
    QTemporaryDir dir;
    RegisterStore store(dir.filePath("pv.conf"_s));
    RegisterRecord east = record("0491000000000001"_s);
    east.zone = "Asia/Vladivostok"_s;
    QVERIFY(store.remember(east));
    QVERIFY(store.remember(record("0491000000000001"_s)));
    const RegisterRecord kept = RegisterStore(dir.filePath("pv.conf"_s)).find(east.key());
    QCOMPARE(kept.zone, "Asia/Vladivostok"_s);
    const QTimeZone computer = QTimeZone::utc();
    QCOMPARE(kept.timeZone(computer).id(), QByteArray("Asia/Vladivostok"));
    QCOMPARE(record("0491000000000002"_s).timeZone(computer), computer);
    RegisterRecord unknown = east;
    unknown.zone = "Nowhere/City"_s;
    QCOMPARE(unknown.timeZone(computer), computer);
    QCOMPARE(RegisterRecord::fromJson(east.toJson()), east);
    // None set: nothing of it in the file.
    QVERIFY(!record("0491000000000002"_s).toJson().contains("zone"_s));
}

void tst_RegisterStore::badFile()
{
    // A list someone broke by hand reads as empty, and the next register is saved over it.
    QTemporaryDir dir;
    const QString file = dir.filePath("pv.conf"_s);
    // A JSON array cut off after its first key, which does not parse as a document.
    PvConfig(PvConfig::Location { file, QString() })
        .setValue(FleetSettings::Group, "registers"_s, "[{\"host\":"_s);
    RegisterStore store(file);
    QVERIFY(store.list().isEmpty());
    QVERIFY(store.remember(record("0491000000000001"_s)));
    QCOMPARE(store.list().size(), 1);
}

void tst_RegisterStore::olderListMovesToItsOwnFile()
{
    // The list as the settings file kept it before: read once into the file of its own, the key
    // cleared, names kept.
    QTemporaryDir dir;
    const QString file = dir.filePath("pv.conf"_s);
    RegisterRecord named = record("0491000000000002"_s);
    named.name = "У окна"_s;
    const QJsonArray older { record("0491000000000001"_s).toJson(), named.toJson() };
    PvConfig(PvConfig::Location { file, QString() })
        .setValue(FleetSettings::Group, "registers"_s,
            QString::fromUtf8(QJsonDocument(older).toJson(QJsonDocument::Compact)));
    const QList<RegisterRecord> listed = RegisterStore(file).list();
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed.at(1), named);
    QVERIFY(QFile::exists(RegisterStore(file).fileName()));
    QVERIFY(PvConfig(PvConfig::Location { file, QString() })
                .value(FleetSettings::Group, "registers"_s, QString())
                .toString()
                .isEmpty());
    QCOMPARE(RegisterStore(file).list(), listed);
}

void tst_RegisterStore::otherCopiesSeeEachChange()
{
    // Two stores over one file, as the window and the monitor are: each change of one is seen by
    // the other, through appends and through the file written anew when old lines pile up.
    QTemporaryDir dir;
    const QString file = dir.filePath("pv.conf"_s);
    RegisterStore window(file);
    RegisterStore monitor(file);
    QVERIFY(window.remember(record("0491000000000001"_s)));
    QCOMPARE(monitor.count(), 1);
    QVERIFY(monitor.rename(record("0491000000000001"_s).key(), "Касса 1"_s));
    QCOMPARE(window.find(record("0491000000000001"_s).key()).name, "Касса 1"_s);
    const QList<RegisterRecord> many = [] {
        QList<RegisterRecord> out;
        for (int i = 2; i <= 300; ++i)
            out << record(QStringLiteral("0491%1").arg(i, 12, 10, QLatin1Char('0')));
        return out;
    }();
    QVERIFY(window.rememberAll(many));
    QCOMPARE(monitor.count(), 300);
    for (int i = 0; i < 299; ++i)
        QVERIFY(monitor.remove(many.at(i).key()));
    QCOMPARE(window.count(), 1);
    QCOMPARE(window.list().first().name, "Касса 1"_s);
    // The old lines came to outweigh the live ones: the file was written anew on the way, and
    // holds fewer lines than the 600 changes made.
    QFile f(window.fileName());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY2(f.readAll().count('\n') < 400, qPrintable(QString::number(f.size())));
    // A bad record in a batch: nothing of the batch is written.
    QVERIFY(!window.rememberAll({ record("0491000000000500"_s), RegisterRecord() }));
    QCOMPARE(monitor.count(), 1);
}

void tst_RegisterStore::thresholdsFromSettings()
{
    QTemporaryDir dir;
    PvConfig config(PvConfig::Location { dir.filePath("pv.conf"_s), QString() });
    const RegisterWarnings::Thresholds defaults;
    QCOMPARE(FleetSettings::thresholds(config).shiftLimitHours, 24);
    QCOMPARE(FleetSettings::pollSeconds(config), 120);
    config.setValue(FleetSettings::Group, "shiftWarnHours"_s, "20"_s);
    // A word where a number belongs gives the default.
    config.setValue(FleetSettings::Group, "fsWarnDays"_s, "много"_s);
    // 5 is a number, yet pollSeconds still gives 120, the same as with nothing set: a value this
    // small is not taken.
    config.setValue(FleetSettings::Group, "pollSeconds"_s, "5"_s);
    QCOMPARE(FleetSettings::thresholds(config).shiftWarnHours, 20);
    QCOMPARE(FleetSettings::thresholds(config).fsWarnDays, defaults.fsWarnDays);
    QCOMPARE(FleetSettings::pollSeconds(config), 120);
}

void tst_RegisterStore::openingsKept()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("shifts.conf"_s);
    const QString key = record("0491000000000001"_s).key();
    const QDateTime opened(QDate(2026, 12, 17), QTime(8, 0), Qt::UTC);
    // One temporary object writes and another object reads, so the opening time has to pass
    // through the file.
    ShiftOpenings(file).keep(key, 7, opened);
    ShiftOpenings openings(file);
    QVERIFY(openings.known(key, 7));
    QCOMPARE(openings.openedAt(key, 7), opened);
    QVERIFY(!openings.known(key, 8));
    QVERIFY(!openings.known(record("0491000000000002"_s).key(), 7));
    // A search that found nothing is kept too, as known and without a time.
    openings.keep(key, 8, QDateTime());
    QVERIFY(openings.known(key, 8));
    QVERIFY(!openings.openedAt(key, 8).isValid());
    // One shift is kept per register: storing 8 under the key pushed 7 out.
    QVERIFY(!openings.known(key, 7));
}

QTEST_GUILESS_MAIN(tst_RegisterStore)
#include "tst_registerstore.moc"
