// The page of what the monitor knows: labels that find a register by either of its numbers, and
// counters that exist before their first failure, as increase() needs them.

#include <QJsonDocument>
#include <QTest>

#include "metricstext.h"
#include "pollerrorkind.h"
#include "registermetrics.h"

namespace {

// Text that is not valid JSON gives an empty map here, not an error, so a typo in a test's answer
// shows up only in the checks that follow.
QVariantMap reply(const QByteArray& statusJson)
{
    return QJsonDocument::fromJson("{\"cashboxStatus\":" + statusJson + "}").toVariant().toMap();
}

const QDateTime Now = QDateTime::fromString(QStringLiteral("2026-12-19T06:00:00Z"), Qt::ISODate);

// The page's line for |name| with exactly |labels| (in the page's order), empty when none.
QByteArray line(const QByteArray& page, const QByteArray& name, const QByteArray& labels)
{
    for (const QByteArray& l : page.split('\n')) {
        // The name must run straight into the brace and the labels straight into the closing one.
        // A series that carries an extra label such as kind is therefore not taken for the one
        // without it.
        if (l.startsWith(name + '{' + labels + '}'))
            return l;
    }
    return {};
}

} // namespace

// Each test function builds its own RegisterMetrics, so no counter carries over from one test, or
// one data row, to the next.
class tst_RegisterMetrics : public QObject {
    Q_OBJECT

private slots:
    void labelsFromTheAnswer_data();
    void labelsFromTheAnswer();
    void errorsCountedFromZero();
};

void tst_RegisterMetrics::labelsFromTheAnswer_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("regNumber");
    QTest::addColumn<QByteArray>("labels");
    // Both rows expect the same labels though each leaves one number empty, so the missing one can
    // only come from the answer. The zeros in front of the registration number must survive, as
    // the comparison is by text.
    const QByteArray both = R"(server="s:1",serial="0491",regnumber="0000000001012345",name="Касса")";
    QTest::newRow("given by serial") << "0491"
                                     << "" << both;
    QTest::newRow("given by registration number") << ""
                                                  << "0000000001012345" << both;
}

void tst_RegisterMetrics::labelsFromTheAnswer()
{
    QFETCH(QString, serial);
    QFETCH(QString, regNumber);
    QFETCH(QByteArray, labels);
    RegisterMetrics metrics;
    const int i = metrics.add(
        QStringLiteral("s:1"), { serial, regNumber, QString(), QStringLiteral("Касса") }, QTimeZone::utc());
    // The answer's dt is the same moment as Now in UTC, the zone given to add().
    metrics.answered(
        i, reply(R"({"serial":"0491","regNumber":"0000000001012345","dt":"2026-12-19T06:00:00"})"), Now, 0.1);
    QVERIFY2(!line(metrics.exposition(), "parvelin_up", labels).isEmpty(), metrics.exposition().constData());
    // Down, it keeps the labels it had: its series go on, not new ones.
    metrics.failed(i, QStringLiteral("timeout"), QStringLiteral("no answer"), 20);
    const QByteArray page = metrics.exposition();
    // The whole line is compared, value included. A series whose labels had changed would make
    // line() return empty and fail here too.
    QCOMPARE(line(page, "parvelin_up", labels), "parvelin_up{" + labels + "} 0");
    QCOMPARE(line(page, "parvelin_poll_errors_total", labels + ",kind=\"timeout\""),
        "parvelin_poll_errors_total{" + labels + ",kind=\"timeout\"} 1");
}

void tst_RegisterMetrics::errorsCountedFromZero()
{
    RegisterMetrics metrics;
    metrics.add(
        QStringLiteral("s:1"), { QStringLiteral("1"), QString(), QString(), QString() }, QTimeZone::utc());
    const int second = metrics.add(
        QStringLiteral("s:1"), { QStringLiteral("2"), QString(), QString(), QString() }, QTimeZone::utc());
    const QStringList kinds = PollErrorKind::all() + QStringList { QStringLiteral("credentials") };
    // Not polled yet: no figures, but every counter at 0.
    QByteArray page = metrics.exposition();
    // The brace keeps a line that merely mentions the metric's name from failing this check.
    QVERIFY(!page.contains("parvelin_up{"));
    for (const char* serial : { "1", "2" }) {
        for (const QString& kind : kinds) {
            // Unknown values are expected as empty labels, not left out.
            const QByteArray labels = QByteArray(R"(server="s:1",serial=")") + serial
                + R"(",regnumber="",name="",kind=")" + kind.toLatin1() + '"';
            QCOMPARE(line(page, "parvelin_poll_errors_total", labels),
                "parvelin_poll_errors_total{" + labels + "} 0");
        }
    }
    metrics.failed(second, QStringLiteral("connection"), QStringLiteral("refused"), 0.01);
    page = metrics.exposition();
    // The value is what follows the last space.
    QCOMPARE(line(page, "parvelin_poll_errors_total",
                 R"(server="s:1",serial="2",regnumber="",name="",kind="connection")")
                 .split(' ')
                 .last(),
        "1");
    // Same server and kind, another serial: a counter shared between registers would show 1 here.
    QCOMPARE(line(page, "parvelin_poll_errors_total",
                 R"(server="s:1",serial="1",regnumber="",name="",kind="connection")")
                 .split(' ')
                 .last(),
        "0");
}

QTEST_GUILESS_MAIN(tst_RegisterMetrics)
#include "tst_registermetrics.moc"
