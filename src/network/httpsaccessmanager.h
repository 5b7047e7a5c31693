#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslError>
#include <QUrlQuery>
#include <QVariant>
#include <QVariantMap>

#include <memory>

#include "abstracthttpsreplyhandler.h"
#include "fserror.h"
#include "fsoutcome.h"
#include "fsrequest.h"
#include "managerpool.h"
#include "tlstrust.h"

class QAuthenticator;
class QNetworkReply;

// The one way the program talks to the fiscal server: send() takes a request record, which goes
// out as a GET or a JSON POST; its reply is checked by its own handler, read by ReplyReader for
// what the operation asked, and comes back as one finished() outcome that carries the request it
// was for, so a listener never has to guess which operation, register or server it belongs to.
// Any number of requests may be in flight. The named slots and result signals are the same path
// for the listeners that want one kind of answer: every signal of an outcome comes from one
// place, in a fixed order (the named result or error signals, resultReady() or errorOccurred(),
// finished(), then success() where the server's reply was read).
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

    // Requests sent whose outcome has not reached the listeners yet.
    int pendingCount() const { return replyHandlers_.size() + reading_.size() + undelivered_.size(); }
    // Those requests, as they were sent.
    QList<FsRequest> pendingRequests() const;

    // True when the error may have come after the server had received the request (a timeout,
    // a connection lost after sending, an answer that could not be read, a cancelled request):
    // an operation that changes the register may then have been carried out.
    static bool outcomeUnknown(const QVariantMap& err);
    // The same for a failure the client reported, with what it saw of the request leaving: for
    // a transport failure only proof that nothing went out says that nothing happened.
    static bool outcomeUnknown(const FsError& error);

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
    // The number of requests still pending changed: after a request went out, and after a
    // request's outcome (result or error) has been emitted.
    void pendingChanged(int count);
    // Every request's one outcome with the request itself: a result (beside statusLoaded,
    // docLoaded or receiptLoaded, before success()) or an error (beside error(), also for a
    // cancelled request and a reply the network layer failed).
    void resultReady(FsOutcome outcome);
    void errorOccurred(FsError error);
    // The outcome of docGetJson() when it is a document: the object under "document", as parsed.
    void documentJsonReady(FsRequest request, QJsonObject document);
    // Every request's one outcome, a result or a failure, whichever slot sent it. (Its name is
    // shared with the network layer's slot below: connect it as qOverload<FsOutcome>.)
    void finished(FsOutcome outcome);

public slots:
    // send() for a request read as a status, a document made or a document asked for, whatever
    // its operation says.
    void getStatus(FsRequest req);
    void docGetRequest(FsRequest req);
    // docGetRequest() for a caller that reads a few values of many documents: a document comes as
    // documentJsonReady() (no QVariantMap made, no docLoaded() or resultReady()), a failure as
    // error() and errorOccurred() as always.
    void docGetJson(FsRequest req);
    void getReceiptForReturn(FsRequest req);
    void makeReturn(FsRequest req);
    // Aborts every pending request; each ends with its own RequestCanceledError record.
    void abortAll();
    // Aborts the first pending request equal to |req|, which ends with its RequestCanceledError
    // record as abortAll() ends it; false when none is in flight (its outcome may be on its way).
    bool abort(const FsRequest& req);
    // Sends the request and reads its reply as its operation says (FsOperation::reply()).
    void send(FsRequest req);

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
    void encrypted(QNetworkReply* reply);
    void proxyAuthenticationRequired(QNetworkProxy proxy, QAuthenticator* authenticator);
    void calcProgress(qlonglong value, qlonglong total);
    void prepareError(QVariantMap err);
    void prepareError(HttpErrorCode code, QString msg);
    void onStatusLoaded(QVariant data);
    void onDocLoaded(QVariant data);
    void onReceiptLoaded(QVariant data);
    void onDocJsonLoaded(QJsonObject reply);

public:
    // Keys an error record carries when the TLS handshake failed over the server's certificate:
    // "tlsServer" (host:port), "tlsFingerprint" (SHA-256 of the certificate, hex bytes split by
    // colons), "tlsErrors" (the checks it failed) and "tlsProblem", one of the values below.
    static inline const QString TlsUntrusted = QStringLiteral("untrusted"); // its own, never accepted
    static inline const QString TlsChanged = QStringLiteral("changed"); // not the one accepted before
    static inline const QString TlsInvalid = QStringLiteral("invalid"); // expired, revoked and the like
    // Further keys: "tlsAcceptable" (true where the user's word could make the certificate trusted:
    // the server's own one, or one an authority vouches for) and, where the certificate is made
    // out to another name than the one asked for, "tlsNamedFor" (the names it holds).
    static QString fingerprintText(const QByteArray& sha256);
    // Where the certificates the user accepted are looked up, at each handshake. None set (or
    // null) trusts no pins: a server's own certificate is then always reported as untrusted.
    void setTrust(std::shared_ptr<const TlsTrust> trust)
    {
        trust_ = std::move(trust);
    }

private slots:
    void outcomeDelivered();

private:
    // How a reply that passed the checks is read, and which named signal tells its result.
    enum class Reading { Status, Document, Receipt, DocumentJson };
    void sendAs(const FsRequest& req, Reading reading);
    // The one place an outcome is told.
    void deliver(const FsOutcome& outcome, Reading reading);
    HttpsReplyHandler* track(QNetworkReply* reply, const FsRequest& req);
    // The request of the handler that sent a queued outcome; a default one for anything else.
    static FsRequest requestOf(const QObject* source);
    // The document its reply held, as read where it was read.
    static FsDocument documentOf(const QObject* source);
    void readApart(HttpsReplyHandler* handler, QNetworkAccessManager* manager, const QUrl& url,
        FsError::Delivery delivery, const QByteArray& body, bool gzip);
    void fail(const FsRequest& req, QVariantMap err, const QObject* source);
    bool hasPendingOn(const QNetworkAccessManager* manager) const;
    void retireIfDone(QNetworkAccessManager* manager);
    struct TlsProblem {
        QString kind;
        QString server;
        QByteArray fingerprint;
        QByteArray trusted;
        QStringList errors;
        bool acceptable = false;
        // Empty unless the certificate names another host.
        QStringList namedFor;
    };
    QVariantMap withTlsProblem(const QObject* handler, QVariantMap err);
    QByteArray pinnedFingerprint(const QString& server) const;
    FsError::Delivery deliveryOf(QNetworkReply* reply, QNetworkAccessManager* manager);

    // The live access manager, and those thrown away that still carry requests.
    ManagerPool pool_ { this };
    QMap<QNetworkReply*, HttpsReplyHandler*> replyHandlers_;
    // The same replies in the order they were sent, so that what is listed or cancelled goes in
    // the order the user asked for it.
    QList<QNetworkReply*> sendOrder_;
    // Replies aborted by abortAll(), until their finished() has been handled.
    QSet<QNetworkReply*> cancelled_;
    // Requests whose replies are being read on a thread of the pool, by their handlers.
    QMap<const HttpsReplyHandler*, FsRequest> reading_;
    // Requests whose outcomes are queued for the listeners but not emitted yet, in that order.
    QList<FsRequest> undelivered_;
    QList<QNetworkCookie> savedCookies_;
    // What the TLS checks found, by the reply handler whose error record it goes into.
    QHash<const QObject*, TlsProblem> tlsProblems_;
    // Replies that a connection has carried to the server: a handshake done for them, or bytes
    // of their body written.
    QSet<const QNetworkReply*> contacted_;
    // The servers each manager has done a TLS handshake with: a later request may go out on that
    // connection again, with no handshake of its own to tell.
    QHash<const QNetworkAccessManager*, QSet<QString>> encryptedTo_;
    // What was known of a failed request leaving, by the reply handler whose error it is.
    QHash<const QObject*, FsError::Delivery> deliveries_;
    std::shared_ptr<const TlsTrust> trust_;
    int transferTimeout_ = DefaultTransferTimeout;
    int deadline_ = DefaultDeadline;
};
