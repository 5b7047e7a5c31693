#pragma once

#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QUrlQuery>
#include <QVariant>
#include <QVariantMap>

#include "abstracthttpsreplyhandler.h"
#include "fsrequest.h"

class QAuthenticator;
class QNetworkReply;

// The one way the program talks to the fiscal server: a request record goes out as a GET or a
// JSON POST, its reply is checked by its own handler and comes back as one result signal, or
// as error() when anything went wrong.
class HttpsAccessManager : public QObject {
    Q_OBJECT
public:
    // A server that takes the connection and then says nothing fails the request after this.
    static constexpr int DefaultTransferTimeout = 30000;
    // However steadily a server sends, a request ends after this (the settings may say otherwise).
    static constexpr int DefaultDeadline = 60000;

    explicit HttpsAccessManager(QObject* parent = nullptr);
    ~HttpsAccessManager() override;

    // The live access manager, made on first use and again after a failed reply.
    QNetworkAccessManager* accessManager();

    // Milliseconds without any data before a request is given up; applies to later requests.
    int transferTimeout() const { return transferTimeout_; }
    void setTransferTimeout(int milliseconds) { transferTimeout_ = milliseconds; }
    // Milliseconds a request may take as a whole, however steadily its bytes come; applies to
    // later requests. 0 sets no bound.
    int deadline() const { return deadline_; }
    void setDeadline(int milliseconds) { deadline_ = milliseconds; }

    virtual HttpsReplyHandler* sendRequest(const FsRequest& req);
    virtual QNetworkRequest prepareRequest(
        const FsRequest& req, QNetworkAccessManager* manager, bool useCookies, const QUrlQuery& query);
    virtual HttpsReplyHandler* getData(const FsRequest& req, const QUrlQuery& query);
    virtual HttpsReplyHandler* postData(const FsRequest& req, const QVariant& body, const QUrlQuery& query);
    virtual void prepareAuthentication(QNetworkReply* reply, QAuthenticator* authenticator);

signals:
    void error(QVariantMap err);
    void progress(int percent);
    void success();
    void statusLoaded(QVariantMap);
    void docLoaded(QVariantMap);
    void receiptLoaded(QVariantMap);

public slots:
    void getStatus(FsRequest req);
    void docGetRequest(FsRequest req);
    void getReceiptForReturn(FsRequest req);
    void makeReturn(FsRequest req);

protected slots:
    void authenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);
    void finished(QNetworkReply* reply);
    // The network layer still announces reachability changes; the program does not act on them.
#ifndef Q_MOC_RUN
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
#endif
    void networkAccessibleChanged(QNetworkAccessManager::NetworkAccessibility accessibility);
#ifndef Q_MOC_RUN
    QT_WARNING_POP
#endif
    void sslErrors(QNetworkReply* reply, QList<QSslError> errors);
    void proxyAuthenticationRequired(QNetworkProxy proxy, QAuthenticator* authenticator);
    void calcProgress(qlonglong value, qlonglong total);
    void prepareError(QVariantMap err);
    void prepareError(HttpErrorCode code, QString msg);
    void onStatusLoaded(QVariant data);
    void onDocLoaded(QVariant data);
    void onReceiptLoaded(QVariant data);

private:
    void dropHandlersOf(QNetworkAccessManager* manager);

    QPointer<QNetworkAccessManager> manager_;
    QMap<QNetworkReply*, HttpsReplyHandler*> replyHandlers_;
    QList<QNetworkCookie> savedCookies_;
    int transferTimeout_ = DefaultTransferTimeout;
    int deadline_ = DefaultDeadline;
};
