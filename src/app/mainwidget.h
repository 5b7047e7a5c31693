#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include "fserror.h"
#include "fsoutcome.h"

namespace Ui {
class MainWidget;
}

class HttpsAccessManager;
class JournalDownloader;
class JournalPage;
class JournalStore;
class OperationDispatcher;
class ReturnFlow;
class QCloseEvent;
class QMessageBox;
class QHBoxLayout;
class QPushButton;
class RegistersPage;
class WarningsBanner;

// The program's window: the connection form on the left, the result pages on the right.
class MainWidget : public QWidget {
    Q_OBJECT
public:
    explicit MainWidget(QWidget* parent = nullptr);
    ~MainWidget() override;
    // The size the window first opens at, the form's fields and the pages' columns in view, before
    // it is bounded to its screen.
    QSize firstSize() const;

public slots:
    void onStatusLoaded(QVariantMap status);
    void onError(QVariantMap err);
    void onDocLoaded(QVariantMap doc);
    void onReceiptLoaded(QVariantMap doc);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onPendingChanged(int count);
    // Every failed request, with the request it was for: its operation and server word the box.
    void onFailure(FsError err);
    // Every request's outcome, handed on by the dispatcher: a failure or a result.
    void onOutcome(FsOutcome outcome);
    // Every request that ended well: one whose reply held no document goes the way of a failure.
    void onResult(FsOutcome outcome);
    // The document page asks for a return: checked against the form's register, confirmed by
    // the user, then handed to the form.
    void confirmReturn(QVariantMap document);

private:
    void applyTitle();
    // A document of |outcome| into the journal.
    void keepInJournal(const FsOutcome& outcome);
    void setUpReturns();
    void showNextError();
    void showDocument(const QVariantMap& doc);
    // Asks whether to accept a server's own certificate, by its fingerprint.
    void askToTrust(const QVariantMap& err);
    // The journal: its store, its download with a client of its own, its page and the button
    // under the form (F7).
    void setUpJournal();
    void showJournalPage();
    // The registers page, its button under the form (F6) and the warnings above the status tree.
    void setUpRegisters();
    void addPageButton(QPushButton* button);
    void showRegistersPage();

    Ui::MainWidget* ui;
    HttpsAccessManager* client;
    // Asks, builds and sends every operation of the form through the client.
    OperationDispatcher* dispatcher;
    ReturnFlow* returnFlow = nullptr;
    // Errors wait here while a box is up; each gets a box of its own, one after the other.
    QList<QString> pendingErrors;
    QPointer<QMessageBox> errorBox;
    // The page the first error of a run of boxes hid; shown again once the last box is closed,
    // unless a result has taken its place meanwhile.
    QPointer<QWidget> pageUnderError;
    bool closeConfirmed = false;
    // No geometry to come back to: the window opens at firstSize() (within its screen).
    bool firstStart = false;
    JournalStore* journal = nullptr;
    HttpsAccessManager* journalClient = nullptr;
    JournalDownloader* journalDownloader = nullptr;
    JournalPage* journalPage = nullptr;
    // The FD number the journal page asked for by a QR text, until it comes.
    int qrFetched = 0;
    QPushButton* pbJournal = nullptr;
    RegistersPage* registersPage = nullptr;
    WarningsBanner* warningsBanner = nullptr;
    QPushButton* pbRegisters = nullptr;
    QHBoxLayout* pageButtons = nullptr;
};
