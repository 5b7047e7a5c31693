// The alert rules and the dashboard shipped with the monitor: promtool accepts the rules and
// passes their own rules test, and every metric they name is one the monitor serves.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include "hosttool.h"
#include "registermetrics.h"
#ifdef PARVELIN_CHAIN_JOURNAL
#include "journalfeed.h"
#include "metricstext.h"
#endif

namespace {

// An empty path means promtool was not found; the two tests that run it skip on that, while the
// two that only read files go on without it.
QString promtool()
{
    return hostTool(QStringLiteral("promtool"));
}

// The parvelin_ names a text uses.
QSet<QString> namesIn(const QString& text)
{
    // Matches lower-case letters and underscores only, and the closing word boundary rejects a
    // longer word instead of cutting it: "parvelin_up{serial=" yields parvelin_up, but a name with
    // a digit in it yields nothing.
    static const QRegularExpression name(QStringLiteral("\\bparvelin_[a-z_]+\\b"));
    QSet<QString> names;
    auto it = name.globalMatch(text);
    while (it.hasNext())
        names.insert(it.next().captured(0));
    return names;
}

// Builds the page in-process, with no monitor running and no register added, so the tests depend
// on each family being declared even while it has no series.
QSet<QString> served()
{
    RegisterMetrics none;
    QByteArray page = none.exposition();
#ifdef PARVELIN_CHAIN_JOURNAL
    // The chain's journal's feed, on the same page where [journal] is set.
    JournalFeed feed(MonitorConfig::Journal(), 60, 20, nullptr, {});
    MetricsText feedText;
    feed.exposition(&feedText);
    page += feedText.text();
#endif
    QSet<QString> names;
    for (const QByteArray& line : page.split('\n')) {
        // "# TYPE parvelin_up gauge" splits into "#", "TYPE", "parvelin_up", "gauge", so field 2
        // is the name.
        if (line.startsWith("# TYPE "))
            names.insert(QString::fromLatin1(line.split(' ').value(2)));
    }
    return names;
}

// A file that cannot be opened reads as empty, so callers have to check that they got some
// content.
QByteArray read(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_AlertRules : public QObject {
    Q_OBJECT

private slots:
    void rulesCheck();
    void rulesTest();
    void rulesNameServedMetrics();
    void dashboard();
};

void tst_AlertRules::rulesCheck()
{
    if (promtool().isEmpty())
        QSKIP("promtool is not installed (Debian package prometheus)");
    const QString rules = QFINDTESTDATA("../../data/monitor/alerts.yml");
    QProcess check;
    check.start(promtool(), { QStringLiteral("check"), QStringLiteral("rules"), rules });
    // This wait also fails when promtool could not be started, so the exit code below belongs to a
    // run that ended.
    QVERIFY(check.waitForFinished(120000));
    QVERIFY2(check.exitCode() == 0, check.readAllStandardOutput() + check.readAllStandardError());
}

void tst_AlertRules::rulesTest()
{
    if (promtool().isEmpty())
        QSKIP("promtool is not installed (Debian package prometheus)");
    const QString test = QFINDTESTDATA("alerts_test.yml");
    QProcess run;
    // The test names the rules relative to itself.
    run.setWorkingDirectory(QFileInfo(test).absolutePath());
    run.start(promtool(), { QStringLiteral("test"), QStringLiteral("rules"), QFileInfo(test).fileName() });
    QVERIFY(run.waitForFinished(120000));
    QVERIFY2(run.exitCode() == 0, run.readAllStandardOutput() + run.readAllStandardError());
}

void tst_AlertRules::rulesNameServedMetrics()
{
    const QSet<QString> used
        = namesIn(QString::fromUtf8(read(QFINDTESTDATA("../../data/monitor/alerts.yml"))));
    // An empty set of names would pass the subtraction below, so one metric known to be in the
    // rules proves that the file was found and read.
    QVERIFY(used.contains(QStringLiteral("parvelin_fn_expiry_timestamp_seconds")));
    // The check goes one way: a served metric that no rule uses is fine.
    const QSet<QString> unknown = used - served();
    QVERIFY2(unknown.isEmpty(), qPrintable(QStringList(unknown.values()).join(QLatin1Char(' '))));
}

void tst_AlertRules::dashboard()
{
    QJsonParseError error {};
    const QJsonDocument doc
        = QJsonDocument::fromJson(read(QFINDTESTDATA("../../data/monitor/dashboard.json")), &error);
    QVERIFY2(!doc.isNull(), qPrintable(error.errorString()));
    QString exprs;
    bool table = false;
    // Only panels at the top level of the document are visited; a missing key gives an empty
    // array, so a panel without targets adds nothing.
    for (const QJsonValue& panel : doc.object().value(QStringLiteral("panels")).toArray()) {
        table |= panel.toObject().value(QStringLiteral("type")).toString() == QLatin1String("table");
        // The newline keeps a name at the end of one expression from running into the start of the
        // next and being read as a single name.
        for (const QJsonValue& target : panel.toObject().value(QStringLiteral("targets")).toArray())
            exprs += target.toObject().value(QStringLiteral("expr")).toString() + QLatin1Char('\n');
    }
    QVERIFY(table);
    const QSet<QString> unknown = namesIn(exprs) - served();
    QVERIFY2(unknown.isEmpty(), qPrintable(QStringList(unknown.values()).join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(tst_AlertRules)
#include "tst_alertrules.moc"
