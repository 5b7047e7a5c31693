// One status reply read once, over replies kept as files: each field as the reply wrote it,
// nothing for a field in a form it cannot stand for, and the register's zone and clock error.

#include <QFile>
#include <QJsonDocument>
#include <QTest>

#include "cashboxstatus.h"

namespace {

QVariantMap replyOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).toVariant().toMap();
}

QString text(const QDateTime& t)
{
    return t.isValid() ? t.toString(Qt::ISODate) : QStringLiteral("none");
}

template <typename T> QString text(const std::optional<T>& v)
{
    if (!v)
        return QStringLiteral("none");
    if constexpr (std::is_same_v<T, bool>)
        return *v ? QStringLiteral("true") : QStringLiteral("false");
    else
        return QString::number(*v);
}

QString fieldOf(const CashboxStatus& s, const CashboxStatus::Clock& c, const QString& name)
{
    const QHash<QString, QString> fields {
        { QStringLiteral("valid"), s.valid ? QStringLiteral("true") : QStringLiteral("false") },
        { QStringLiteral("serial"), s.serial },
        { QStringLiteral("regNumber"), s.regNumber },
        { QStringLiteral("shiftOpen"), text(s.shiftOpen) },
        { QStringLiteral("shiftNumber"), text(s.shiftNumber) },
        { QStringLiteral("clock"), text(s.clock) },
        { QStringLiteral("fsPhase"), text(s.fsPhase) },
        { QStringLiteral("fsClosed"), s.fsClosed() ? QStringLiteral("true") : QStringLiteral("false") },
        { QStringLiteral("fsExpiry"), text(s.fsExpiry) },
        { QStringLiteral("unsentCount"), text(s.unsentCount) },
        { QStringLiteral("firstUnsentNumber"), text(s.firstUnsentNumber) },
        { QStringLiteral("firstUnsent"), text(s.firstUnsent) },
        { QStringLiteral("lastDocNumber"), text(s.lastDocNumber) },
        { QStringLiteral("lastDoc"), text(s.lastDoc) },
        { QStringLiteral("clock.known"), c.known ? QStringLiteral("true") : QStringLiteral("false") },
        { QStringLiteral("clock.zoneOffset"), QString::number(c.zoneOffset) },
        { QStringLiteral("clock.zoneSaid"), c.zoneSaid ? QStringLiteral("true") : QStringLiteral("false") },
        { QStringLiteral("clock.skew"), QString::number(c.skew) },
        { QStringLiteral("clock.now"), text(c.now) },
        { QStringLiteral("moment(lastDoc)"), text(c.moment(s.lastDoc)) },
        { QStringLiteral("moment(fsExpiry)"), text(c.moment(s.fsExpiry)) },
        { QStringLiteral("moment(firstUnsent)"), text(c.moment(s.firstUnsent)) },
    };
    return fields.value(name, QStringLiteral("<no field %1>").arg(name));
}

QDateTime utc(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

} // namespace

class tst_CashboxStatus : public QObject {
    Q_OBJECT

private slots:
    void fields_data();
    void fields();
};

void tst_CashboxStatus::fields_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QDateTime>("receivedAt");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    // |zone|: the zone the register is set to keep.
    const auto rows = [](const char* group, const QString& file, const QDateTime& at, const char* zone,
                          const QList<QPair<const char*, QString>>& fields) {
        for (const auto& f : fields)
            QTest::addRow("%s: %s", group, f.first)
                << file << at << QString::fromLatin1(zone) << QString::fromLatin1(f.first) << f.second;
    };

    // A register in Moscow, its clock 17 s ahead; its storage's end given as a day alone.
    const QString whole = QStringLiteral("../data/status/status.json");
    const QDateTime then = utc("2024-03-14T07:42:00Z");
    rows("whole reply", whole, then, "Europe/Moscow",
        { { "valid", QStringLiteral("true") }, { "serial", QStringLiteral("0012345678") },
            { "regNumber", QStringLiteral("0004567812034567") }, { "shiftOpen", QStringLiteral("true") },
            { "shiftNumber", QStringLiteral("148") }, { "clock", QStringLiteral("2024-03-14T10:42:17Z") },
            { "fsPhase", QStringLiteral("3") }, { "fsClosed", QStringLiteral("false") },
            { "fsExpiry", QStringLiteral("2025-09-30T00:00:00Z") }, { "unsentCount", QStringLiteral("4") },
            { "firstUnsentNumber", QStringLiteral("5709") },
            { "firstUnsent", QStringLiteral("2024-03-14T09:58:02Z") },
            { "lastDocNumber", QStringLiteral("5712") },
            { "lastDoc", QStringLiteral("2024-03-14T10:41:55Z") }, { "clock.known", QStringLiteral("true") },
            { "clock.zoneOffset", QStringLiteral("10800") }, { "clock.skew", QStringLiteral("17") },
            { "moment(lastDoc)", QStringLiteral("2024-03-14T07:41:55Z") },
            { "moment(fsExpiry)", QStringLiteral("2025-09-29T21:00:00Z") } });
    // The same reply read long after: all of it is the clock's error, the zone stays Moscow's.
    rows("read years later", whole, utc("2026-12-19T06:00:00Z"), "Europe/Moscow",
        { { "clock.zoneOffset", QStringLiteral("10800") }, { "clock.skew", QStringLiteral("-87257863") } });
    // A clock 40 min, 60 min or 3 h fast is that much fast: no whole hours are taken for a zone.
    const QString fast40 = QStringLiteral("../data/core/status-fast-40min.json");
    rows("40 min fast", fast40, utc("2026-12-19T06:00:00Z"), "Europe/Moscow",
        { { "clock.zoneOffset", QStringLiteral("10800") }, { "clock.skew", QStringLiteral("2400") } });
    rows("60 min fast", fast40, utc("2026-12-19T05:40:00Z"), "Europe/Moscow",
        { { "clock.zoneOffset", QStringLiteral("10800") }, { "clock.skew", QStringLiteral("3600") } });
    rows("3 h fast", fast40, utc("2026-12-19T03:40:00Z"), "Europe/Moscow",
        { { "clock.zoneOffset", QStringLiteral("10800") }, { "clock.skew", QStringLiteral("10800") },
            { "moment(lastDoc)", QStringLiteral("2026-12-19T06:30:00Z") } });

    // Vladivostok (UTC+10), its clock 10 minutes ahead.
    const QString east = QStringLiteral("../data/core/status-east.json");
    const QDateTime now = utc("2026-12-19T06:00:00Z");
    rows("east", east, now, "Asia/Vladivostok",
        { { "shiftOpen", QStringLiteral("true") }, { "clock.zoneOffset", QStringLiteral("36000") },
            { "clock.skew", QStringLiteral("600") }, { "clock.now", QStringLiteral("2026-12-19T16:10:00Z") },
            { "moment(lastDoc)", QStringLiteral("2026-12-19T06:00:00Z") },
            { "moment(fsExpiry)", QStringLiteral("2027-01-02T14:00:00Z") },
            { "moment(firstUnsent)", QStringLiteral("2026-12-18T13:30:00Z") },
            { "firstUnsentNumber", QStringLiteral("238") } });
    // The same register taken for one in Moscow: seven hours and ten minutes fast.
    rows("east taken for Moscow", east, now, "Europe/Moscow",
        { { "clock.zoneOffset", QStringLiteral("10800") }, { "clock.skew", QStringLiteral("25800") } });
    // A register that writes its zone after its time is read in that zone, whatever it is set to.
    const QString said = QStringLiteral("../data/core/status-zone-said.json");
    rows("zone said", said, now, "Europe/Moscow",
        { { "clock", QStringLiteral("2026-12-19T16:10:00Z") },
            { "clock.zoneOffset", QStringLiteral("36000") }, { "clock.zoneSaid", QStringLiteral("true") },
            { "clock.skew", QStringLiteral("600") },
            { "moment(lastDoc)", QStringLiteral("2026-12-19T06:00:00Z") } });

    // Fields in forms they cannot stand for; no clock, so the zone given (Moscow) is the register's.
    rows("damaged", QStringLiteral("../data/core/status-damaged.json"), now, "Europe/Moscow",
        { { "valid", QStringLiteral("true") }, { "serial", QStringLiteral("491") },
            { "regNumber", QString() },
            // "maybe" is no truth value: the storage's own 1 says it.
            { "shiftOpen", QStringLiteral("true") }, { "shiftNumber", QStringLiteral("148") },
            { "clock", QStringLiteral("none") }, { "clock.known", QStringLiteral("false") },
            { "clock.zoneOffset", QStringLiteral("10800") }, { "clock.skew", QStringLiteral("0") },
            { "clock.now", QStringLiteral("2026-12-19T09:00:00Z") },
            // Only the low eight bits carry the phase: 263 is 7.
            { "fsPhase", QStringLiteral("263") }, { "fsClosed", QStringLiteral("true") },
            { "fsExpiry", QStringLiteral("2027-01-03T00:00:00Z") },
            { "lastDocNumber", QStringLiteral("none") }, { "lastDoc", QStringLiteral("none") },
            { "unsentCount", QStringLiteral("none") }, { "firstUnsentNumber", QStringLiteral("none") },
            { "firstUnsent", QStringLiteral("none") } });

    // Kaliningrad (UTC+2), a clock 20 minutes behind written with a blank and no seconds; all sent.
    rows("all sent", QStringLiteral("../data/core/status-sent.json"), now, "Europe/Kaliningrad",
        { { "shiftOpen", QStringLiteral("false") }, { "shiftNumber", QStringLiteral("7") },
            { "clock", QStringLiteral("2026-12-19T07:40:00Z") },
            { "clock.zoneOffset", QStringLiteral("7200") }, { "clock.skew", QStringLiteral("-1200") },
            { "fsPhase", QStringLiteral("15") }, { "fsClosed", QStringLiteral("true") },
            { "fsExpiry", QStringLiteral("none") }, { "lastDocNumber", QStringLiteral("42") },
            { "lastDoc", QStringLiteral("none") }, { "unsentCount", QStringLiteral("0") },
            { "firstUnsentNumber", QStringLiteral("0") }, { "firstUnsent", QStringLiteral("none") } });

    rows("not an object", QStringLiteral("../data/core/status-not-an-object.json"), now, "Europe/Moscow",
        { { "valid", QStringLiteral("false") }, { "serial", QString() },
            { "shiftOpen", QStringLiteral("none") }, { "lastDocNumber", QStringLiteral("none") },
            { "fsClosed", QStringLiteral("false") } });
}

void tst_CashboxStatus::fields()
{
    QFETCH(QString, file);
    QFETCH(QDateTime, receivedAt);
    QFETCH(QString, zone);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    const QString path = QFINDTESTDATA(file);
    QVERIFY2(!path.isEmpty(), qPrintable(file));
    const QVariantMap reply = replyOf(path);
    QVERIFY2(!reply.isEmpty(), qPrintable(path));
    const CashboxStatus status = CashboxStatus::fromReply(reply);
    QCOMPARE(fieldOf(status, status.clockAt(receivedAt, QTimeZone(zone.toLatin1())), field), expected);
}

QTEST_GUILESS_MAIN(tst_CashboxStatus)
#include "tst_cashboxstatus.moc"
