#pragma once

#include "journaldownloader.h"
#include "journalfilter.h"
#include "receiptqr.h"

#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>

class Journal;
class JournalDownloadBar;
class JournalExporter;
class JournalFindBar;
class JournalModel;
class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;
class QTabWidget;
class QTimer;
class SalesChartsTab;
class ShiftSummariesTab;

// The journal page ("Журнал"): the kept documents in a table (tvJournal) over the store, for one
// register or all, the download bar above, the finders (JournalFindBar) under it, the export
// (JournalExporter) and the shift summaries' tab (ShiftSummariesTab); the page wires them and
// reads the QR line. A row opened (Enter, double click) gives its document as the server sent it,
// from the store.
class JournalPage : public QWidget {
    Q_OBJECT
public:
    // |formRequest| gives the register the form names now (its server, cashier and register).
    JournalPage(Journal* journal, JournalDownloader* downloader, std::function<FsRequest()> formRequest,
        QWidget* parent = nullptr);
    ~JournalPage() override;

    QTableView* table() const { return tvJournal; }
    JournalModel* model() const { return journalModel; }
    // Reads the registers and the first rows again (after documents came in from elsewhere).
    void refresh();
    // The store's notice (a damaged file put aside) or failure, shown above the table.
    void showMessage(const QString& text);
    // A document fetched for the QR text entered last (fetchDocument()): what of the text it does
    // not match, said on the page too; empty when it is the receipt the text names.
    QString checkFetched(const QVariantMap& document);

signals:
    // A document to show on the document page: as the server sent it.
    void openDocument(QVariantMap document);
    // A document the journal does not have, named by a QR text: to be fetched by its number from
    // the register in the form.
    void fetchDocument(int number);

private slots:
    void applyFilter();
    void findLineEdited(const QString& text);
    void findLineEntered(const QString& text);
    void openRow(const QModelIndex& index);
    void onDownloadFinished(JournalDownloader::Result result);
    void clearJournal();
    // "Журнал сети": the chain's journal read-only in place of this computer's, or back.
    void useChainJournal(bool on);

private:
    void build();
    void fillRegisters();
    void updateCount();
    QString qrMismatchText(const QStringList& mismatches) const;

    Journal* store;
    // This computer's journal, and the chain's while it is shown.
    Journal* local;
    std::unique_ptr<Journal> chain;
    JournalDownloader* downloader;
    std::function<FsRequest()> formRequest;
    JournalModel* journalModel = nullptr;

    JournalDownloadBar* downloadBar = nullptr;
    JournalFindBar* findBar = nullptr;
    JournalExporter* exporter = nullptr;
    QPushButton* pbJournalExport = nullptr;
    QCheckBox* cbJournalChain = nullptr;
    QLabel* lJournalMessage = nullptr;
    QTabWidget* twJournal = nullptr;
    QTableView* tvJournal = nullptr;
    ShiftSummariesTab* summariesTab = nullptr;
    SalesChartsTab* salesTab = nullptr;
    QTimer* countTimer = nullptr;
    // Reads the first page again now and then while a download brings documents.
    QTimer* fillTimer = nullptr;
    // The QR text entered last, read.
    ReceiptQr enteredQr;
    // The words shown for a field that could not be read, until it can.
    QString lastInputError;
};
