// The Prometheus text page: what a label value or help text becomes, how numbers are written, and
// that the page of a fleet with awkward names is one promtool accepts.

#include <QProcess>
#include <QTest>

#include "hosttool.h"
#include "metricstext.h"
#include "registermetrics.h"

// Compares the text that MetricsText builds with expected strings, first piece by piece (label
// value, help text, number) and then as a page of two families. Each _data function fills a table,
// and Qt Test runs the function of the same name once per row. The last test goes through
// RegisterMetrics instead: it feeds in awkward register names with answers and failures in turn,
// and hands the resulting page to promtool, so it is skipped where that tool is not installed. The
// tests share no state and can run in any order.
class tst_MetricsText : public QObject {
    Q_OBJECT

private slots:
    void labelValue_data();
    void labelValue();
    void help();
    void number_data();
    void number();
    void sampleLine();
    void pageOfAwkwardNamesPassesPromtool();
};

void tst_MetricsText::labelValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("plain") << QStringLiteral("0491000001") << QStringLiteral("0491000001");
    QTest::newRow("Cyrillic and commas kept")
        << QStringLiteral("Касса 2, у входа") << QStringLiteral("Касса 2, у входа");
    QTest::newRow("double quote") << QStringLiteral("ООО \"Ромашка\"")
                                  << QStringLiteral("ООО \\\"Ромашка\\\"");
    QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("a\\\\b");
    // Catches an escaper that handles line feeds before backslashes: it would write \n for the
    // line feed and then double that backslash.
    QTest::newRow("line feed") << QStringLiteral("two\nlines") << QStringLiteral("two\\nlines");
    // The input is a backslash and the letter n, two characters. Its backslash is doubled, so a
    // reader can tell it from the line feed of the row above.
    QTest::newRow("backslash before n stays two characters")
        << QStringLiteral("\\n") << QStringLiteral("\\\\n");
    // Two characters in, four out: each is escaped on its own, giving three backslashes and a
    // quote.
    QTest::newRow("quote after backslash") << QStringLiteral("\\\"") << QStringLiteral("\\\\\\\"");
    // Only the quotes change: within a quoted label value, braces, commas and equals signs mean
    // nothing to the format.
    QTest::newRow("braces and equals") << QStringLiteral("}{a=\"b\",") << QStringLiteral("}{a=\\\"b\\\",");
    QTest::newRow("empty") << QString() << QString();
}

void tst_MetricsText::labelValue()
{
    QFETCH(QString, value);
    QFETCH(QString, escaped);
    QCOMPARE(MetricsText::escapeLabelValue(value), escaped);
}

// A help text runs to the end of its line without enclosing quotes, so a quote cannot end it
// early, while a line feed would.
void tst_MetricsText::help()
{
    // Quotes stay in a help text; backslashes and line feeds do not.
    QCOMPARE(MetricsText::escapeHelp(QStringLiteral("a \"b\"\\c\nd")), QStringLiteral("a \"b\"\\\\c\\nd"));
}

void tst_MetricsText::number_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("zero") << 0.0 << QByteArray("0");
    QTest::newRow("one") << 1.0 << QByteArray("1");
    QTest::newRow("negative") << -600.0 << QByteArray("-600");
    QTest::newRow("fraction") << 0.003 << QByteArray("0.003");
    // Six significant digits, the usual default for a double, would give 1.79766e+09 and lose the
    // seconds.
    QTest::newRow("a timestamp, every digit") << 1797662162.0 << QByteArray("1797662162");
    QTest::newRow("tiny") << 1e-7 << QByteArray("1e-07");
    // The format has its own spellings for these three; C's printf would write nan, inf and -inf.
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << QByteArray("NaN");
    QTest::newRow("+Inf") << std::numeric_limits<double>::infinity() << QByteArray("+Inf");
    QTest::newRow("-Inf") << -std::numeric_limits<double>::infinity() << QByteArray("-Inf");
}

void tst_MetricsText::number()
{
    QFETCH(double, value);
    QFETCH(QByteArray, text);
    QCOMPARE(MetricsText::number(value), text);
}

void tst_MetricsText::sampleLine()
{
    MetricsText text;
    // family() writes the HELP and TYPE lines, and the samples after it take their name from it,
    // so it has to come first.
    text.family(QStringLiteral("parvelin_up"), MetricsText::Type::Gauge, QStringLiteral("Up."));
    // Labels are passed raw and come out in the order given; sample() does the escaping, so a
    // caller that escaped too would double it.
    text.sample({ { QStringLiteral("server"), QStringLiteral("h:1") },
                    { QStringLiteral("name"), QStringLiteral("a\"b") } },
        1);
    text.family(
        QStringLiteral("parvelin_poll_errors_total"), MetricsText::Type::Counter, QStringLiteral("Errors."));
    // Without labels the braces are left out altogether.
    text.sample(MetricsText::Labels {}, 3);
    QCOMPARE(text.text(),
        QByteArray("# HELP parvelin_up Up.\n# TYPE parvelin_up "
                   "gauge\nparvelin_up{server=\"h:1\",name=\"a\\\"b\"} 1\n"
                   "# HELP parvelin_poll_errors_total Errors.\n# TYPE parvelin_poll_errors_total counter\n"
                   "parvelin_poll_errors_total 3\n"));
}

void tst_MetricsText::pageOfAwkwardNamesPassesPromtool()
{
    if (hostTool(QStringLiteral("promtool")).isEmpty())
        QSKIP("promtool is not installed (Debian package prometheus)");
    RegisterMetrics metrics;
    // The last name has the form of a sample's end followed by a sample of its own: unescaped, it
    // would add a forged parvelin_up line to the page.
    const QStringList names { QStringLiteral("Касса 2, у входа"), QStringLiteral("ООО \"Ромашка\""),
        QStringLiteral("C:\\касса\\1"), QStringLiteral("две\nстроки"), QStringLiteral("} 1\nparvelin_up 0") };
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-19T06:00:00Z"), Qt::ISODate);
    const QVariantMap status { { QStringLiteral("cashboxStatus"),
        QVariantMap { { QStringLiteral("cycleOpened"), true },
            { QStringLiteral("dt"), QStringLiteral("2026-12-19T09:00:05") },
            { QStringLiteral("fsStatus"),
                QVariantMap { { QStringLiteral("lastDocNumber"), 17 }, { QStringLiteral("phase"), 3 },
                    { QStringLiteral("lastDocDt"), QStringLiteral("2026-12-19T08:59:00") },
                    { QStringLiteral("lifeTime"),
                        QVariantMap { { QStringLiteral("expirationDt"),
                            QStringLiteral("2027-01-03T00:00:00") } } } } } } } };
    for (int i = 0; i < names.size(); ++i) {
        // The number in the first field differs for each register (0491000000 to 0491000004), so
        // no two of them share a label set.
        const int index = metrics.add(QStringLiteral("10.0.0.1:8180"),
            { QStringLiteral("049100000%1").arg(i), QString(), QString(), names.at(i) }, QTimeZone::utc());
        // Registers 0, 2 and 4 answer and 1 and 3 fail, so the page holds both status figures and
        // error counts.
        if (i % 2 == 0)
            metrics.answered(index, status, now, 0.25);
        else
            metrics.failed(index, QStringLiteral("timeout"), QStringLiteral("нет ответа"), 20);
    }
    const QByteArray page = metrics.exposition();
    QProcess promtool;
    promtool.start(
        hostTool(QStringLiteral("promtool")), { QStringLiteral("check"), QStringLiteral("metrics") });
    QVERIFY(promtool.waitForStarted());
    promtool.write(page);
    // Ends promtool's input; without this it would go on waiting for more of the page.
    promtool.closeWriteChannel();
    QVERIFY(promtool.waitForFinished(120000));
    QVERIFY2(promtool.exitCode() == 0,
        promtool.readAllStandardOutput() + promtool.readAllStandardError() + "\n" + page);
    // The name that looks like a line of its own stays inside its label.
    QVERIFY(!page.contains("\nparvelin_up 0"));
    // In the page this is a backslash and an n. It shows that the name is there in escaped form,
    // so the check above does not pass merely because the name is missing.
    QVERIFY(page.contains("name=\"} 1\\nparvelin_up 0\""));
}

QTEST_GUILESS_MAIN(tst_MetricsText)
#include "tst_metricstext.moc"
