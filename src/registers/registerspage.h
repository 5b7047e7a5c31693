#pragma once

#include "fsoperation.h"
#include "fsoutcome.h"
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
// user names and removes registers here, adds a list of them at once ("Добавить кассы…") and
// saves the list in the same format.
//
// The evening and the morning: "Закрыть смены…" / "Открыть смены…" over the selected registers
// (all of them where none is selected). A register whose shift is already as asked is skipped and
// said so; one whose last operation ended unknown is asked for its status first; the rest go in
// one question listing each with its state, and then one request at a time per server. Each row
// shows its own result, and the run ends in one line ("закрыто 11 из 12; не закрыто: …").
//
// Nothing here opens a box on its own or touches the form: the window wires what the page asks
// for (operationRequested), runs it through its dispatcher and hands the outcomes back
// (takeOutcome).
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

    // One of this page's run's outcomes: its row takes it, and true; false for any other.
    bool takeOutcome(const FsOutcome& outcome);
    // A run of this page's is under way (its requests asked for, not all of them ended).
    bool isRunning() const { return !awaiting_.isEmpty(); }
    // The window's dispatcher sent (or queued) these: the user said yes to the run's question.
    void runStarted(FsOperation::Kind kind, const QList<FsRequest>& requests);
    // The user said no to the run's question: nothing went out.
    void runDeclined(FsOperation::Kind kind, const QList<FsRequest>& requests);
    // The last run's summary ("закрыто 11 из 12; …"); empty before the first.
    QString runSummary() const;

public slots:
    void refreshAll();
    // "Добавить кассы…": the list dialog; the registers of an accepted list added in one go.
    void addRegisters();
    // The list, in the format the dialog reads, to a file the user chooses.
    void exportRegisters();
    void closeShifts();
    void openShifts();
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
    // Run |kind| for |registers| with this question (empty: the operation's own, if any).
    void operationRequested(FsOperation::Kind kind, QList<FsRequest> registers, QString title, QString text);
    // A run ended: its summary.
    void runFinished(QString summary);
    // A list from "Добавить кассы…" is in: |added| registers new to the list.
    void registersAdded(int added);
    // "Ввести пароль…": put this server and cashier into the form for the user to type the
    // password the polls of that server lack.
    void passwordRequested(FsRequest req);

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
    // The selected registers' keys in the table's order; every register's where none is selected.
    QStringList targetKeys() const;
    // The run over |keys|: the status of those whose last operation ended unknown first, then
    // the question.
    void beginRun(FsOperation::Kind kind, const QStringList& keys);
    void askRun();
    void endRunIfDone();
    // The rows of the registers skipped say so.
    void markSkipped();
    // The request for |key|'s register with the credentials known for it; false where no
    // password is known.
    bool requestOf(const QString& key, FsOperation::Kind kind, FsRequest* req);
    void fitColumns();
    // The line above the table naming the servers polled without a password, or none.
    void showMissingPasswords();
    void askForPassword();
    void fitOperationColumn();
    void updateButtons();

    QString settingsFile_;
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

    // The run of "Закрыть смены…" or "Открыть смены…" under way, or the last one.
    struct Run {
        FsOperation::Kind kind = FsOperation::Unspecified;
        QStringList keys; // the registers chosen, in the table's order
        QStringList toSend; // asked in the question
        QStringList skipped; // names: already as asked
        QStringList skippedKeys;
        QStringList notAsked; // names with why: not sent at all (no password, unknown state)
        QStringList done; // names
        QStringList failed; // names with the reason
        QStringList unknown; // names
        QStringList notSent; // names: cancelled before they went out
        bool checking = false; // asking the status of the unknown ones first
        bool cancelled = false; // a check cancelled: the run goes no further
        bool started = false;
    };
    Run run_;
    QHash<QString, FsRequest> awaiting_; // by register key
    QHash<QString, FsAuth> runCredentials_; // by server, cashier and client id, for one run
    QString runSummary_;
    QLabel* runLine_;
    QPushButton* add_;
    QPushButton* export_;
    QPushButton* closeShifts_;
    QPushButton* openShifts_;
    bool fitPending_ = true;
    QWidget* passwordLine_;
    QLabel* passwordText_;
    QPushButton* enterPassword_;
};
