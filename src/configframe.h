#pragma once

#include "fsrequest.h"

#include <QFrame>
#include <QSet>
#include <QVariantMap>

class PvConfig;
class QAction;

namespace Ui {
class ConfigFrame;
}

// The left-hand form: where the server is, who the cashier is, which register, and one button
// per operation. Each button builds a request from what the form shows and emits it; the form
// saves the values in use once the server has answered them.
class ConfigFrame : public QFrame {
    Q_OBJECT
public:
    explicit ConfigFrame(QWidget* parent = nullptr);
    ~ConfigFrame() override;

signals:
    void getStatus(FsRequest req);
    void openCycle(FsRequest req);
    void closeCycle(FsRequest req);
    void calcReport(FsRequest req);
    void closeFs(FsRequest req);
    void getDocument(FsRequest req);
    void makeReturn(FsRequest req);

public slots:
    void onSuccessConnection();
    void reloadSettings();
    void prepareReturnRequest(QVariantMap document);

private slots:
    void cashierChanged(int idx);
    void createStatusRequest();
    void createCycleOpenRequest();
    void createCycleCloseRequest();
    void createCalcReportRequest();
    void createFsCloseRequest();
    void createGetDocumentRequest();
    void hostChosen(int idx);
    // Passwords the secret store holds for the server in the form, into the cashier list and,
    // when none is typed, the password field.
    void fillStoredPasswords();
    void storedPasswordFetched(QString server, FsAuth auth);
    void secretStoreChanged();
    void forgetCashier();
    void showCashierMenu(const QPoint& pos);

protected:
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadCashiers(const PvConfig& config);
    void showRegisterOf(const QString& host);

    FsRequest requestFromForm() const;
    FsAuth authFromForm() const;
    quint16 portFromForm() const;

    Ui::ConfigFrame* ui;
    QAction* actionForgetCashier;
    // The credentials last told to the user as not saved, so that they are told once.
    FsAuth notSavedTold;
    // Cashier and client id of the saved records whose password is in the secret store.
    QSet<QString> storeHeld;
};
