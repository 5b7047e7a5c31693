#pragma once

#include "fsrequest.h"
#include "pvconfig.h"

#include <QFrame>
#include <QSet>
#include <QVariantMap>

#include <optional>
#include <utility>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace Ui {
class ConfigFrame;
}

// The left-hand form: where the server is, who the cashier is, which register, and one button
// per operation. A button asks for its operation with requested(); whoever runs it (the window's
// dispatcher) asks the operation's question and then takes the request from requestFor(), which
// builds it from what the form shows then. The form saves the values in use once the server has
// answered them.
class ConfigFrame : public QFrame {
    Q_OBJECT
public:
    explicit ConfigFrame(QWidget* parent = nullptr);
    ~ConfigFrame() override;

    // A request built from what the form shows now, as the operation buttons build it.
    FsRequest request() const { return requestFromForm(); }
    // The register as typed: "ЗН …", or "рег. номер …" with the taxpayer number when given.
    QString registerName() const;

    // The operation's request from what the form shows now, with its parameters (the document
    // number of the number box for a document fetch): checked, its words noted for the busy line,
    // and told in the operation's own signal (getStatus() and the others) before it is returned.
    // Nothing, with a box saying why, where the form cannot make one or is busy.
    std::optional<FsRequest> requestFor(FsOperation::Kind kind, const QVariantMap& params = {});

    bool isBusy() const { return busy; }
    // While a request is in flight the operation buttons are off and the line under the form
    // says what runs, with its cancel button.
    void setBusy(bool on);
    // A line under the form once nothing runs (how the last request ended, when no box said it).
    void showNotice(const QString& text);
    // Puts a register into the fields, as the user would pick it: the server, scheme, cashier
    // (with the saved password of that cashier, unless the shown cashier is the same) and the
    // register's own fields. Sends nothing and saves nothing.
    void showRegister(const FsRequest& req);

signals:
    // Each request the form has built, in the signal of its operation.
    void getStatus(FsRequest req);
    void openCycle(FsRequest req);
    void closeCycle(FsRequest req);
    void calcReport(FsRequest req);
    void closeFs(FsRequest req);
    void getDocument(FsRequest req);
    void makeReturn(FsRequest req);
    // The user asked for an operation: a button, Enter in the number box, or a return prepared
    // (with the return document as its parameters). Nothing is asked or built yet.
    void requested(FsOperation::Kind kind, QVariantMap params);
    // The cancel button of the busy line.
    void cancelRequested();

public slots:
    void onSuccessConnection();
    void reloadSettings();
    void prepareReturnRequest(QVariantMap document);

private slots:
    void cashierChanged(int idx);
    // One operation from the form's buttons, unless a request is in flight.
    void request(FsOperation::Kind kind);
    void createStatusRequest();
    void createCycleOpenRequest();
    void createCycleCloseRequest();
    void createCalcReportRequest();
    void createFsCloseRequest();
    void createGetDocumentRequest();
    void hostChosen(int idx);
    // The typing of the host or the port has ended: an address typed as a URL goes into its
    // fields, and another server brings its register and the scheme it was reached with.
    void serverEdited();
    // Passwords the secret store holds for the server in the form, into the cashier list and,
    // when none is typed, the password field.
    void fillStoredPasswords();
    void storedPasswordFetched(QString server, FsAuth auth);
    void secretStoreChanged();
    // The cashier's own tick or untick of "Запомнить пароль".
    void rememberPasswordClicked(bool checked);
    void forgetCashier();
    void showCashierMenu(const QPoint& pos);

protected:
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Each operation's button, in the order of the form; a new operation is one more row here.
    std::vector<std::pair<QPushButton*, FsOperation::Kind>> operationButtons() const;
    void loadCashiers(const PvConfig& config);
    void showRegisterOf(const QString& host);
    // The scheme remembered for the server in the fields, once per server; true when that turned
    // HTTPS to HTTP (the notice line says so).
    bool showRememberedScheme();
    // A URL or "host:port" typed as the address goes into the address, port and scheme fields;
    // blanks around the address go. The words for the user when it cannot be taken apart.
    QString takeApartAddress();

    FsRequest requestFromForm() const;
    FsAuth authFromForm() const;
    quint16 portFromForm() const;

    void retranslateScheme();
    void retranslateRememberPassword();
    // Where the store did not take the password: asks once whether the file is to keep it.
    void askToKeepInFile(const FsAuth& auth);

    Ui::ConfigFrame* ui;
    // HTTP or HTTPS, remembered with the host.
    QLabel* labelScheme;
    QComboBox* cbScheme;
    // The group boxes, which scroll where the form is too short for them.
    QScrollArea* saFields;
    QAction* actionForgetCashier;
    // Beside the password: whether it is kept at all (keeping), saved with the credentials.
    QCheckBox* cbRememberPassword;
    PvConfig::PasswordKeeping keeping = PvConfig::PasswordKeeping::InStore;
    bool askingToKeepInFile = false;
    // Saved records left their passwords to the store in an earlier run; the form said once
    // that it cannot be reached.
    bool heldInStoreAtStart = false;
    bool unreachableTold = false;
    // The credentials last told to the user as not saved, so that they are told once.
    FsAuth notSavedTold;
    // Cashier and client id of the saved records whose password is in the secret store.
    QSet<QString> storeHeld;
    // The host whose remembered register the fields were last filled from.
    QString registerHost;
    // The "host:port" whose remembered scheme was last looked up.
    QString schemeServer;
    // The words of the request the form sent last, for the busy line.
    QString sentWords;
    QString noticeText;
    // The notice that the scheme remembered for a server left HTTPS.
    QString schemeNoticeText;
    bool busy = false;
};
