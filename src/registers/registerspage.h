#pragma once

#include "fsrequest.h"
#include "registerpoll.h"
#include "registerwarnings.h"

#include <QList>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class RegisterPoller;
class RegisterStore;
class RegistersModel;
class ShiftOpenings;

// The "Кассы" page ("pageRegisters"): every remembered register in one table ("tvRegisters"),
// worst first, polled in the background; "Обновить всё" polls now. Enter or a double click on a
// row asks for it to be put into the form and its status shown from the poll's answer. The
// user names and removes registers here. Nothing here opens a box on its own or touches the form:
// the window wires what the page asks for.
class RegistersPage final : public QWidget {
    Q_OBJECT
public:
    explicit RegistersPage(QWidget* parent = nullptr);
    ~RegistersPage() override;

    RegisterPoller* poller() const { return poller_; }
    RegistersModel* model() const { return model_; }
    QTableView* table() const { return table_; }

    int count() const;
    int needingAttention() const;
    // "3 из 12 касс требуют внимания"; empty with no registers.
    QString summaryText() const;

    // Starts the background rounds over the remembered registers.
    void startPolling();

    // The form's own status answer: the register is remembered (server, scheme, cashier; never the
    // password), its row takes the answer, and the warnings for it are returned. It becomes the
    // register the status page shows (statusWarnings() follows its changes).
    QList<RegisterWarnings::Warning> takeStatus(const FsRequest& req, const QVariantMap& status);
    // A document the form got: an opening report of this program's own keeps its time.
    void takeDocument(const FsRequest& req, const QVariantMap& document);

public slots:
    void refreshAll();
    // Opens the row under the cursor (Enter, double click).
    void openCurrent();
    void renameCurrent();
    void removeCurrent();

signals:
    // Put this register into the form and show |status| (empty: no answer to show yet).
    void openRequested(FsRequest req, QVariantMap status);
    // The warnings of the register on the status page changed (an opening found, a newer answer).
    void statusWarnings(QList<RegisterWarnings::Warning> warnings);
    void attentionChanged(int needing, int total);

private:
    void reload();
    void onPolled(const RegisterPoll& poll);
    // The answers that came since the last time, into the table at once: one repaint for many.
    void flushPolls();
    void onOpeningFound(const QString& key, int shift, const QDateTime& opened);
    void showProgress(int done, int total);
    void updateSummary();
    QString currentKey() const;
    QList<RegisterWarnings::Warning> warningsOf(const QString& key) const;
    QDateTime openedFor(const QString& key, const QVariantMap& status) const;

    std::unique_ptr<RegisterStore> store_;
    std::unique_ptr<ShiftOpenings> openings_;
    RegisterPoller* poller_;
    RegistersModel* model_;
    QSortFilterProxyModel* proxy_;
    QTableView* table_;
    QLabel* summary_;
    QLabel* progress_;
    QPushButton* refresh_;
    QPushButton* rename_;
    QPushButton* remove_;
    QList<RegisterPoll> pendingPolls_;
    QTimer flushTimer_;
    QString statusKey_; // the register on the status page
    int lastNeeding_ = -1;
    int lastTotal_ = -1;
};
