// What one status answer becomes as numbers: moments on the register's clock corrected for its
// zone, the clock's error, counts, and nothing at all for a field that holds something else.

#include <QJsonDocument>
#include <QTest>

#include "registersample.h"

namespace {

// Wraps the status text in the envelope that fromStatus is given. Text that does not parse becomes
// an empty map without any error, so a row that expects nothing must still hold valid JSON to test
// what its name says.
QVariantMap reply(const QByteArray& statusJson)
{
    return QJsonDocument::fromJson("{\"cashboxStatus\":" + statusJson + "}").toVariant().toMap();
}

// The Z at the end of the text makes this a UTC moment, so the expected values do not depend on
// the time zone of the machine running the test.
qint64 at(const char* utc)
{
    return QDateTime::fromString(QString::fromLatin1(utc), Qt::ISODate).toSecsSinceEpoch();
}

// The dt values in the rows are chosen against this moment: a register showing 09:00 while it is
// 06:00 UTC stands three hours ahead.
const QDateTime Now = QDateTime::fromString(QStringLiteral("2026-12-19T06:00:00Z"), Qt::ISODate);

} // namespace

// QTest::addColumn and QFETCH carry values through Qt's meta-type system, so the optional has to
// be declared before its first use there. The macro specializes a Qt template and therefore stands
// outside the anonymous namespace.
Q_DECLARE_METATYPE(std::optional<qint64>)

class tst_RegisterSample : public QObject {
    Q_OBJECT

private slots:
    void fields_data();
    void fields();
    void shiftAndNumbers();
    void unsentDateOnlyWhileUnsent();
    void notAStatus();
};

void tst_RegisterSample::fields_data()
{
    QTest::addColumn<QByteArray>("status");
    // The zone the register is set to keep (the configuration's timezone=).
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("field");
    QTest::addColumn<std::optional<qint64>>("expected");
    const auto some = [](qint64 v) { return std::optional<qint64>(v); };
    const std::optional<qint64> none;
    const QByteArray utc = "UTC";
    const QByteArray msk = "Europe/Moscow";
    const QByteArray vvo = "Asia/Vladivostok";

    // A register in Moscow (UTC+3), its clock right.
    const QByteArray moscow
        = R"({"dt":"2026-12-19T09:00:00","fsStatus":{"lifeTime":{"expirationDt":"2027-01-03T00:00:00"},
        "lastDocDt":"2026-12-19T08:30:00","lastDocNumber":120,"phase":3}})";
    QTest::newRow("Moscow: FN end as a moment")
        << moscow << msk << "fnExpiry" << some(at("2027-01-02T21:00:00Z"));
    QTest::newRow("Moscow: last document")
        << moscow << msk << "lastDocumentTime" << some(at("2026-12-19T05:30:00Z"));
    QTest::newRow("Moscow: clock right") << moscow << msk << "clockOffset" << some(0);
    QTest::newRow("Moscow: register clock")
        << moscow << msk << "registerClock" << some(at("2026-12-19T06:00:00Z"));
    // Vladivostok (UTC+10) with a clock 10 minutes ahead.
    const QByteArray ahead = R"({"dt":"2026-12-19T16:10:00","fsStatus":{"lastDocDt":"2026-12-19T16:00:00"}})";
    QTest::newRow("ahead: 600 s") << ahead << vvo << "clockOffset" << some(600);
    QTest::newRow("ahead: the document on the register's clock")
        << ahead << vvo << "lastDocumentTime" << some(at("2026-12-19T06:00:00Z"));
    // A clock 20 minutes behind in Kaliningrad (UTC+2).
    QTest::newRow("behind: -1200 s") << QByteArray(R"({"dt":"2026-12-19T07:40:00"})")
                                     << QByteArray("Europe/Kaliningrad") << "clockOffset" << some(-1200);
    // A leap day and a year's end on the register's clock.
    QTest::newRow("leap day, UTC+3") << QByteArray(
        R"({"dt":"2026-12-19T09:00:00","fsStatus":{"lifeTime":{"expirationDt":"2028-02-29T02:00:00"}}})")
                                     << msk << "fnExpiry" << some(at("2028-02-28T23:00:00Z"));
    // A register that writes its zone after its time (a fraction before it) is read in that zone,
    // whatever the configuration says.
    QTest::newRow("zone said by the register")
        << QByteArray(R"({"dt":"2026-12-19T11:00:00.250+05:00"})") << msk << "clockOffset" << some(0);
    // Whole hours off are the clock's error, not a zone: an hour fast in Moscow is 3600 s.
    QTest::newRow("an hour fast") << QByteArray(R"({"dt":"2026-12-19T10:00:00"})") << msk << "clockOffset"
                                  << some(3600);
    QTest::newRow("Vladivostok's clock with Moscow set")
        << ahead << msk << "clockOffset" << some(7 * 3600 + 600);
    // No clock: the dates are read in the zone given (UTC here).
    QTest::newRow("no dt: the zone given")
        << QByteArray(R"({"fsStatus":{"lastDocDt":"2026-12-19T05:00:00"}})") << utc << "lastDocumentTime"
        << some(at("2026-12-19T05:00:00Z"));
    QTest::newRow("no dt: no clock offset")
        << QByteArray(R"({"fsStatus":{}})") << utc << "clockOffset" << none;
    // What is not a date or a number gives nothing.
    QTest::newRow("date as a number") << QByteArray(R"({"dt":17})") << utc << "registerClock" << none;
    QTest::newRow("date text that is no date")
        << QByteArray(R"({"dt":"вчера"})") << utc << "registerClock" << none;
    QTest::newRow("February 30") << QByteArray(R"({"fsStatus":{"lastDocDt":"2026-02-30T10:00:00"}})") << utc
                                 << "lastDocumentTime" << none;
    QTest::newRow("empty date") << QByteArray(R"({"fsStatus":{"lastDocDt":""}})") << utc << "lastDocumentTime"
                                << none;
    QTest::newRow("fsStatus a string")
        << QByteArray(R"({"fsStatus":"x"})") << utc << "lastDocumentNumber" << none;
    QTest::newRow("number as digits")
        << QByteArray(R"({"fsStatus":{"lastDocNumber":"42"}})") << utc << "lastDocumentNumber" << some(42);
    QTest::newRow("number with a fraction")
        << QByteArray(R"({"fsStatus":{"lastDocNumber":4.5}})") << utc << "lastDocumentNumber" << none;
    QTest::newRow("number as true") << QByteArray(R"({"fsStatus":{"lastDocNumber":true}})") << utc
                                    << "lastDocumentNumber" << none;
    QTest::newRow("number past 2^53")
        << QByteArray(R"({"fsStatus":{"lastDocNumber":1e300}})") << utc << "lastDocumentNumber" << none;
    QTest::newRow("negative unsent count")
        << QByteArray(R"({"fsStatus":{"transport":{"offlineDocsCount":-3}}})") << utc << "unsentDocuments"
        << none;
    QTest::newRow("phase") << QByteArray(R"({"fsStatus":{"phase":7}})") << utc << "fnPhase" << some(7);
}

void tst_RegisterSample::fields()
{
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, zone);
    QFETCH(QString, field);
    QFETCH(std::optional<qint64>, expected);
    const RegisterSample s = RegisterSample::fromStatus(reply(status), Now, QTimeZone(zone));
    const QHash<QString, std::optional<qint64>> fields { { QStringLiteral("fnExpiry"), s.fnExpiry },
        { QStringLiteral("lastDocumentTime"), s.lastDocumentTime },
        { QStringLiteral("clockOffset"), s.clockOffset },
        { QStringLiteral("registerClock"), s.registerClock },
        { QStringLiteral("lastDocumentNumber"), s.lastDocumentNumber },
        { QStringLiteral("unsentDocuments"), s.unsentDocuments }, { QStringLiteral("fnPhase"), s.fnPhase } };
    QVERIFY(fields.contains(field));
    QCOMPARE(fields.value(field), expected);
}

void tst_RegisterSample::shiftAndNumbers()
{
    const RegisterSample open = RegisterSample::fromStatus(
        reply(R"({"cycleOpened":true,"serial":"0491","regNumber":"77"})"), Now, QTimeZone::utc());
    QCOMPARE(open.shiftOpen, std::optional<bool>(true));
    // The serial stays text, which keeps its leading zero.
    QCOMPARE(open.serial, QStringLiteral("0491"));
    // Where the top-level flag is missing, the storage's own says it.
    const RegisterSample fromFs
        = RegisterSample::fromStatus(reply(R"({"fsStatus":{"cycleIsOpen":false}})"), Now, QTimeZone::utc());
    QCOMPARE(fromFs.shiftOpen, std::optional<bool>(false));
    const RegisterSample garbage
        = RegisterSample::fromStatus(reply(R"({"cycleOpened":"maybe"})"), Now, QTimeZone::utc());
    // On an optional, ! asks whether a value is held, not whether it is false. A shift known to be
    // closed would fail here.
    QVERIFY(!garbage.shiftOpen);
}

void tst_RegisterSample::unsentDateOnlyWhileUnsent()
{
    // dt equals Now, so the zone comes out as zero and firstDocDt reads as UTC unchanged.
    const QByteArray two = R"({"dt":"2026-12-19T06:00:00","fsStatus":{"transport":
        {"offlineDocsCount":2,"firstDocDt":"2026-11-22T10:00:00","firstDocNumber":5}}})";
    const RegisterSample s = RegisterSample::fromStatus(reply(two), Now, QTimeZone::utc());
    QCOMPARE(s.unsentDocuments, std::optional<qint64>(2));
    QCOMPARE(s.firstUnsentTime, std::optional<qint64>(at("2026-11-22T10:00:00Z")));
    // A date left in the answer once all went through is not an unsent document's.
    const QByteArray none = R"({"dt":"2026-12-19T06:00:00","fsStatus":{"transport":
        {"offlineDocsCount":0,"firstDocDt":"2026-11-22T10:00:00"}}})";
    const RegisterSample sent = RegisterSample::fromStatus(reply(none), Now, QTimeZone::utc());
    // A count of 0 is a known value and stays set; only the date is dropped.
    QCOMPARE(sent.unsentDocuments, std::optional<qint64>(0));
    QVERIFY(!sent.firstUnsentTime);
}

void tst_RegisterSample::notAStatus()
{
    // The key is there but holds text instead of an object, which must give an empty sample.
    const RegisterSample s = RegisterSample::fromStatus(
        QVariantMap { { QStringLiteral("cashboxStatus"), QStringLiteral("x") } }, Now, QTimeZone::utc());
    QVERIFY(!s.shiftOpen && !s.fnExpiry && !s.lastDocumentNumber && !s.clockOffset);
}

QTEST_GUILESS_MAIN(tst_RegisterSample)
#include "tst_registersample.moc"
