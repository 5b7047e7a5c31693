// The journal page as a cashier uses it: the real window, driven through its widgets, against
// the simulator with a long history.
#include "auxkitcore.h"
#include "httpsaccessmanager.h"
#include "journaldownloader.h"
#include "csvexport.h"
#include "dialoganswer.h"
#include "journalexportjob.h"
#include "journalmodel.h"
#include "journalpage.h"
#include "journalstore.h"
#include "mainwidget.h"
#include "pvconfig.h"
#include "saleschartstab.h"
#include "shiftsummary.h"
#include "simrequest.h"
#include "simulatorfixture.h"
#include "windowdriver.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QSemaphore>

#include <optional>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextBrowser>
#include <QUrlQuery>
#include <QtTest>

namespace {

// F7 wherever the focus is in the window.
void pressF7(MainWidget& window)
{
    // QApplication::focusWidget() can be null or belong to another window. The key then goes to
    // the window itself, where a shortcut is still found. The cast gives both branches of the
    // conditional the same type.
    window.activateWindow();
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus && focus->window() == &window ? focus : static_cast<QWidget*>(&window), Qt::Key_F7);
}

// The history's length, passed to the simulator in init(). Documents are numbered from 1, so a
// download from Documents - 99 takes 801 to 900, a hundred of them. The tests' start numbers and
// expected counts are reckoned this way.
const int Documents = 900;

const QString pageJournal = QStringLiteral("pageJournal");
const QString pageDocView = QStringLiteral("pageDocView");

// Returns the first property with this tag as text, whether the JSON holds a string or a number.
// Only the top level of "fiscprops" is searched. A missing tag, or an empty document, gives an
// empty string, and the loops that look for a QR text rely on that.
QString valueOf(const QJsonObject& doc, int tag)
{
    for (const QJsonValue& p : doc.value(QStringLiteral("data")).toObject().value(QStringLiteral("fiscprops")).toArray())
        if (p.toObject().value(QStringLiteral("tag")).toInt() == tag)
            return p.toObject().value(QStringLiteral("value")).toVariant().toString();
    return QString();
}

} // namespace

// Qt Test runs the private slots as tests, calling init() before and cleanup() after each one, and
// for each data row as well. A simulator therefore serves one run of one test. The functions
// ending in _data only fill the rows for the test of the same name.
class tst_JournalPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void downloadThenFindByDateAndTotalAndReturnIt();
    void qrLineOpensStoredOrFetchesMissing();
    void qrLineOpensOnlyItsOwnReceipt_data();
    void qrLineOpensOnlyItsOwnReceipt();
    void summariesReckonedOffTheWindowsThread();
    void salesChartsAgreeWithSummaries();
    void tableFillsDuringTheDownload();
    void clearAsksFirst();
    void fetchedDocumentsAreKept();
    void exportsTheRowsShown();
    void unreadableSumIsRefused_data();
    void unreadableSumIsRefused();
    void cancelInTheExportDialogKeepsItsWord_data();
    void cancelInTheExportDialogKeepsItsWord();
    void cancelledExportLeavesTheFileAsItWas();
    void damagedJournalIsSaidAndSetAside();

private:
    // The two helpers return bool because QVERIFY expands to a bare return and cannot be used in a
    // function that returns a value. The caller wraps them in QVERIFY, so a failure is reported at
    // the test's own line.
    bool openJournal(MainWidget& window, WindowDriver& driver);
    // With fromNumber at 0 the page's own choice of where to start is left as it stands. A
    // positive number selects a start from that document.
    bool downloadJournal(WindowDriver& driver, int fromNumber = 0);
    // A sale the simulator holds, as it sends it.
    QJsonObject documentOf(int number);

    SimulatorFixture sim;
};

void tst_JournalPage::initTestCase()
{
    // Qt derives its default settings and data locations from the application name, so it is set
    // once, before a test builds a window or opens a store.
    QCoreApplication::setApplicationName(QStringLiteral("parvelin"));
    auxkit::AppVersionManager::addVersion(QStringLiteral("parvelin"),
        auxkit::AppVersion(QStringLiteral("0.0.1"), QStringLiteral("2019-07-08T11:01:07")));
}

void tst_JournalPage::init()
{
    // If this check fails, Qt Test does not run the test function that follows. The tests compare
    // exact numbers of stored documents, such as 100 or 50, so each needs a journal with nothing
    // left in it from the one before.
    QVERIFY(sim.start({ QStringLiteral("--documents"), QString::number(Documents) }));
    PvConfig().setPasswordKeeping(PvConfig::PasswordKeeping::InStoreOrFile);
}

void tst_JournalPage::cleanup()
{
    // Runs after a failed test too, so the next init() does not meet a simulator still running. It
    // also stops the one that tableFillsDuringTheDownload() starts in place of the first.
    sim.stop();
}

bool tst_JournalPage::openJournal(MainWidget& window, WindowDriver& driver)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window) || !driver.fillForm(*sim))
        return false;
    // Filling the form comes between showing the window and pressing the key, so the window is
    // activated again here. Focus and shortcuts work only in an active window, and without the
    // wait F7 could be lost.
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        return false;
    pressF7(window);
    // A button's shortcut clicks it as the eye sees it: pressed, then released a moment later.
    return QTest::qWaitFor([&driver] { return driver.currentPage() == pageJournal; }, HangGuard);
}

bool tst_JournalPage::downloadJournal(WindowDriver& driver, int fromNumber)
{
    auto* start = driver.find<QComboBox>(QStringLiteral("pageJournal/cbJournalStart"));
    auto* button = driver.find<QPushButton>(QStringLiteral("pageJournal/pbJournalDownload"));
    if (!start || !button)
        return false;
    if (fromNumber > 0) {
        // The entry is looked up by the enum value kept as its data, so the list may be reordered
        // or reworded without touching the tests.
        start->setCurrentIndex(start->findData(int(JournalDownloader::Start::FromNumber)));
        if (!driver.type(QStringLiteral("pageJournal/sbJournalStart"), QString::number(fromNumber)))
            return false;
    }
    if (!driver.click(QStringLiteral("pageJournal/pbJournalDownload")))
        return false;
    // The button is disabled while a download runs. This check proves that the click started one:
    // without it, the wait below would be satisfied at once by a button that was never disabled.
    if (button->isEnabled())
        return false;
    return QTest::qWaitFor([button] { return button->isEnabled(); }, HangGuard);
}

QJsonObject tst_JournalPage::documentOf(int number)
{
    // A client of its own keeps these requests out of the window's results, so the tests can still
    // claim that the window asked for nothing. The spy is attached before the request is sent so
    // that the answer cannot be missed. On a timeout the result is an empty object.
    HttpsAccessManager client;
    QSignalSpy results(&client, &HttpsAccessManager::resultReady);
    client.docGetRequest(JournalDownloader::documentRequest(simRequest(*sim, QString(), QStringLiteral("HTTP")), number));
    if (!results.wait(HangGuard))
        return {};
    return QJsonObject::fromVariantMap(results.first().first().value<FsOutcome>().result());
}

void tst_JournalPage::downloadThenFindByDateAndTotalAndReturnIt()
{
    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(openJournal(window, driver));
    QVERIFY(downloadJournal(driver));
    auto* message = driver.find<QLabel>(QStringLiteral("pageJournal/lJournalMessage"));
    QVERIFY2(message->text().startsWith(QStringLiteral("Журнал загружен")), qPrintable(message->text()));
    auto* table = driver.find<QTableView>(QStringLiteral("pageJournal/tvJournal"));
    QVERIFY(table && table->isVisible());
    // All 900 documents were asked for, but the model starts with a single page of rows. Row
    // counts therefore equal the number of matches only when those fit in a page.
    QCOMPARE(table->model()->rowCount(), int(JournalModel::PageSize));
    // Nothing went through the window's own client.
    QCOMPARE(driver.resultCount(), 0);

    // The customer's paper receipt: a sale with its date and total.
    QJsonObject sale;
    int number = Documents - 40;
    // Walks back from document 860, asking the simulator for one document at a time, until it
    // meets a sale. If there were none, number would reach 0 and the check after the loop would
    // fail.
    for (; number > 0; --number) {
        sale = documentOf(number);
        if (valueOf(sale, 1054) == QLatin1String("1") && sale.value(QStringLiteral("data")).toObject().value(QStringLiteral("docType")).toInt() == 3)
            break;
    }
    QVERIFY(number > 0);
    const QDate day = QDateTime::fromString(valueOf(sale, 1012), Qt::ISODate).date();
    const qint64 kopecks = valueOf(sale, 1020).toLongLong();
    // The kopecks are padded to two digits: 93005 becomes "930,05". Without the padding it would
    // read "930,5", which is a different sum.
    const QString roubles = QStringLiteral("%1,%2").arg(kopecks / 100).arg(kopecks % 100, 2, 10, QLatin1Char('0'));

    auto* dates = driver.find<QCheckBox>(QStringLiteral("pageJournal/cbJournalDates"));
    // The click lands near the left edge, on the box itself. A check box can be laid out wider
    // than its contents, and a click in the empty part would not toggle it.
    QTest::mouseClick(dates, Qt::LeftButton, Qt::NoModifier, QPoint(4, dates->height() / 2));
    QVERIFY(dates->isChecked());
    // Both ends get the same day, so the range is that one day. The fields are expected to be
    // enabled only because the box above is now ticked.
    for (const QString& name : { QStringLiteral("pageJournal/deJournalFrom"), QStringLiteral("pageJournal/deJournalTo") }) {
        // The day as the calendar under the field picks it.
        auto* edit = driver.find<QDateEdit>(name);
        QVERIFY(edit && edit->isEnabled());
        edit->setDate(day);
    }
    // Only the lower field is filled, yet the loop below wants exactly this total in each row. The
    // test thus expects a lone "from" to mean that sum, not that sum and above.
    QVERIFY(driver.type(QStringLiteral("pageJournal/leJournalTotalFrom"), roubles));
    auto* model = table->model();
    QTRY_VERIFY_WITH_TIMEOUT(model->rowCount() >= 1, HangGuard);
    int row = -1;
    // Other receipts of the day may have the same total, so the row is found by its document
    // number and not by its place. It stays at -1 if the sale is not there.
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, JournalModel::NumberColumn).data().toInt() == number)
            row = r;
    QVERIFY2(row >= 0, qPrintable(QStringLiteral("ФД %1 not among %2 rows").arg(number).arg(model->rowCount())));
    // EditRole gives the total as a whole number of kopecks, which can be compared without parsing
    // the formatted text.
    for (int r = 0; r < model->rowCount(); ++r)
        QCOMPARE(model->index(r, JournalModel::TotalColumn).data(Qt::EditRole).toLongLong(), kopecks);
    auto* count = driver.find<QLabel>(QStringLiteral("pageJournal/lJournalCount"));
    QTRY_COMPARE_WITH_TIMEOUT(count->text(), QStringLiteral("Найдено: %1").arg(model->rowCount()), HangGuard);

    // Enter opens it on the document page, from the journal: no request.
    table->setFocus();
    table->setCurrentIndex(model->index(row, 0));
    QTest::keyClick(table, Qt::Key_Return);
    // There is no wait here: a document taken from the journal has to be on screen by the time the
    // key press returns. The unchanged result count then shows that no request was made for it.
    QCOMPARE(driver.currentPage(), pageDocView);
    QCOMPARE(driver.resultCount(), 0);
    const QString shown = driver.find<QTextBrowser>(QStringLiteral("pageDocView/textBrowser"))->toPlainText();
    QVERIFY2(shown.contains(valueOf(sale, 1077)), qPrintable(shown));

    // And its return, as from a fetched receipt.
    auto* makeReturn = driver.find<QPushButton>(QStringLiteral("pageDocView/pbReturn"));
    QVERIFY(makeReturn && makeReturn->isVisible());
    QVERIFY(driver.type(QStringLiteral("pageDocView/leSessionId"), QStringLiteral("RET-journal-1")));
    QVERIFY(driver.click(QStringLiteral("pageDocView/pbReturn")));
    QVERIFY(driver.waitForResults(1, HangGuard));
    // The simulator is asked what it recorded, so the test does not rest on the window's word that
    // the return was made.
    const QJsonObject returns = QJsonDocument::fromJson(sim->get(QStringLiteral("/_sim/returns"))).object();
    QCOMPARE(returns.value(QStringLiteral("count")).toInt(), 1);
    // The return receipt the server made is in the journal too.
    JournalStore store;
    // The test opens a store of its own beside the window's, so it sees what was really written to
    // the journal and not what the page holds in memory.
    QVERIFY(store.open());
    const int made = driver.results().first().map.value(QStringLiteral("data")).toMap().value(QStringLiteral("docNumber")).toInt();
    // The history ends at 900, so a document made during the test must have a higher number. Its
    // sign is 2, where the sale looked up above had 1.
    QVERIFY(made > Documents);
    QVERIFY(store.contains(sim->serial(), made));
    QCOMPARE(JournalRecord::fromDocument(store.document(sim->serial(), made)).sign, 2);
}

void tst_JournalPage::qrLineOpensStoredOrFetchesMissing()
{
    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(openJournal(window, driver));
    // Only the last hundred documents in the journal.
    QVERIFY(downloadJournal(driver, Documents - 99));
    JournalStore store;
    QVERIFY(store.open());
    QCOMPARE(store.count(), 100);

    // A stored receipt's QR text pasted: its document opens, without a request.
    int stored = Documents - 10;
    // Not every document carries a QR text in tag 1196, so the search goes down from 890 until one
    // does. It has to find one before it leaves the downloaded range, which begins at 801.
    while (valueOf(store.document(sim->serial(), stored), 1196).isEmpty())
        --stored;
    const QString storedQr = valueOf(store.document(sim->serial(), stored), 1196);
    QVERIFY(driver.type(QStringLiteral("pageJournal/leJournalFind"), storedQr));
    QTest::keyClick(driver.widget(QStringLiteral("pageJournal/leJournalFind")), Qt::Key_Return);
    QCOMPARE(driver.currentPage(), pageDocView);
    QCOMPARE(driver.resultCount(), 0);
    QVERIFY(driver.find<QTextBrowser>(QStringLiteral("pageDocView/textBrowser"))
                ->toPlainText()
                .contains(valueOf(store.document(sim->serial(), stored), 1077)));

    // One the journal lacks: fetched from the register in the form, then kept.
    int missing = 300;
    QString missingQr;
    // The step runs once more after the document is found. If 300 has a QR text, missing is
    // already 301 when the loop ends, and the decrement below brings it back to 300.
    for (; missingQr.isEmpty(); ++missing)
        missingQr = valueOf(documentOf(missing), 1196);
    --missing;
    // Guards the case itself: if the document were already in the journal, the steps below would
    // only repeat the stored case. Fetching it through documentOf() does not put it there.
    QVERIFY(!store.contains(sim->serial(), missing));
    pressF7(window);
    QTRY_COMPARE_WITH_TIMEOUT(driver.currentPage(), pageJournal, HangGuard);
    QVERIFY(driver.type(QStringLiteral("pageJournal/leJournalFind"), missingQr));
    QTest::keyClick(driver.widget(QStringLiteral("pageJournal/leJournalFind")), Qt::Key_Return);
    QVERIFY(driver.waitForResults(1, HangGuard));
    QCOMPARE(driver.currentPage(), pageDocView);
    QCOMPARE(driver.results().first().map.value(QStringLiteral("data")).toMap().value(QStringLiteral("docNumber")).toInt(),
        missing);
    QVERIFY(store.contains(sim->serial(), missing));

    // A text that is a QR code's but not whole says what is wrong with it.
    pressF7(window);
    QTRY_COMPARE_WITH_TIMEOUT(driver.currentPage(), pageJournal, HangGuard);
    // This text has a date and a sum but none of the other values a receipt's QR code carries. The
    // page must stay where it is and show a message, not open some receipt that happens to fit.
    QVERIFY(driver.type(QStringLiteral("pageJournal/leJournalFind"), QStringLiteral("t=20261218T1204&s=930.14")));
    QTest::keyClick(driver.widget(QStringLiteral("pageJournal/leJournalFind")), Qt::Key_Return);
    QCOMPARE(driver.currentPage(), pageJournal);
    QVERIFY(!driver.find<QLabel>(QStringLiteral("pageJournal/lJournalMessage"))->text().isEmpty());
}

void tst_JournalPage::qrLineOpensOnlyItsOwnReceipt_data()
{
    // "stored" chooses between a receipt in the journal and one that must be fetched, "key" names
    // the QR value to alter, and "said" is the part of the page's message that names the mismatch.
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("said");
    QTest::newRow("stored, another fiscal sign")
        << true << QStringLiteral("fp") << QStringLiteral("ФП: в QR-коде");
    QTest::newRow("stored, another sum") << true << QStringLiteral("s") << QStringLiteral("сумма: в QR-коде");
    QTest::newRow("stored, another sign of calculation")
        << true << QStringLiteral("n") << QStringLiteral("признак расчёта: в QR-коде");
    QTest::newRow("fetched, another fiscal sign")
        << false << QStringLiteral("fp") << QStringLiteral("ФП: в QR-коде");
}

void tst_JournalPage::qrLineOpensOnlyItsOwnReceipt()
{
    QFETCH(bool, stored);
    QFETCH(QString, key);
    QFETCH(QString, said);
    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(openJournal(window, driver));
    QVERIFY(downloadJournal(driver, Documents - 99));
    JournalStore store;
    QVERIFY(store.open());
    // A receipt's own QR text, one of its values changed: a stored receipt's, or one the journal
    // lacks (fetched from the form's register).
    int number = stored ? Documents - 10 : 300;
    QString qr;
    // The assignment inside the condition keeps the first QR text that is not empty. The search
    // goes down from 890 for a stored receipt and up from 300 for a missing one, away from the end
    // of the journal's range in both cases. The check below confirms which side it ended on.
    while (
        (qr = valueOf(stored ? store.document(sim->serial(), number) : documentOf(number), 1196)).isEmpty())
        stored ? --number : ++number;
    QCOMPARE(store.contains(sim->serial(), number), stored);
    QUrlQuery query(qr);
    const QString value = query.queryItemValue(key);
    // Each change gives a well-formed value that differs from the true one. A sum of 930.14
    // becomes 930.15. The sign of calculation stays within 1 to 4, so 1 becomes 2 and 4 wraps
    // round to 1. A fiscal sign goes up by one.
    const QString changed = key == QLatin1String("s") ? QString::number(value.toDouble() + 0.01, 'f', 2)
        : key == QLatin1String("n")                   ? QString::number(value.toInt() % 4 + 1)
                                                      : QString::number(value.toLongLong() + 1);
    // addQueryItem() appends and does not replace, so without the removal the text would hold the
    // key twice. The altered value ends up last, which means the page must read the values by key
    // and not by position.
    query.removeQueryItem(key);
    query.addQueryItem(key, changed);
    QVERIFY(driver.type(QStringLiteral("pageJournal/leJournalFind"), query.toString()));
    QTest::keyClick(driver.widget(QStringLiteral("pageJournal/leJournalFind")), Qt::Key_Return);
    // A stored receipt is compared without a request. A missing one has to be fetched first, so
    // its mismatch can be known only after the answer has come.
    if (stored)
        QCOMPARE(driver.resultCount(), 0);
    else
        QVERIFY(driver.waitForResults(1, HangGuard));
    // Nothing opens, so nothing is offered for a return; the page says which value does not match.
    QCOMPARE(driver.currentPage(), pageJournal);
    const QString text = driver.find<QLabel>(QStringLiteral("pageJournal/lJournalMessage"))->text();
    QVERIFY2(text.contains(said) && text.contains(QStringLiteral("не открыт")), qPrintable(text));
}

void tst_JournalPage::summariesReckonedOffTheWindowsThread()
{
    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(openJournal(window, driver));
    QVERIFY(downloadJournal(driver, Documents - 299));
    JournalStore store;
    QVERIFY(store.open());
    // The expected summaries are built here directly from the same stored documents, with a
    // default filter that leaves none out. The page's table is compared with them by its number of
    // rows.
    const ExportTable expected = ShiftSummary::exportTable(ShiftSummary::fromDocuments(store.documents({})));
    QVERIFY(expected.rows.size() > 4);

    auto* tabs = driver.find<QTabWidget>(QStringLiteral("pageJournal/twJournal"));
    auto* cancel = driver.find<QPushButton>(QStringLiteral("pageJournal/pbJournalSummariesCancel"));
    auto* table = driver.find<QTableWidget>(QStringLiteral("pageJournal/twJournalSummaries"));
    auto* said = driver.find<QLabel>(QStringLiteral("pageJournal/lJournalSummaries"));
    QVERIFY(tabs && cancel && table && said);
    // The tab opened: the reckoning is under way on its thread, and the window's thread is back
    // at once, showing its progress and "Отмена".
    tabs->setCurrentWidget(table->parentWidget());
    // No events are processed between opening the tab and this check, so the progress and the
    // button must be shown by the tab change itself. The button's disappearance is then the sign
    // that the reckoning has ended, whether completed or stopped.
    QVERIFY(cancel->isVisible());
    QVERIFY(driver.find<QProgressBar>(QStringLiteral("pageJournal/prJournalSummaries"))->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!cancel->isVisible(), HangGuard);
    QCOMPARE(table->rowCount(), expected.rows.size());
    QVERIFY(!said->isVisible());

    // Opened again and stopped at once: it keeps its word whichever came first, the stop or the
    // end: no summaries and "отменён", or all of them.
    tabs->setCurrentIndex(0);
    tabs->setCurrentWidget(table->parentWidget());
    QVERIFY(cancel->isVisible());
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!cancel->isVisible(), HangGuard);
    if (said->isVisible()) {
        QCOMPARE(said->text(), QStringLiteral("Подсчёт итогов смен отменён."));
        QCOMPARE(table->rowCount(), 0);
    } else {
        QCOMPARE(table->rowCount(), expected.rows.size());
    }
}

void tst_JournalPage::salesChartsAgreeWithSummaries()
{
    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(openJournal(window, driver));
    QVERIFY(downloadJournal(driver, Documents - 299));
    JournalStore store;
    QVERIFY(store.open());
    // The totals are in kopecks and are added up from the shift summaries. The charts are then
    // checked against figures reached by another path through the code.
    qint64 sales = 0;
    qint64 salesCount = 0;
    qint64 returns = 0;
    for (const ShiftSummary& s : ShiftSummary::fromDocuments(store.documents({}))) {
        sales += s.counted[ShiftSummary::Sale].total;
        salesCount += s.counted[ShiftSummary::Sale].count;
        returns += s.counted[ShiftSummary::SaleReturn].total;
    }
    // Zeros would agree with a chart that draws nothing, so there must be sales and returns for
    // the comparisons below to mean something.
    QVERIFY(sales > 0 && salesCount > 100 && returns > 0);

    auto* tabs = driver.find<QTabWidget>(QStringLiteral("pageJournal/twJournal"));
    auto* tab = window.findChild<SalesChartsTab*>();
    QVERIFY(tabs && tab);
    auto* cancel = driver.find<QPushButton>(QStringLiteral("pageJournal/pbJournalSalesCancel"));
    tabs->setCurrentWidget(tab);
    QVERIFY(cancel->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!cancel->isVisible(), HangGuard);
    QCOMPARE(tab->figures().sales(), sales);
    QCOMPARE(tab->figures().salesCount(), salesCount);
    QCOMPARE(tab->figures().returns(), returns);

    // What each chart draws adds up to the same figures.
    auto* which = driver.find<QComboBox>(QStringLiteral("pageJournal/cbJournalChart"));
    // Adds up the bars of the first set in each bar series; series of other kinds are passed over.
    // The sum is multiplied by 100 and rounded, so a drawn 930.14 roubles gives 93014 kopecks
    // without a floating-point remainder.
    const auto drawn = [tab] {
        double sum = 0;
        for (QtCharts::QAbstractSeries* series : tab->chartView()->chart()->series()) {
            if (auto* bars = qobject_cast<QtCharts::QBarSeries*>(series)) {
                for (int i = 0; i < bars->barSets().first()->count(); ++i)
                    sum += bars->barSets().first()->at(i);
            }
        }
        return qRound64(sum * 100);
    };
    which->setCurrentIndex(which->findData(int(SalesChartsTab::Takings)));
    QCOMPARE(drawn(), sales - returns);
    which->setCurrentIndex(which->findData(int(SalesChartsTab::Sales)));
    // This chart draws a number of receipts, not roubles, but the lambda multiplies by 100 all the
    // same. 120 sales come back as 12000, hence the factor on the expected side.
    QCOMPARE(drawn(), salesCount * 100);
    which->setCurrentIndex(which->findData(int(SalesChartsTab::Returns)));
    QCOMPARE(drawn(), returns);

    // Saved as a PNG of what is on screen, and copied.
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("возвраты.png"));
    bool answered = false;
    // The answer is arranged before the click because the dialog opens as a result of it. The flag
    // is set through the pointer, so it has to live until the dialog has been answered. The chart
    // on screen at this moment is the returns one, chosen last.
    DialogAnswer::fileOnNext(this, path, &answered);
    QVERIFY(driver.click(QStringLiteral("pageJournal/pbJournalChartSave")));
    QTRY_VERIFY_WITH_TIMEOUT(answered, HangGuard);
    const QImage saved(path);
    QVERIFY(!saved.isNull());
    QCOMPARE(saved.size(), tab->chartView()->grab().size());
    QVERIFY(driver.click(QStringLiteral("pageJournal/pbJournalChartCopy")));
    QCOMPARE(QApplication::clipboard()->image().size(), saved.size());
}

void tst_JournalPage::tableFillsDuringTheDownload()
{
    // Every answer held a while: the download takes some seconds.
    sim.stop();
    // This simulator replaces the one init() started. With 400 answers held 40 ms each, fetching
    // them one after another would take 16 seconds, which leaves time to look at the table midway.
    QVERIFY(sim.start({ QStringLiteral("--documents"), QStringLiteral("400"), QStringLiteral("--fault"),
        QStringLiteral("slow"), QStringLiteral("--slow-ms"), QStringLiteral("40") }));
    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(openJournal(window, driver));
    auto* start = driver.find<QComboBox>(QStringLiteral("pageJournal/cbJournalStart"));
    // The steps of downloadJournal() are repeated here because that helper returns only when the
    // download has ended, and this test has to look at the table before then.
    start->setCurrentIndex(start->findData(int(JournalDownloader::Start::FromNumber)));
    QVERIFY(driver.type(QStringLiteral("pageJournal/sbJournalStart"), QStringLiteral("1")));
    auto* button = driver.find<QPushButton>(QStringLiteral("pageJournal/pbJournalDownload"));
    auto* table = driver.find<QTableView>(QStringLiteral("pageJournal/tvJournal"));
    QVERIFY(driver.click(QStringLiteral("pageJournal/pbJournalDownload")));
    QVERIFY(!button->isEnabled());
    // Rows while it goes on, not only at its end.
    QTRY_VERIFY_WITH_TIMEOUT(table->model()->rowCount() > 0 || button->isEnabled(), HangGuard);
    // The wait above ends either with the first rows or with the end of the download, so an empty
    // table does not use up the whole guard time. The button tells which came first: still
    // disabled means the rows did.
    QVERIFY2(!button->isEnabled(), "the table stayed empty until the download's end");
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), HangGuard);
    QCOMPARE(table->model()->rowCount(), int(JournalModel::PageSize));
}

void tst_JournalPage::clearAsksFirst()
{
    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(openJournal(window, driver));
    QVERIFY(downloadJournal(driver, Documents - 49));
    JournalStore store;
    QVERIFY(store.open());
    QCOMPARE(store.count(sim->serial()), 50);

    // The driver's answer is set before the click, since the question is raised by it. The driver
    // keeps the boxes it has answered, so the count is 1 after this question and 2 after the next.
    driver.setAnswer(QMessageBox::No);
    QVERIFY(driver.click(QStringLiteral("pageJournal/pbJournalClear")));
    QTRY_COMPARE_WITH_TIMEOUT(driver.boxes().size(), 1, HangGuard);
    QVERIFY(driver.boxes().first().text.contains(sim->serial()));
    // "No" must be the default button, so that pressing Enter without reading does not erase the
    // journal.
    QCOMPARE(driver.boxes().first().defaultButtonText, QStringLiteral("&No"));
    QCOMPARE(store.count(sim->serial()), 50);

    driver.setAnswer(QMessageBox::Yes);
    QVERIFY(driver.click(QStringLiteral("pageJournal/pbJournalClear")));
    QTRY_COMPARE_WITH_TIMEOUT(driver.boxes().size(), 2, HangGuard);
    // Waits for the count instead of reading it once, as the removal may finish after the box has
    // closed. The count is taken for this register's serial number alone.
    QTRY_COMPARE_WITH_TIMEOUT(store.count(sim->serial()), 0, HangGuard);
    QCOMPARE(driver.find<QTableView>(QStringLiteral("pageJournal/tvJournal"))->model()->rowCount(), 0);
}

void tst_JournalPage::fetchedDocumentsAreKept()
{
    MainWidget window;
    WindowDriver driver(&window);
    // openJournal() is not used here: the form must be the only source of documents, with nothing
    // downloaded from the journal page.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(driver.fillForm(*sim));
    // A document fetched by its number from the form, and a report the form makes.
    QVERIFY(driver.type(QStringLiteral("sbDocNo"), QStringLiteral("17")));
    // Two pages have a button named pbReturn, and the prefix picks the form's one, which fetches
    // the document whose number was typed above.
    QVERIFY(driver.click(QStringLiteral("frameConfig/pbReturn")));
    QVERIFY(driver.waitForResults(1, HangGuard));
    QVERIFY(driver.click(QStringLiteral("frameConfig/pbCycleOpen")));
    QVERIFY(driver.waitForResults(2, HangGuard));
    JournalStore store;
    QVERIFY(store.open());
    // The report becomes document 901, the next after the history. The range asked for reaches
    // 910, so a document stored beyond it by mistake would show up too.
    QCOMPARE(store.storedNumbers(sim->serial(), 1, Documents + 10), (QVector<int> { 17, Documents + 1 }));
    QCOMPARE(store.document(sim->serial(), 17), documentOf(17));
    // Shown in the journal's table once it is opened.
    pressF7(window);
    QTRY_COMPARE_WITH_TIMEOUT(driver.currentPage(), pageJournal, HangGuard);
    QCOMPARE(driver.find<QTableView>(QStringLiteral("pageJournal/tvJournal"))->model()->rowCount(), 2);
}

void tst_JournalPage::exportsTheRowsShown()
{
    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(openJournal(window, driver));
    QVERIFY(downloadJournal(driver, Documents - 299));
    // Only the sales among them.
    auto* type = driver.find<QComboBox>(QStringLiteral("pageJournal/cbJournalType"));
    type->setCurrentIndex(type->findText(QStringLiteral("Приход")));
    auto* table = driver.find<QTableView>(QStringLiteral("pageJournal/tvJournal"));
    // The sales among the documents downloaded, as the simulator holds them.
    int expected = 0;
    // Goes over 601 to 900, the same three hundred documents as the download. The comparison adds
    // 1 for a sale and 0 for anything else. The bounds checked below make sure the filter has both
    // something to keep and something to leave out.
    for (int number = Documents - 299; number <= Documents; ++number) {
        const QJsonObject doc = documentOf(number);
        QVERIFY2(!doc.isEmpty(), qPrintable(QString::number(number)));
        expected += valueOf(doc, 1054) == QLatin1String("1");
    }
    QVERIFY(expected > 100 && expected < 300);

    // The save dialog answered as a user would: a CSV file's name typed, then "Save".
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("продажи.csv"));
    bool answered = false;
    DialogAnswer::fileOnNext(this, path, &answered, QStringLiteral("CSV для Excel (*.csv)"));
    QVERIFY(driver.click(QStringLiteral("pageJournal/pbJournalExport")));
    QTRY_VERIFY_WITH_TIMEOUT(answered, HangGuard);
    // Written on a thread of its own: the page says when the file is there, and the button is
    // back.
    auto* message = driver.find<QLabel>(QStringLiteral("pageJournal/lJournalMessage"));
    QTRY_VERIFY_WITH_TIMEOUT(message->text().contains(QStringLiteral("Сохранено")), HangGuard);
    QVERIFY(QFile::exists(path));
    QTRY_VERIFY_WITH_TIMEOUT(driver.find<QPushButton>(QStringLiteral("pageJournal/pbJournalExport"))->isEnabled(), HangGuard);
    // The progress dialog may be gone already or only hidden and waiting to be deleted; both are
    // accepted.
    QVERIFY(!window.findChild<QProgressDialog*>(QStringLiteral("pdJournalExport")) || !window.findChild<QProgressDialog*>(QStringLiteral("pdJournalExport"))->isVisible());
    QFile csv(path);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    // The file opens with the UTF-8 byte order mark, by which Excel recognises the encoding. Its
    // three bytes are cut off before the text is split, or they would stick to the first line.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // What the file is of, the titles, every sale (not only the rows the table had read), and
    // the totals.
    const int preamble = 4;
    // Four lines of preamble, one of titles, one for each sale and one of totals: 150 sales would
    // make 156 lines. Empty parts are skipped, so the line break at the end of the file does not
    // count as a line.
    QCOMPARE(lines.size(), preamble + 1 + expected + 1);
    QVERIFY2(lines.at(0).contains(QStringLiteral("Журнал кассы ЗН %1, РН ").arg(sim->serial())),
        qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("Период: ")), qPrintable(lines.at(1)));
    QVERIFY2(lines.at(2).startsWith(QStringLiteral("Отбор: ")), qPrintable(lines.at(2)));
    QVERIFY(lines.at(preamble).contains(QStringLiteral("Дата и время;")));
    // The column is found by its title, and its index is used for both files below. Splitting on
    // semicolons holds only while no field up to the sum contains one itself.
    const int sumColumn = lines.at(preamble).split(QLatin1Char(';')).indexOf(QStringLiteral("Сумма"));
    QVERIFY(sumColumn > 0);
    // Turns a field such as "930,14" into 93014. The field is copied first because replace()
    // changes the string it is called on. Whole kopecks make the comparison with the totals line
    // exact.
    const auto kopecks = [](const QString& field) {
        return qRound64(QString(field).replace(QLatin1Char(','), QLatin1Char('.')).toDouble() * 100);
    };
    qint64 sum = 0;
    // Starts after the titles and stops before the totals line; otherwise the total would be added
    // to itself.
    for (int i = preamble + 1; i < lines.size() - 1; ++i)
        sum += kopecks(lines.at(i).split(QLatin1Char(';')).at(sumColumn));
    QVERIFY(lines.last().startsWith(QStringLiteral("Итого;")));
    QCOMPARE(kopecks(lines.last().split(QLatin1Char(';')).at(sumColumn)), sum);
    // The shift summaries in a file of their own beside it.
    QVERIFY(QFile::exists(out.filePath(QStringLiteral("продажи — итоги смен.csv"))));
    QVERIFY(table->model()->rowCount() <= int(JournalModel::PageSize));
    QVERIFY(message->text().contains(QString::number(expected)));
    // And it says which filter it applied.
    QVERIFY2(message->text().contains(QStringLiteral("(отбор: касса ЗН %1, Приход)").arg(sim->serial())),
        qPrintable(message->text()));

    // Returns of sales go negative: a column's sum is what the shop took.
    type->setCurrentIndex(type->findText(QStringLiteral("Возврат прихода")));
    const QString returnsPath = out.filePath(QStringLiteral("возвраты.csv"));
    // The flag is still true from the first export. Left so, the wait below would pass before the
    // second dialog had been answered.
    answered = false;
    DialogAnswer::fileOnNext(this, returnsPath, &answered, QStringLiteral("CSV для Excel (*.csv)"));
    QVERIFY(driver.click(QStringLiteral("pageJournal/pbJournalExport")));
    QTRY_VERIFY_WITH_TIMEOUT(answered, HangGuard);
    QTRY_VERIFY_WITH_TIMEOUT(message->text().contains(QStringLiteral("возвраты.csv")), HangGuard);
    QFile returnsCsv(returnsPath);
    QVERIFY(returnsCsv.open(QIODevice::ReadOnly));
    const QStringList returnLines
        = QString::fromUtf8(returnsCsv.readAll().mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // More than six lines means at least seven: the preamble's four, the titles, one return and
    // the totals. Unlike the loop over the sales, the one below runs to the very last line, so the
    // total must be negative too.
    QVERIFY(returnLines.size() > preamble + 2);
    for (int i = preamble + 1; i < returnLines.size(); ++i)
        QVERIFY2(returnLines.at(i).split(QLatin1Char(';')).at(sumColumn).startsWith(QLatin1Char('-')),
            qPrintable(returnLines.at(i)));
}

void tst_JournalPage::unreadableSumIsRefused_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    // Each text fails in its own way: a letter among digits, a sum below zero, and a fraction
    // finer than a kopeck.
    QTest::newRow("letters, from") << QStringLiteral("leJournalTotalFrom") << QStringLiteral("12a");
    QTest::newRow("negative, from") << QStringLiteral("leJournalTotalFrom") << QStringLiteral("-5");
    QTest::newRow("three decimals, to") << QStringLiteral("leJournalTotalTo") << QStringLiteral("1,505");
}

void tst_JournalPage::unreadableSumIsRefused()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(openJournal(window, driver));
    QVERIFY(downloadJournal(driver, Documents - 99));
    auto* page = window.findChild<JournalPage*>();
    QVERIFY(page);
    // The filter is copied before the text goes in, to be compared afterwards. Setting the text in
    // one step matters as well: typed key by key, "12a" would pass through "1" and "12", which are
    // readable sums and could change the filter by themselves.
    const JournalFilter before = page->model()->filter();
    // Pasted whole.
    driver.find<QLineEdit>(QStringLiteral("pageJournal/") + field)->setText(text);
    // Said where the user looks, the field marked, and the table as it was.
    const QString said = driver.find<QLabel>(QStringLiteral("pageJournal/lJournalMessage"))->text();
    QVERIFY2(said.contains(QStringLiteral("«%1» не читается").arg(text)), qPrintable(said));
    QVERIFY(!driver.find<QLineEdit>(QStringLiteral("pageJournal/") + field)->styleSheet().isEmpty());
    QVERIFY(page->model()->filter() == before);
    // All hundred documents, 801 to 900, are still listed, so the unreadable sum was not taken as
    // zero or as some other bound.
    QCOMPARE(page->model()->rowCount(), 100);
    // Put right, the filter applies and the words go.
    QVERIFY(driver.type(QStringLiteral("pageJournal/") + field, QString()));
    QVERIFY(driver.find<QLabel>(QStringLiteral("pageJournal/lJournalMessage"))->text().isEmpty());
    QVERIFY(driver.find<QLineEdit>(QStringLiteral("pageJournal/") + field)->styleSheet().isEmpty());
}

void tst_JournalPage::cancelInTheExportDialogKeepsItsWord_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("filter");
    QTest::newRow("csv") << QStringLiteral("журнал.csv") << QStringLiteral("CSV для Excel (*.csv)");
    QTest::newRow("xlsx") << QStringLiteral("журнал.xlsx") << QStringLiteral("Книга Excel (*.xlsx)");
}

// "Отмена" pressed in the export's progress dialog as soon as it is up. Whether the cancel reaches
// the export before its file is whole is the machine's to decide; what the page then says is
// not: "Сохранено" with the whole file at its path, or "отменён" with no file and no temporary
// one, and what was at the path before kept.
void tst_JournalPage::cancelInTheExportDialogKeepsItsWord()
{
    QFETCH(QString, name);
    QFETCH(QString, filter);
    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(openJournal(window, driver));
    QVERIFY(downloadJournal(driver, Documents - 299));

    QTemporaryDir out;
    const QString path = out.filePath(name);
    const QByteArray earlier("an earlier export\n");
    {
        // The inner scope closes the file, so its bytes are on disk and its handle is free before
        // the export comes to replace it.
        QFile before(path);
        QVERIFY(before.open(QIODevice::WriteOnly));
        before.write(earlier);
    }
    // The question whether to save over it is answered "Yes" by the driver, as every box.
    bool answered = false;
    DialogAnswer::fileOnNext(this, path, &answered, filter);
    QVERIFY(driver.click(QStringLiteral("pageJournal/pbJournalExport")));
    // Checked without a wait: the file dialog is raised and answered inside the click. The single
    // box counted next is the question about saving over the earlier file.
    QVERIFY(answered);
    QCOMPARE(driver.boxes().size(), 1);
    auto* progress = window.findChild<QProgressDialog*>(QStringLiteral("pdJournalExport"));
    QVERIFY(progress);
    QPushButton* cancel = nullptr;
    for (QPushButton* b : progress->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Отмена"))
            cancel = b;
    QVERIFY(cancel);
    // A progress dialog may exist for a while before it shows itself, so the button is found first
    // and clicked only once it can be seen.
    QTRY_VERIFY_WITH_TIMEOUT(cancel->isVisible(), HangGuard);
    QTest::mouseClick(cancel, Qt::LeftButton);

    auto* button = driver.find<QPushButton>(QStringLiteral("pageJournal/pbJournalExport"));
    // The export button comes back however the export ended, so it marks the moment when the
    // message and the file can be compared.
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), HangGuard);
    const QString said = driver.find<QLabel>(QStringLiteral("pageJournal/lJournalMessage"))->text();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    if (said.startsWith(QStringLiteral("Сохранено"))) {
        // The earlier text begins with neither of these signatures, so it cannot be mistaken for a
        // new export. "PK" opens a ZIP archive, which is what an .xlsx file is.
        if (name.endsWith(QStringLiteral(".csv")))
            QVERIFY(bytes.startsWith("\xEF\xBB\xBF") && bytes.contains("\r\n"));
        else
            QVERIFY(bytes.startsWith("PK")); // a whole workbook: read back typed elsewhere
    } else {
        QVERIFY2(said.startsWith(QStringLiteral("Экспорт отменён")), qPrintable(said));
        QCOMPARE(bytes, earlier);
    }
    // Nothing else in the folder: no temporary file, whichever way it went.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList { name });
    // The dialog must be destroyed in the end and not just hidden, or the window would gather one
    // with each export.
    QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<QProgressDialog*>(QStringLiteral("pdJournalExport")), HangGuard);
}

void tst_JournalPage::cancelledExportLeavesTheFileAsItWas()
{
    // A long export on its thread, cancelled while it writes: it stops, says so, and the file
    // already at the target is as it was. The work waits, after its first report of progress
    // (always passed on to the window), until the window's thread has seen it and cancelled.
    ExportTable table;
    table.columns = { { QStringLiteral("№"), ExportColumn::Integer, -1 }, { QStringLiteral("Товар"), ExportColumn::Text, -1 } };
    for (int n = 0; n < 20000; ++n)
        table.rows.append({ n, QStringLiteral("Молоко 3,2%") });
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("журнал.csv"));
    {
        QFile before(path);
        QVERIFY(before.open(QIODevice::WriteOnly));
        before.write("earlier export\n");
    }
    // Starts with no permits, so acquire() on the export's thread blocks until the window's thread
    // calls release().
    QSemaphore seen;
    // The work captures the path, the table and the semaphore by reference. They are declared
    // before the job and so are destroyed after it.
    JournalExportJob job([&](const ExportProgress& progress) {
        bool first = true;
        return CsvExport::write(path, table, [&](qint64 done, qint64 total) {
            const bool go = progress(done, total);
            // On the first report the writer stops here until the cancel has been made. The value
            // in "go" dates from before that, so progress() is asked again and its fresh answer is
            // returned, which tells the writer to stop.
            if (first) {
                first = false;
                seen.acquire();
                return progress(done, total);
            }
            return go;
        });
    });
    int reports = 0;
    std::optional<ExportOutcome> outcome;
    // With this object as the context, both lambdas run in its thread even when the job emits from
    // another, so outcome and reports need no lock. They are connected before start() so that no
    // signal is missed.
    connect(&job, &JournalExportJob::finished, this, [&](ExportOutcome o) { outcome = o; });
    connect(&job, &JournalExportJob::progressChanged, this, [&](qint64, qint64) {
        if (++reports == 1) {
            // The order matters: released first, the writer could ask again before the cancel was
            // made and carry on. Only the first report releases, matching the single acquire.
            job.cancel();
            seen.release();
        }
    });
    job.start();
    QVERIFY(job.isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), HangGuard);
    QCOMPARE(int(outcome->status), int(ExportOutcome::Cancelled));
    QVERIFY(!job.isRunning());
    QFile after(path);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), QByteArray("earlier export\n"));
}

void tst_JournalPage::damagedJournalIsSaidAndSetAside()
{
    // Whatever is in the file is kept; the user is told where, and the journal starts anew.
    const QString file = JournalStore::defaultFileName();
    // The folder may not exist yet, and opening a file for writing does not create it.
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    {
        QFile damaged(file);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        // 2100 bytes of plain text, longer than the header of an SQLite file and not starting like
        // one. They are written before the window is built, so the page meets the damage when it
        // first opens the journal.
        damaged.write(QByteArray("not a journal at all\n").repeated(100));
    }
    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(openJournal(window, driver));
    const QString said = driver.find<QLabel>(QStringLiteral("pageJournal/lJournalMessage"))->text();
    QVERIFY2(said.contains(QStringLiteral("начат новый журнал")), qPrintable(said));
    const QStringList aside = QDir(QFileInfo(file).path()).entryList({ QStringLiteral("journal.sqlite.damaged-*") });
    // One file exactly: the damaged journal is set aside once, and opening the new one must not
    // set anything aside again. The message must name this very file so that the user can find it.
    QCOMPARE(aside.size(), 1);
    QVERIFY(said.contains(aside.first()));
    // And the new one takes documents.
    QVERIFY(downloadJournal(driver, Documents - 9));
    JournalStore store;
    QVERIFY(store.open());
    // Documents 891 to 900 make ten. The exact count also shows that nothing from the damaged file
    // was carried over.
    QCOMPARE(store.count(), 10);
}

// Creates the QApplication that widgets need and runs the slots. The generated moc file is
// included below because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_MAIN(tst_JournalPage)
#include "tst_journalpage.moc"
