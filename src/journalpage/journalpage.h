#pragma once

#include "journaldownloader.h"
#include "journalfilter.h"

#include <QElapsedTimer>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>

class Journal;
class JournalExportJob;
class JournalModel;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableView;
class QTableWidget;
class QTabWidget;
class QTimer;

// The journal page ("Журнал"): the kept documents in a table (tvJournal) over the store, for one
// register or all, with the finders above it (dates, total, shift and number in it, fiscal sign,
// type, and leJournalFind for a piece of an item's name or a receipt's QR text), the download
// with its progress and cancel, the shift summaries, the export and "Очистить журнал".
// A row opened (Enter, double click) gives its document as the server sent it, from the store.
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

signals:
    // A document to show on the document page: as the server sent it.
    void openDocument(QVariantMap document);
    // A document the journal does not have, named by a QR text: to be fetched by its number from
    // the register in the form.
    void fetchDocument(int number);

private slots:
    void applyFilter();
    void findLineEdited();
    void findLineEntered();
    void openRow(const QModelIndex& index);
    void download();
    void onProgress(JournalDownloader::Progress progress);
    void onStage(QString words);
    void onDownloadFinished(JournalDownloader::Result result);
    void clearJournal();
    // "Журнал сети": the chain's journal read-only in place of this computer's, or back.
    void useChainJournal(bool on);
    void exportRows();
    void showSummaries();

private:
    void build();
    void fillRegisters();
    JournalFilter filterFromFields() const;
    QString currentSerial() const;
    void updateCount();

    Journal* store;
    // This computer's journal, and the chain's while it is shown.
    Journal* local;
    std::unique_ptr<Journal> chain;
    JournalDownloader* downloader;
    std::function<FsRequest()> formRequest;
    JournalModel* journalModel = nullptr;

    QComboBox* cbJournalRegister = nullptr;
    QPushButton* pbJournalDownload = nullptr;
    QComboBox* cbJournalStart = nullptr;
    QDateEdit* deJournalStart = nullptr;
    QSpinBox* sbJournalStart = nullptr;
    QPushButton* pbJournalCancel = nullptr;
    QPushButton* pbJournalExport = nullptr;
    QPushButton* pbJournalClear = nullptr;
    QCheckBox* cbJournalChain = nullptr;
    QCheckBox* cbJournalDates = nullptr;
    QDateEdit* deJournalFrom = nullptr;
    QDateEdit* deJournalTo = nullptr;
    QLineEdit* leJournalTotalFrom = nullptr;
    QLineEdit* leJournalTotalTo = nullptr;
    QSpinBox* sbJournalShift = nullptr;
    QSpinBox* sbJournalInShift = nullptr;
    QLineEdit* leJournalSign = nullptr;
    QComboBox* cbJournalType = nullptr;
    QLineEdit* leJournalFind = nullptr;
    QProgressBar* prJournal = nullptr;
    QLabel* lJournalProgress = nullptr;
    QLabel* lJournalMessage = nullptr;
    QLabel* lJournalCount = nullptr;
    QTabWidget* twJournal = nullptr;
    QTableView* tvJournal = nullptr;
    QTableWidget* twJournalSummaries = nullptr;
    QTimer* countTimer = nullptr;
    QElapsedTimer progressShown;
    // The export running, if any.
    std::unique_ptr<JournalExportJob> exportJob;
};
