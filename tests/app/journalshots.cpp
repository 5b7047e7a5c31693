// Takes the README's pictures of the journal from the real program: a register with two months of
// documents in the simulator, downloaded, a receipt found by its date and total, the shift
// summaries. Each screen saved as a PNG.
//
//   parvelin_journalshots [OUTPUT_FOLDER]      (default: docs/screenshots of the source tree)
#include "auxkitcore.h"
#include "datahome.h"
#include "httpsaccessmanager.h"
#include "journaldownloader.h"
#include "journalmodel.h"
#include "mainwidget.h"
#include "pvconfig.h"
#include "qttranslation.h"
#include "simrequest.h"
#include "simulatorprocess.h"
#include "windowdriver.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

QString outputDir;
// Counts the problems met so far; main turns any nonzero count into exit status 1.
int failures = 0;

// Reports and counts a problem but stops nothing: the caller goes on to the next step unless it
// returns by itself, as main does when the simulator or the window does not come up.
void fail(const QString& what)
{
    std::fprintf(stderr, "parvelin_journalshots: %s\n", qPrintable(what));
    ++failures;
}

void save(QWidget& window, const QString& name)
{
    // Handling one event can post another, such as a layout request, so a single pass could grab
    // the window half laid out.
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    const QString path = QDir(outputDir).filePath(name);
    const QImage image = window.grab().toImage();
    // For PNG the quality sets only the compression: a low figure such as 9 gives a smaller file
    // with the same pixels.
    if (!image.save(path, "PNG", 9))
        fail(QStringLiteral("cannot write %1").arg(path));
    else
        std::printf("%s (%dx%d)\n", qPrintable(path), image.width(), image.height());
}

// Fetches one document over a client of its own, blocking up to a minute while the event loop
// runs. An empty map means that no answer came in that time.
QVariantMap documentOf(const SimulatorProcess& sim, int number)
{
    HttpsAccessManager client;
    QSignalSpy results(&client, &HttpsAccessManager::resultReady);
    // The spy is attached before the request goes out, so that it records the result.
    client.docGetRequest(JournalDownloader::documentRequest(simRequest(sim, QString(), QStringLiteral("HTTP")), number));
    if (!results.wait(60000))
        return {};
    return results.first().first().value<FsOutcome>().result();
}

// Returns the value of the first property with this tag. A missing tag, or an empty document,
// gives an empty string, which the callers' number conversions turn into 0.
QString valueOf(const QVariantMap& doc, int tag)
{
    for (const QVariant& p : doc.value(QStringLiteral("data")).toMap().value(QStringLiteral("fiscprops")).toList())
        if (p.toMap().value(QStringLiteral("tag")).toInt() == tag)
            return p.toMap().value(QStringLiteral("value")).toString();
    return QString();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("parvelin"));
    auxkit::AppVersionManager::addVersion(
        QStringLiteral("parvelin"), auxkit::AppVersion(QStringLiteral("0.0.1"), QStringLiteral("2026-12-19T07:00:00")));
    installQtTranslation(&app);
    // QStringLiteral needs a literal, so the build must define the macro as a quoted string.
    outputDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(PARVELIN_SCREENSHOT_DIR);
    QDir().mkpath(outputDir);

    // A clean workplace, its journal in a folder of its own.
    QTemporaryDir home;
    // Both redirections come before the window is built. The temporary folder is declared ahead of
    // the simulator and the window, so it is destroyed after them.
    PvConfig::setDefaultFileName(home.filePath(QStringLiteral(".config/pv.conf")));
    useDataHome(home.filePath(QStringLiteral("data")));

    SimulatorProcess sim;
    if (!sim.start({ QStringLiteral("--documents"), QStringLiteral("6000") })) {
        fail(QStringLiteral("the simulator did not start"));
        return 1;
    }
    MainWidget window;
    window.resize(1280, 720);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        fail(QStringLiteral("the window was not shown"));
        return 1;
    }
    window.activateWindow();
    // The F7 press below goes to the focus widget, which exists only in an active window; without
    // one the press goes to the window itself.
    QTest::qWaitForWindowActive(&window);
    WindowDriver driver(&window);
    if (!driver.fillForm(sim))
        fail(QStringLiteral("the form did not take the values"));

    // F7, then "Загрузить журнал": the last 30 days.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : static_cast<QWidget*>(&window), Qt::Key_F7);
    if (!QTest::qWaitFor([&] { return driver.currentPage() == QLatin1String("pageJournal"); }, 60000))
        fail(QStringLiteral("F7 did not open the journal"));
    // The button doubles as the progress sign: the download counts as over once it is enabled
    // again, with ten minutes allowed.
    auto* download = driver.find<QPushButton>(QStringLiteral("pageJournal/pbJournalDownload"));
    driver.click(QStringLiteral("pageJournal/pbJournalDownload"));
    if (!QTest::qWaitFor([&] { return download->isEnabled(); }, 600000))
        fail(QStringLiteral("the download did not end"));
    save(window, QStringLiteral("11-journal.png"));

    // The customer's paper receipt: found by its day and total.
    QVariantMap sale;
    // Walks back one request at a time, at most 800 of them, and stops at the first match. A
    // document that did not arrive fails the test and is passed over.
    for (int n = 5800; n > 5000; --n) {
        sale = documentOf(sim, n);
        // The last value is in kopecks, so the total must exceed 500 roubles.
        if (valueOf(sale, 1054) == QLatin1String("1") && valueOf(sale, 1042).toInt() > 0 && valueOf(sale, 1020).toLongLong() > 50000)
            break;
    }
    // Only the day is kept, since both date fields are set to it.
    const QDate day = QDateTime::fromString(valueOf(sale, 1012), Qt::ISODate).date();
    const qint64 kopecks = valueOf(sale, 1020).toLongLong();
    driver.find<QCheckBox>(QStringLiteral("pageJournal/cbJournalDates"))->setChecked(true);
    driver.find<QDateEdit>(QStringLiteral("pageJournal/deJournalFrom"))->setDate(day);
    driver.find<QDateEdit>(QStringLiteral("pageJournal/deJournalTo"))->setDate(day);
    // The kopecks are padded to two digits: 50005 becomes "500,05", where unpadded it would read
    // "500,5".
    driver.type(QStringLiteral("pageJournal/leJournalTotalFrom"),
        QStringLiteral("%1,%2").arg(kopecks / 100).arg(kopecks % 100, 2, 10, QLatin1Char('0')));
    auto* table = driver.find<QTableView>(QStringLiteral("pageJournal/tvJournal"));
    if (table->model()->rowCount() > 0)
        table->selectRow(0);
    save(window, QStringLiteral("12-journal-found.png"));

    // The shifts of that week beside their closing reports.
    driver.find<QDateEdit>(QStringLiteral("pageJournal/deJournalFrom"))->setDate(day.addDays(-6));
    // The end date stays at the receipt's day, so the range covers seven days, for example the
    // 14th to the 20th. The total typed for the receipt is cleared so that it no longer narrows
    // the journal.
    driver.type(QStringLiteral("pageJournal/leJournalTotalFrom"), QString());
    driver.find<QTabWidget>(QStringLiteral("pageJournal/twJournal"))->setCurrentIndex(1);
    // Reckoned on a thread of its own: shown once its "Отмена" has gone.
    auto* reckoning = driver.find<QPushButton>(QStringLiteral("pageJournal/pbJournalSummariesCancel"));
    // The outcome of the wait is not checked: after ten minutes the picture is taken as the page
    // then stands.
    QTest::qWaitFor([reckoning] { return !reckoning->isVisible(); }, 600000);
    save(window, QStringLiteral("13-journal-summaries.png"));

    // That week's sales as pictures: the takings of each day.
    driver.find<QTabWidget>(QStringLiteral("pageJournal/twJournal"))->setCurrentIndex(2);
    auto* building = driver.find<QPushButton>(QStringLiteral("pageJournal/pbJournalSalesCancel"));
    // Same wait as for the summaries, with the seven-day range still set.
    QTest::qWaitFor([building] { return !building->isVisible(); }, 600000);
    save(window, QStringLiteral("15-journal-sales.png"));

    sim.stop();
    return failures == 0 ? 0 : 1;
}
