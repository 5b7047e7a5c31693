/*
 * Shows a journal's documents in a table, with tabs for shift summaries and sales, and ties the
 * finders, the download and the export to it. A changed field leads through applyFilter() to the
 * model and then to updateCount(); the export and the tabs take their filter from the model, not
 * from the fields. Enter on a QR text goes through findLineEntered() instead, which opens the
 * matching document or asks for it with fetchDocument(). All of it reads through store, which
 * useChainJournal() switches between this computer's journal and the chain's. The model and the
 * timers must exist before build() and the first applyFilter().
 */
#include "journalpage.h"

#include "directioncontrols.h"
#include "journal.h"
#include "journaldownloadbar.h"
#include "journalexporter.h"
#include "journalfindbar.h"
#include "journalmodel.h"
#include "pvconfig.h"
#ifdef PARVELIN_CHAIN_JOURNAL
#include "chainjournal.h"
#endif
#include "receiptqr.h"
#include "saleschartstab.h"
#include "shiftsummariestab.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QSignalBlocker>
#include <QTimer>

namespace {

// Enter on the table opens the current row; the view keeps every other key.
class EnterOpens : public QObject {
public:
    // The view is the parent, so the filter lives as long as the table and nobody has to keep a
    // pointer to it.
    EnterOpens(QTableView* view, std::function<void(const QModelIndex&)> open)
        : QObject(view)
        , view(view)
        , open(std::move(open))
    {
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == view && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Without a current row the key is not taken and goes on to the view like the others.
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && view->currentIndex().isValid()) {
                open(view->currentIndex());
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QTableView* view;
    std::function<void(const QModelIndex&)> open;
};

} // namespace

// store is the journal in use; local remembers the one given here, to return to when the chain's
// is switched off.
JournalPage::JournalPage(
    Journal* journal, JournalDownloader* loader, std::function<FsRequest()> request, QWidget* parent)
    : QWidget(parent)
    , store(journal)
    , local(journal)
    , downloader(loader)
    , formRequest(std::move(request))
{
    setObjectName(QStringLiteral("pageJournal"));
    journalModel = new JournalModel(store, this);
    fillTimer = new QTimer(this);
    fillTimer->setSingleShot(true);
    // A single shot that progressChanged starts only while it is idle, so a stream of progress
    // signals rereads the table about once a second and does not keep putting it off.
    fillTimer->setInterval(1000);
    connect(fillTimer, &QTimer::timeout, this, [this] {
        // Checked again as the timer fires: within that second the download may have ended, which
        // onDownloadFinished() handles, or the first page may have filled.
        if (downloader->isRunning() && journalModel->rowCount() < JournalModel::PageSize) {
            journalModel->reload();
            updateCount();
        }
    });
    countTimer = new QTimer(this);
    countTimer->setSingleShot(true);
    // Unlike fillTimer this one is restarted by each updateCount(), so the count is made only
    // after 300 ms without another call.
    countTimer->setInterval(300);
    connect(countTimer, &QTimer::timeout, this, [this] {
        const int count = journalModel->matchCount();
        // A negative count means that there is no number to show, so a dash appears instead of a
        // misleading 0.
        findBar->setCountText(count < 0 ? tr("Найдено: —") : tr("Найдено: %1").arg(count));
    });
    // A read that failed is said: what the table shows is then not all there is. A file found
    // damaged went aside, and the page now reads the new one.
    connect(journalModel, &JournalModel::readFailed, this, [this](const QString& error) {
        showMessage(error);
        if (!store->notice().isEmpty())
            fillRegisters();
    });
    build();
    fillRegisters();
    // Called outright, because setRegisters() blocks the combo's signals and nothing else would
    // start the first read.
    applyFilter();
    // Comes after applyFilter(), which may clear the message line and would take the journal's
    // notice with it.
    if (!store->notice().isEmpty())
        showMessage(store->notice());
    else if (!store->isOpen())
        showMessage(store->lastError());
}

// Defined here, where Journal's definition is included: the owning pointer chain needs it to
// delete its journal.
JournalPage::~JournalPage() = default;

void JournalPage::build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    downloadBar = new JournalDownloadBar(store, downloader, formRequest, this);
    layout->addWidget(downloadBar);
    findBar = new JournalFindBar(this);
    layout->addWidget(findBar);
    // The chooser leaves the find bar's row for the download bar's, but its choice still comes
    // through findBar.
    downloadBar->addLeading(findBar->registerChooser());
    exporter = new JournalExporter(store, this);
    pbJournalExport = new QPushButton(tr("Экспорт…"), this);
    pbJournalExport->setObjectName(QStringLiteral("pbJournalExport"));
    pbJournalExport->setToolTip(tr("Показанные документы и итоги смен в файл Excel (XLSX) или CSV"));
    findBar->addToFindRow(pbJournalExport);
    cbJournalChain = new QCheckBox(tr("Журнал сети"), this);
    cbJournalChain->setObjectName(QStringLiteral("cbJournalChain"));
    cbJournalChain->setToolTip(
        tr("Документы всех касс сети из её базы ([JOURNAL] database=), только для чтения"));
    // Only the database setting decides whether the box is seen. A build without
    // PARVELIN_CHAIN_JOURNAL shows it as well, and ticking it there says that this build cannot
    // open the chain's journal.
    cbJournalChain->setVisible(!PvConfig().chainJournal().database.isEmpty());
    findBar->addToFindRow(cbJournalChain);
    connect(cbJournalChain, &QCheckBox::toggled, this, &JournalPage::useChainJournal);

    lJournalMessage = new QLabel(this);
    lJournalMessage->setObjectName(QStringLiteral("lJournalMessage"));
    lJournalMessage->setWordWrap(true);
    lJournalMessage->setTextFormat(Qt::PlainText); // a server's or a file's words among them
    lJournalMessage->hide();
    layout->addWidget(lJournalMessage);

    twJournal = new QTabWidget(this);
    twJournal->setObjectName(QStringLiteral("twJournal"));
    tvJournal = new QTableView(twJournal);
    tvJournal->setObjectName(QStringLiteral("tvJournal"));
    // Set before the widths and the move below: the header has no sections to resize or move until
    // the model gives it columns.
    tvJournal->setModel(journalModel);
    tvJournal->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvJournal->setSelectionMode(QAbstractItemView::SingleSelection);
    tvJournal->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvJournal->setAlternatingRowColors(true);
    tvJournal->verticalHeader()->hide();
    tvJournal->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    tvJournal->horizontalHeader()->setStretchLastSection(true);
    // Widths from the header and a typical value, never from reading every row.
    const struct {
        int column;
        const char* sample;
    } widths[] = {
        { JournalModel::TimeColumn, "00.00.0000 00:00" },
        { JournalModel::RegisterColumn, "0000000000000000" },
        { JournalModel::NumberColumn, "0000000" },
        { JournalModel::TypeColumn, "Отчёт о закрытии смены" },
        { JournalModel::SignColumn, "Возврат прихода" },
        { JournalModel::TotalColumn, "0000000.00" },
        { JournalModel::CashColumn, "0000000.00" },
        { JournalModel::ElectronicColumn, "Безналичными" },
        { JournalModel::ShiftColumn, "Смена" },
        { JournalModel::NumberInShiftColumn, "Чек №" },
        { JournalModel::FiscalSignColumn, "0000000000" },
    };
    for (const auto& w : widths)
        tvJournal->setColumnWidth(
            w.column, fontMetrics().horizontalAdvance(QString::fromUtf8(w.sample)) + 24);
    // The item names where the eye finds them, after the sum, not past the window's right edge.
    tvJournal->setColumnWidth(JournalModel::ItemsColumn,
        fontMetrics().horizontalAdvance(QStringLiteral("Хлеб пшеничный; Молоко 3,2% 1 л")) + 24);
    // Only the visual order changes. The logical columns stay as JournalModel numbers them, so the
    // widths set above and the model's indexes still hold.
    tvJournal->horizontalHeader()->moveSection(
        tvJournal->horizontalHeader()->visualIndex(JournalModel::ItemsColumn),
        tvJournal->horizontalHeader()->visualIndex(JournalModel::TotalColumn) + 1);
    twJournal->addTab(tvJournal, tr("Документы"));
    summariesTab = new ShiftSummariesTab(store, twJournal);
    twJournal->addTab(summariesTab, tr("Итоги смен"));
    salesTab = new SalesChartsTab(store, twJournal);
    twJournal->addTab(salesTab, tr("Продажи"));
    layout->addWidget(twJournal, 1);

    // Enter and a double click both end in openRow(), so a document opens the same way by keyboard
    // and by mouse.
    new EnterOpens(tvJournal, [this](const QModelIndex& index) { openRow(index); });
    connect(tvJournal, &QTableView::doubleClicked, this, &JournalPage::openRow);
    connect(findBar, &JournalFindBar::filterChanged, this, &JournalPage::applyFilter);
    connect(findBar, &JournalFindBar::findEdited, this, &JournalPage::findLineEdited);
    connect(findBar, &JournalFindBar::findEntered, this, &JournalPage::findLineEntered);
    connect(downloadBar, &JournalDownloadBar::message, this, &JournalPage::showMessage);
    connect(downloadBar, &JournalDownloadBar::clearRequested, this, &JournalPage::clearJournal);
    connect(downloadBar, &JournalDownloadBar::finished, this, &JournalPage::onDownloadFinished);
    // During a download the table fills as documents come, until its first page is there.
    connect(downloader, &JournalDownloader::progressChanged, this, [this] {
        if (journalModel->rowCount() < JournalModel::PageSize && !fillTimer->isActive())
            fillTimer->start();
    });
    // The model's filter is what the table shows. The fields may say something else: after a QR
    // text the model holds its number and fiscal sign, and while a sum is unreadable it holds the
    // filter from before.
    connect(pbJournalExport, &QPushButton::clicked, this, [this] { exporter->run(journalModel->filter()); });
    connect(exporter, &JournalExporter::runningChanged, pbJournalExport,
        [this](bool running) { pbJournalExport->setEnabled(!running); });
    connect(exporter, &JournalExporter::message, this, &JournalPage::showMessage);
    connect(summariesTab, &ShiftSummariesTab::readFailed, this, &JournalPage::showMessage);
    connect(salesTab, &SalesChartsTab::readFailed, this, &JournalPage::showMessage);
    // The summaries and the sales are worked out as their tab is opened, with the filter the table
    // has at that moment, so that typing in the finders does not wait for them.
    connect(twJournal, &QTabWidget::currentChanged, this, [this](int index) {
        if (twJournal->widget(index) == summariesTab)
            summariesTab->reckon(journalModel->filter());
        else if (twJournal->widget(index) == salesTab)
            salesTab->build(journalModel->filter());
    });
}

void JournalPage::useChainJournal(bool on)
{
    // Opened into a local pointer first, so that a failure returns with store and everything that
    // reads it unchanged.
    std::unique_ptr<Journal> opened;
    QString error;
    if (on) {
#ifdef PARVELIN_CHAIN_JOURNAL
        const PvConfig::ChainJournal settings = PvConfig().chainJournal();
        opened = ChainJournal::openReadOnly(
            settings.database, settings.passwordFile, settings.passwordEnv, &error);
#else
        error = tr("эта сборка программы не открывает журнал сети.");
#endif
        if (!opened) {
            // One message, and this computer's journal stays.
            const QSignalBlocker quiet(cbJournalChain);
            // Unblocked, this would call useChainJournal(false) from within this call, and its
            // closing showMessage() with an empty text would hide the error.
            cbJournalChain->setChecked(false);
            showMessage(tr("Журнал сети не открыт: %1 Показан журнал этого компьютера.").arg(error));
            return;
        }
    }
    chain = std::move(opened);
    // With the box unticked opened is empty, so chain becomes empty and store goes back to local.
    store = chain ? chain.get() : local;
    // The model, the exporter and the two tabs are each handed the journal, so that table, file
    // and figures come from the same one.
    journalModel->setJournal(store);
    exporter->setJournal(store);
    summariesTab->setJournal(store);
    salesTab->setJournal(store);
    // The chain's is read-only: it is fed by the monitor, not downloaded or cleared from here.
    downloadBar->setEnabled(!chain);
    // The registers come before the filter: a register missing from the new journal falls back to
    // all without a signal, and applyFilter() then reads that choice.
    fillRegisters();
    applyFilter();
    showMessage(chain ? tr("Журнал сети: документы всех касс, которые видит роль базы, только для чтения.")
                      : QString());
}

void JournalPage::fillRegisters()
{
    findBar->setRegisters(store->registers());
}

void JournalPage::refresh()
{
    fillRegisters();
    journalModel->reload();
    updateCount();
}

// One line serves the finders, the download, the export and the tabs, so the latest message
// replaces the one before, and an empty text hides the line.
void JournalPage::showMessage(const QString& text)
{
    // Words from outside (a server's, a file's name) may hold a NUL, which would end the text there.
    lJournalMessage->setText(auxkit::neutralizedDirectionControls(QString(text).replace(QChar(0), QChar(0xFFFD))));
    lJournalMessage->setVisible(!text.isEmpty());
}

void JournalPage::applyFilter()
{
    const QString wrong = findBar->inputError();
    if (!wrong.isEmpty()) {
        // Remembered so that the message can be taken back once the field is readable. The model
        // keeps its filter meanwhile: with "12a" typed as a sum the table stays as it was.
        lastInputError = wrong;
        showMessage(wrong);
        return;
    }
    // Only the finders' own complaint is cleared; if a download or an export has said something
    // since, that message stays.
    if (lJournalMessage->text() == lastInputError)
        showMessage(QString());
    lastInputError.clear();
    const JournalFilter f = findBar->filter();
    // An edit that does not change the filter, such as "930" becoming "930,00", does not read the
    // table again. An empty table is read even then, as documents may have come since.
    if (f != journalModel->filter() || journalModel->rowCount() == 0)
        journalModel->setFilter(f);
    updateCount();
}

void JournalPage::updateCount()
{
    // Counted once typing pauses: the count reads the whole match, the table only its first page,
    // and a keystroke must not wait for the count of the one before.
    findBar->setCountText(tr("Найдено: …"));
    // start() on a running timer begins its interval anew, which is what holds the count back
    // during typing.
    countTimer->start();
}

void JournalPage::findLineEdited(const QString& text)
{
    if (JournalFindBar::looksLikeQr(text)) {
        // Read when Enter is pressed; meanwhile the finders stay as they were.
        QString error;
        // Parsed on each edit only for the message: it names the document Enter would open, or
        // says what is wrong with the text so far.
        const ReceiptQr qr = ReceiptQr::parse(text, &error);
        showMessage(qr.isValid()
                ? tr("QR-код чека: нажмите Enter, чтобы открыть документ ФД № %1.").arg(qr.docNumber)
                : error);
        return;
    }
    // Cleared before applyFilter(), which may put an unreadable sum's message there; in the other
    // order that message would be lost.
    showMessage(QString());
    applyFilter();
}

void JournalPage::findLineEntered(const QString& text)
{
    // An empty find line comes this way too, so Enter in it opens the first row of whatever the
    // other finders left.
    if (!JournalFindBar::looksLikeQr(text)) {
        // Enter in the line opens the first document found.
        if (journalModel->rowCount() > 0)
            openRow(journalModel->index(0, 0));
        return;
    }
    QString error;
    const ReceiptQr qr = ReceiptQr::parse(text, &error);
    if (!qr.isValid()) {
        showMessage(error);
        return;
    }
    // Kept beyond this call: if the document has to be fetched, checkFetched() compares it with
    // these values when it arrives.
    enteredQr = qr;
    // Its document by its number and fiscal sign, in whichever register's journal it is; a
    // document opens only when every value of the text is its own.
    JournalFilter f;
    f.number = static_cast<int>(qr.docNumber);
    f.fiscalSign = QString::number(qr.fiscalSign);
    journalModel->setFilter(f);
    updateCount();
    JournalFilter byNumber;
    // Looked up by number alone, without the fiscal sign the table was narrowed by: a document
    // whose sign differs from the text is still found here, and the message can then say which
    // value is wrong.
    byNumber.number = f.number;
    QStringList wrong;
    for (const Journal::Row& row : store->rows(byNumber, 100)) {
        const QJsonObject document = store->document(row.serial, row.number);
        const QStringList mismatches = qr.mismatches(document);
        if (mismatches.isEmpty()) {
            showMessage(QString());
            for (int r = 0; r < journalModel->rowCount(); ++r) {
                // The serial is compared as well as the number, since documents of several
                // registers can share a number.
                if (journalModel->serialAt(r) == row.serial && journalModel->numberAt(r) == row.number)
                    tvJournal->selectRow(r);
            }
            emit openDocument(document.toVariantMap());
            return;
        }
        // Another register's document of the same number is not this one's: only a document of
        // the text's FN tells which value is wrong.
        if (ReceiptQr::fsNumberOf(document) == qr.fsNumber && wrong.isEmpty())
            wrong = mismatches;
    }
    // The document of the text's own FN is in the journal and disagrees with the text, so it is
    // neither opened nor asked for again.
    if (!wrong.isEmpty()) {
        showMessage(qrMismatchText(wrong));
        return;
    }
    // Said before the signal goes out, so that a message shown while it is being handled is not
    // overwritten by this one.
    showMessage(
        tr("Документа ФД № %1 нет в журнале: он запрошен с кассы, указанной в форме.").arg(qr.docNumber));
    emit fetchDocument(static_cast<int>(qr.docNumber));
}

QString JournalPage::qrMismatchText(const QStringList& mismatches) const
{
    return tr("QR-код не сходится с документом ФД № %1: %2. Документ не открыт.")
        .arg(enteredQr.docNumber)
        .arg(mismatches.join(QStringLiteral("; ")));
}

QString JournalPage::checkFetched(const QVariantMap& document)
{
    // An empty return means no objection: either no QR text has been read yet, or the document
    // agrees with it. Otherwise the reason is both shown on the page and returned, so that the
    // caller can hold the document back.
    if (!enteredQr.isValid())
        return QString();
    const QStringList mismatches = enteredQr.mismatches(QJsonObject::fromVariantMap(document));
    if (mismatches.isEmpty())
        return QString();
    const QString text = qrMismatchText(mismatches);
    showMessage(text);
    return text;
}

void JournalPage::openRow(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    // The row supplies only the serial and the number; the document itself is read from the
    // journal in use at this moment.
    const QJsonObject document
        = store->document(journalModel->serialAt(index.row()), journalModel->numberAt(index.row()));
    if (document.isEmpty()) {
        // A document that could not be read and one that is not there both come back empty; the
        // journal's last error, if it has one, is preferred as the reason.
        showMessage(store->lastError().isEmpty() ? tr("Документ не найден в журнале.") : store->lastError());
        return;
    }
    emit openDocument(document.toVariantMap());
}

void JournalPage::onDownloadFinished(JournalDownloader::Result result)
{
    fillRegisters();
    // Only a choice of all registers gives way to the downloaded one; a register the user picked
    // stays. The list is refilled first because selectSerial() ignores a serial it does not hold,
    // as that of a register downloaded for the first time would be.
    if (!result.serial.isEmpty() && findBar->currentSerial().isEmpty())
        findBar->selectSerial(result.serial);
    journalModel->reload();
    updateCount();
}

void JournalPage::clearJournal()
{
    // The register is sought in three places in turn: the finder's choice, the serial in the form,
    // and the one the journal knows for the form's registration number and INN. If all three are
    // empty nothing is deleted and the user is asked to choose.
    QString serial = findBar->currentSerial();
    if (serial.isEmpty()) {
        const FsRequest req = formRequest();
        serial = req.serial().trimmed();
        if (serial.isEmpty())
            serial = store->serialFor(req.regNumber(), req.inn());
    }
    if (serial.isEmpty()) {
        showMessage(tr("Выберите кассу, журнал которой очистить."));
        return;
    }
    const int count = store->count(serial);
    auto* box = new QMessageBox(QMessageBox::Question, tr("Очистить журнал"),
        tr("Удалить из журнала все документы кассы ЗН %1 (%2)? На кассе и на сервере они останутся; их можно "
           "будет загрузить снова.")
            .arg(serial)
            .arg(count),
        QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("mbJournalClear"));
    // Enter pressed without reading leaves the documents in place.
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The serial is captured by value: the documents deleted are those of the register named in
    // the question, whatever the finder shows by the time of the answer.
    connect(box, &QMessageBox::finished, this, [this, serial](int answer) {
        if (answer != QMessageBox::Yes)
            return;
        const int removed = store->clear(serial);
        // A negative result is a failure, told in the journal's own words; otherwise the number is
        // what clear() reports, not the count given in the question.
        showMessage(removed < 0
                ? store->lastError()
                : tr("Журнал кассы ЗН %1 очищен: удалено документов: %2.").arg(serial).arg(removed));
        refresh();
    });
    // open() returns at once, so the rest happens in the lambda above when the box is answered.
    box->open();
}
