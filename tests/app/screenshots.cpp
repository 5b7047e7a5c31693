// Takes the README's pictures from the real program: a first session against the fiscal-server
// simulator, worked through the window's widgets, each screen saved as a PNG.
//
//   parvelin_screenshots [OUTPUT_FOLDER]      (default: docs/screenshots of the source tree)
#include "auxkitcore.h"
#include "datahome.h"
#include "buildstamp.h"
#include "docviewwidget.h"
#include "mainwidget.h"
#include "pvconfig.h"
#include "qttranslation.h"
#include "returndialog.h"
#include "registerpoller.h"
#include "registersmodel.h"
#include "registerspage.h"
#include "httpsaccessmanager.h"
#include "simulatorprocess.h"
#include "windowdriver.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTimer>
#include <QProcess>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QSignalSpy>
#include <QTableView>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTreeView>

#include <cstdio>

namespace {

constexpr int ReplyTimeout = 45000;

QString outputDir;
int failures = 0;

void fail(const QString& what)
{
    std::fprintf(stderr, "parvelin_screenshots: %s\n", qPrintable(what));
    ++failures;
}

void save(const QImage& image, const QString& name)
{
    const QString path = QDir(outputDir).filePath(name);
    if (!image.save(path, "PNG", 9))
        fail(QStringLiteral("cannot write %1").arg(path));
    else
        std::printf("%s (%dx%d)\n", qPrintable(path), image.width(), image.height());
}

void save(QWidget& window, const QString& name)
{
    // What was just typed may still have its new layout queued: shown as the user sees it.
    // A layout pass can queue the next one (a scroll area's width, then the fields in it).
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    save(window.grab().toImage(), name);
}

// The window as a user sees it while a box is up: the box over the middle of the window. Without
// a window manager nobody draws the box's frame, so a plain title bar with its title stands in.
QImage composed(QWidget& window, QWidget& box)
{
    QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage boxShot = box.grab().toImage();
    const int titleHeight = box.fontMetrics().height() + 10;
    const QSize whole(boxShot.width(), boxShot.height() + titleHeight);
    const QPoint at((shot.width() - whole.width()) / 2, (shot.height() - whole.height()) / 2);
    QPainter painter(&shot);
    painter.fillRect(QRect(at + QPoint(5, 5), whole), QColor(0, 0, 0, 50));
    const QRect title(at, QSize(whole.width(), titleHeight));
    painter.fillRect(title, QColor(70, 80, 95));
    painter.setPen(Qt::white);
    QFont bold = box.font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.drawText(title.adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, box.windowTitle());
    painter.drawImage(at + QPoint(0, titleHeight), boxShot);
    painter.setPen(QColor(70, 80, 95));
    painter.drawRect(QRect(at, whole - QSize(1, 1)));
    return shot;
}

bool press(WindowDriver& driver, const QString& button)
{
    const int n = driver.resultCount() + 1;
    if (!driver.click(button)) {
        fail(QStringLiteral("no button %1 to press").arg(button));
        return false;
    }
    if (!driver.waitForResults(n, ReplyTimeout)) {
        fail(QStringLiteral("no answer after %1").arg(button));
        return false;
    }
    return true;
}

void expectPage(const WindowDriver& driver, const QString& page)
{
    if (driver.currentPage() != page)
        fail(QStringLiteral("expected the page %1, the window shows %2").arg(page, driver.currentPage()));
}

// Scrolls the document so that its QR code stands in the lower part of the page.
void scrollToQrCode(QTextBrowser* browser)
{
    QTextCursor cursor;
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isImageFormat()) {
                cursor = QTextCursor(browser->document());
                cursor.setPosition(it.fragment().position());
            }
        }
    }
    if (cursor.isNull())
        return;
    const int y = browser->cursorRect(cursor).top() + browser->verticalScrollBar()->value();
    const int target = y - browser->viewport()->height() + 230;
    browser->verticalScrollBar()->setValue(qMax(0, target));
}

// The receipt saved as PDF on A4, its first page rendered as poppler's pdftoppm renders it.
void savePdfPage(DocViewWidget& page, const QString& name)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("receipt.pdf"));
    if (!page.saveAsPdf(pdf)) {
        fail(QStringLiteral("the receipt was not saved as PDF"));
        return;
    }
    std::printf("%s: %lld bytes\n", qPrintable(page.proposedPdfPath().section(QLatin1Char('/'), -1)),
        QFileInfo(pdf).size());
    QProcess pdftoppm;
    pdftoppm.start(QStringLiteral("pdftoppm"),
        { QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"), QStringLiteral("-f"),
            QStringLiteral("1"), QStringLiteral("-singlefile"), pdf, dir.filePath(QStringLiteral("page")) });
    if (!pdftoppm.waitForFinished(30000) || pdftoppm.exitCode() != 0) {
        fail(QStringLiteral("pdftoppm did not render the PDF (poppler-utils installed?)"));
        return;
    }
    save(QImage(dir.filePath(QStringLiteral("page.png"))), name);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("parvelin"));
    auxkit::AppVersionManager::addVersion(QStringLiteral("parvelin"),
        auxkit::AppVersion(
            QStringLiteral("0.0.1"), buildStamp(QLatin1String(__DATE__), QLatin1String(__TIME__))));

    // As the program does: Qt's own texts (buttons, network errors) in Russian.
    installQtTranslation(&app);

    outputDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(PARVELIN_SCREENSHOT_DIR);
    if (!QDir().mkpath(outputDir)) {
        fail(QStringLiteral("cannot create %1").arg(outputDir));
        return 1;
    }

    // A clean workplace: nothing saved yet.
    QTemporaryDir settingsDir;
    PvConfig::setDefaultFileName(settingsDir.filePath(QStringLiteral(".config/pv.conf")));
    // And an empty journal: nothing returned yet.
    useDataHome(settingsDir.filePath(QStringLiteral("data")));

    // The simulator's usual port, as the README shows it; any free one when that is taken.
    SimulatorProcess sim;
    if (!sim.start({ QStringLiteral("--port"), QStringLiteral("8180") }) && !sim.start()) {
        fail(QStringLiteral("the simulator did not start"));
        return 1;
    }

    MainWidget window;
    // Somewhat larger than the smallest size, so that a receipt's columns need not wrap.
    window.resize(1280, 720);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        fail(QStringLiteral("the window was not shown"));
        return 1;
    }
    WindowDriver driver(&window);

    if (!driver.fillForm(sim))
        fail(QStringLiteral("the form did not take the values"));
    driver.type(QStringLiteral("sbDocNo"), QStringLiteral("5"));
    save(window, QStringLiteral("01-form.png"));

    // The status, with the root and one group opened.
    if (press(driver, QStringLiteral("pbStatus"))) {
        expectPage(driver, QStringLiteral("pageStatus"));
        auto* tree = driver.find<QTreeView>(QStringLiteral("pageStatus/treeView"));
        const QModelIndex root = tree->model()->index(0, 0);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(root).center());
        QTest::keyClick(tree, Qt::Key_Right);
        for (int r = 0; r < tree->model()->rowCount(root); ++r) {
            const QModelIndex child = tree->model()->index(r, 0, root);
            if (tree->model()->hasChildren(child)) {
                tree->expand(child);
                break;
            }
        }
        tree->clearSelection();
        save(window, QStringLiteral("02-status.png"));

        // The filter line: every row about a date, with the groups it sits in.
        if (auto* filter = driver.find<QLineEdit>(QStringLiteral("pageStatus/leFilter"))) {
            filter->setFocus();
            for (const QChar c : QStringLiteral("дата"))
                QTest::sendKeyEvent(QTest::Click, filter, Qt::Key_unknown, QString(c), Qt::NoModifier);
            save(window, QStringLiteral("02-status-filter.png"));
            filter->clear();
        } else {
            fail(QStringLiteral("no filter line on the status page"));
        }
    }

    // A request on its way: the busy line under the form, with its cancel button.
    if (sim.setFault(QStringLiteral("slow")) && driver.click(QStringLiteral("pbStatus"))) {
        QTest::qWait(300);
        save(window, QStringLiteral("07-busy.png"));
        const int n = driver.resultCount() + 1;
        if (!driver.click(QStringLiteral("pbCancel")) || !driver.waitForResults(n, ReplyTimeout))
            fail(QStringLiteral("the request was not cancelled"));
        sim.setFault(QStringLiteral("none"));
    } else {
        fail(QStringLiteral("no slow request"));
    }

    if (press(driver, QStringLiteral("pbCycleOpen"))) {
        expectPage(driver, QStringLiteral("pageDocView"));
        save(window, QStringLiteral("03-open-shift.png"));
    }

    auto* browser = driver.find<QTextBrowser>(QStringLiteral("pageDocView/textBrowser"));
    if (press(driver, QStringLiteral("frameConfig/pbReturn"))) {
        expectPage(driver, QStringLiteral("pageDocView"));
        scrollToQrCode(browser);
        save(window, QStringLiteral("04-receipt.png"));
        savePdfPage(
            *driver.find<DocViewWidget>(QStringLiteral("pageDocView")), QStringLiteral("04-receipt-pdf.png"));
    }

    // The return dialog for a receipt paid partly in cash: 0.2 kg of the cheese and one bottle
    // of water come back.
    driver.setLeaveReturnDialog(true);
    driver.type(QStringLiteral("sbDocNo"), QStringLiteral("11"));
    if (press(driver, QStringLiteral("frameConfig/pbReturn"))
        && driver.click(QStringLiteral("pageDocView/pbReturn"))) {
        ReturnDialog* dialog = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                return (dialog = window.findChild<ReturnDialog*>(QStringLiteral("ReturnDialog"))) != nullptr;
            },
            ReplyTimeout);
        if (dialog) {
            auto* table = dialog->findChild<QTableView*>(QStringLiteral("tvReturnItems"));
            QTest::mouseClick(
                dialog->findChild<QPushButton*>(QStringLiteral("pbReturnNone")), Qt::LeftButton);
            for (const auto& [row, text] : { std::pair<int, QString> { 0, QStringLiteral("0.2") },
                     std::pair<int, QString> { 1, QStringLiteral("1") } }) {
                table->setCurrentIndex(table->model()->index(row, ReturnDialog::ReturnColumn));
                table->setFocus();
                QTest::keyClick(table->viewport(), Qt::Key_F2);
                if (auto* editor = table->findChild<QSpinBox*>(QStringLiteral("sbReturnQuantity"))) {
                    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
                    QTest::keyClicks(editor, text);
                    QPointer<QSpinBox> typed = editor;
                    QTest::keyClick(editor, Qt::Key_Return);
                    (void)QTest::qWaitFor([&] { return !typed || !typed->isVisible(); }, ReplyTimeout);
                }
            }
            table->setCurrentIndex(table->model()->index(0, ReturnDialog::ReturnColumn));
            save(*dialog, QStringLiteral("14-return-dialog.png"));
            const int n = driver.resultCount() + 1;
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbReturnOk")), Qt::LeftButton);
            if (driver.waitForResults(n, ReplyTimeout)) {
                expectPage(driver, QStringLiteral("pageDocView"));
                save(window, QStringLiteral("05-return.png"));
            } else {
                fail(QStringLiteral("no answer after the return"));
            }
        } else {
            fail(QStringLiteral("no return dialog"));
        }
    }
    driver.setLeaveReturnDialog(false);

    // The question before closing the fiscal storage, answered "Нет".
    driver.setBoxHook(
        [&window](QMessageBox* box) { save(composed(window, *box), QStringLiteral("08-close-fs.png")); });
    driver.setAnswer(QMessageBox::No);
    const int asked = driver.boxes().size();
    if (driver.click(QStringLiteral("pbCloseFs")))
        (void)QTest::qWaitFor(
            [&] { return driver.boxes().size() > asked && !driver.boxIsUp(); }, ReplyTimeout);
    if (driver.boxes().size() != asked + 1)
        fail(QStringLiteral("no question before closing the fiscal storage"));
    driver.setAnswer(QMessageBox::Yes);

    // A mistyped serial number: the server knows no such register.
    driver.setBoxHook(
        [&window](QMessageBox* box) { save(composed(window, *box), QStringLiteral("06-error.png")); });
    driver.type(QStringLiteral("leSerial"), sim.serial().left(sim.serial().size() - 1) + QStringLiteral("9"));
    press(driver, QStringLiteral("pbStatus"));
    int warnings = 0;
    for (const WindowDriver::Box& box : driver.boxes())
        warnings += box.icon == QMessageBox::Warning;
    if (warnings != 1)
        fail(QStringLiteral("expected one warning box, saw %1").arg(warnings));

    // A shop's registers: a simulated fleet of 12 on another port, each asked for its status once
    // in the form, then all of them on the registers page.
    driver.setBoxHook({});
    SimulatorProcess fleet;
    const QStringList fleetArgs { QStringLiteral("--registers"), QStringLiteral("12"),
        QStringLiteral("--password"), sim.password() };
    if (fleet.start(QStringList { QStringLiteral("--port"), QStringLiteral("8181") } + fleetArgs)
        || fleet.start(fleetArgs)) {
        const int boxesBefore = driver.boxes().size();
        driver.type(QStringLiteral("cbPort"), QString::number(fleet.port()));
        QString shiftOpen;
        for (int i = 1; i <= 12; ++i) {
            const QStringList fields
                = fleet.value(QStringLiteral("register.%1").arg(i)).split(QLatin1Char(' '));
            if (fields.value(3) == QLatin1String("shift-open-30h"))
                shiftOpen = fields.value(0);
            driver.type(QStringLiteral("leSerial"), fields.value(0));
            press(driver, QStringLiteral("pbStatus"));
        }
        if (driver.boxes().size() != boxesBefore)
            fail(QStringLiteral("a status of the fleet failed"));
        auto* page = driver.find<RegistersPage>(QStringLiteral("pageRegisters"));
        // Wider, as a shop's screen is: the page's columns side by side.
        window.resize(1600, 760);
        driver.click(QStringLiteral("pbRegisters"));
        expectPage(driver, QStringLiteral("pageRegisters"));
        QSignalSpy finished(page->poller(), &RegisterPoller::roundFinished);
        if (!driver.click(QStringLiteral("pbRefreshAll")) || !finished.wait(ReplyTimeout))
            fail(QStringLiteral("the round of polls did not end"));
        // The search for the opening of the shift left open, after its poll.
        (void)QTest::qWaitFor([&] { return page->poller()->inFlight() == 0; }, ReplyTimeout);
        QTest::qWait(300);
        // The columns as the page fits them itself.
        auto* table = driver.find<QTableView>(QStringLiteral("tvRegisters"));
        table->clearSelection();
        save(window, QStringLiteral("09-registers.png"));

        // The register whose shift is open 30 h, opened from its row: the form and the status page.
        for (int r = 0; r < table->model()->rowCount(); ++r) {
            if (table->model()->index(r, 0).data(RegistersModel::KeyRole).toString().endsWith(shiftOpen)) {
                table->setCurrentIndex(table->model()->index(r, RegistersModel::Name));
                QTest::keyClick(table, Qt::Key_Return);
            }
        }
        expectPage(driver, QStringLiteral("pageStatus"));
        save(window, QStringLiteral("10-status-warnings.png"));

        // The same shop as a list, each register named: pasted into "Добавить кассы…".
        QString list = QStringLiteral("# host;port;scheme;cashier;serial-or-regnumber;name\n");
        for (int i = 1; i <= 12; ++i)
            list += QStringLiteral("%1;%2;HTTP;%3;%4;Касса %5\n")
                        .arg(fleet.host())
                        .arg(fleet.port())
                        .arg(fleet.cashier(),
                            fleet.value(QStringLiteral("register.%1").arg(i)).section(QLatin1Char(' '), 0, 0))
                        .arg(i);
        driver.click(QStringLiteral("pbRegisters"));
        bool added = false;
        QTimer::singleShot(0, [&] {
            (void)QTest::qWaitFor(
                [] { return qobject_cast<QDialog*>(QApplication::activeModalWidget()); }, ReplyTimeout);
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != QLatin1String("RegistersImportDialog"))
                return;
            dialog->findChild<QPlainTextEdit*>(QStringLiteral("teRegistersImport"))->setPlainText(list);
            QCoreApplication::processEvents();
            save(composed(window, *dialog), QStringLiteral("15-registers-add.png"));
            dialog->findChild<QPushButton*>(QStringLiteral("pbRegistersImportOk"))->click();
            added = !dialog->isVisible();
        });
        QSignalSpy listIn(page, &RegistersPage::registersAdded);
        driver.click(QStringLiteral("pbRegistersAdd"));
        if (!QTest::qWaitFor([&] { return added; }, ReplyTimeout)
            || (listIn.isEmpty() && !listIn.wait(ReplyTimeout)))
            fail(QStringLiteral("the list was not added"));

        // The morning's opening, then the evening's close of every shift: the question, and each
        // row's result with the summary above the table.
        QSignalSpy ran(page, &RegistersPage::runFinished);
        driver.click(QStringLiteral("pbRegistersOpenShifts"));
        if (!ran.wait(ReplyTimeout))
            fail(QStringLiteral("the shifts were not opened"));
        driver.setBoxHook([&window](QMessageBox* box) {
            save(composed(window, *box), QStringLiteral("16-registers-close.png"));
        });
        table->clearSelection();
        driver.click(QStringLiteral("pbRegistersCloseShifts"));
        if (!ran.wait(ReplyTimeout))
            fail(QStringLiteral("the shifts were not closed"));
        driver.setBoxHook({});
        // The round the run's end starts, so that the rows say what the registers now say.
        (void)QTest::qWaitFor([&] { return !page->poller()->isPolling(); }, ReplyTimeout);
        QTest::qWait(300);
        table->clearSelection();
        table->scrollToTop();
        save(window, QStringLiteral("17-registers-closed.png"));
    } else {
        fail(QStringLiteral("the simulated fleet did not start"));
    }

    return failures == 0 ? 0 : 1;
}
