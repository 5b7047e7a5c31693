#include "httpsaccessmanager.h"

#include <QAuthenticator>
#include <QCryptographicHash>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QJsonDocument>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QUrl>

#include "auxkitcore.h"
#include "errorwording.h"
#include "replyguard.h"
#include "replyreader.h"
#include "tlspincheck.h"

HttpsAccessManager::HttpsAccessManager(QObject* parent)
    : QObject(parent)
{
    // Requests travel by value through string-based and possibly queued connections.
    qRegisterMetaType<FsRequest>("FsRequest");
    qRegisterMetaType<QList<QSslError>>("QList<QSslError>");
    qRegisterMetaType<HttpErrorCode>("HttpErrorCode");
    qRegisterMetaType<FsOutcome>("FsOutcome");
    qRegisterMetaType<FsError>("FsError");
}

// Replies still pending die with their managers; the pool blocks their finished() first, so that
// it never reaches a half-gone object.
HttpsAccessManager::~HttpsAccessManager() = default;

QNetworkAccessManager* HttpsAccessManager::accessManager()
{
    if (QNetworkAccessManager* live = pool_.live())
        return live;

    auto* manager = new QNetworkAccessManager(this);
    connect(manager, SIGNAL(authenticationRequired(QNetworkReply*, QAuthenticator*)), this,
        SLOT(authenticationRequired(QNetworkReply*, QAuthenticator*)));
    connect(manager, SIGNAL(finished(QNetworkReply*)), this, SLOT(finished(QNetworkReply*)));
    connect(manager, SIGNAL(networkAccessibleChanged(QNetworkAccessManager::NetworkAccessibility)), this,
        SLOT(networkAccessibleChanged(QNetworkAccessManager::NetworkAccessibility)));
    connect(manager, SIGNAL(sslErrors(QNetworkReply*, QList<QSslError>)), this,
        SLOT(sslErrors(QNetworkReply*, QList<QSslError>)));
    connect(manager, SIGNAL(encrypted(QNetworkReply*)), this, SLOT(encrypted(QNetworkReply*)));
    connect(manager, SIGNAL(proxyAuthenticationRequired(QNetworkProxy, QAuthenticator*)), this,
        SLOT(proxyAuthenticationRequired(QNetworkProxy, QAuthenticator*)));
    pool_.setLive(manager);
    return manager;
}

namespace {

// "host:port": how the error record names the server, and how its pin is asked for.
QString serverOf(const QUrl& url)
{
    return FsRequest::serverOf(url.host(), static_cast<quint16>(url.port(443)));
}

// The host names and addresses a certificate is made out to; its common name where it has none.
QStringList namesOf(const QSslCertificate& certificate)
{
    const auto alternatives = certificate.subjectAlternativeNames();
    QStringList names = alternatives.values(QSsl::DnsEntry) + alternatives.values(QSsl::IpAddressEntry);
    if (names.isEmpty())
        names = certificate.subjectInfo(QSslCertificate::CommonName);
    if (names.isEmpty())
        names << HttpsAccessManager::tr("(имя не указано)");
    return names;
}

// QUrlQuery takes "%xx" in a value as an escape and leaves "+" as it is, which a server reads as a
// blank; escaping both first sends every typed character as typed.
void addItem(QUrlQuery& query, const QString& key, QString value)
{
    value.replace(QLatin1Char('%'), QLatin1String("%25")).replace(QLatin1Char('+'), QLatin1String("%2B"));
    query.addQueryItem(key, value);
}

} // namespace

HttpsReplyHandler* HttpsAccessManager::sendRequest(const FsRequest& req)
{
    QUrlQuery query;
    addItem(query, QStringLiteral("brief"), QStringLiteral("0"));
    const QString client = req.auth().client();
    if (!client.isEmpty())
        addItem(query, QStringLiteral("clientid"), client);
    // A serial number names the register by itself; a blank one still counts as given.
    if (!req.serial().isEmpty()) {
        addItem(query, QStringLiteral("frmodel"), QStringLiteral("200"));
        addItem(query, QStringLiteral("frserial"), req.serial().trimmed());
    } else {
        if (!req.regNumber().isEmpty())
            addItem(query, QStringLiteral("frregnum"), req.regNumber());
        if (!req.inn().isEmpty())
            addItem(query, QStringLiteral("inn"), req.inn());
    }

    const QVariantMap params = req.params();
    if (req.method() != 0)
        return postData(req, QVariant(params), query);

    for (auto it = params.constBegin(); it != params.constEnd(); ++it)
        addItem(query, it.key(), it.value().toString());
    return getData(req, query);
}

QNetworkRequest HttpsAccessManager::prepareRequest(
    const FsRequest& req, QNetworkAccessManager* manager, bool useCookies, const QUrlQuery& query)
{
    QUrl url;
    url.setHost(req.host(), QUrl::DecodedMode);
    url.setPath(req.path(), QUrl::DecodedMode);
    url.setPort(req.port());
    url.setScheme(req.scheme());
    if (!query.isEmpty())
        url.setQuery(query);

    const FsAuth auth = req.auth();
    const QByteArray credentials = (auth.cashier() + QLatin1Char(':') + auth.password()).toUtf8();
    const QByteArray authorization = QByteArrayLiteral("Basic ") + credentials.toBase64();
    // Credentials travel only in the header, so no URL (and no logged URL) ever holds them.
    url.setUserInfo(QString());

    // A fresh jar per request; the cookies worth keeping come from savedCookies_ alone.
    auto* jar = new QNetworkCookieJar;
    if (useCookies && !savedCookies_.isEmpty())
        jar->setCookiesFromUrl(savedCookies_, url);
    manager->setCookieJar(jar);

    QNetworkRequest request(url);
    request.setRawHeader(QByteArrayLiteral("Authorization"), authorization);
    // Asking for gzip ourselves keeps the network layer from inflating; the reply handler does.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("gzip"));
    request.setTransferTimeout(transferTimeout_);
    return request;
}

HttpsReplyHandler* HttpsAccessManager::getData(const FsRequest& req, const QUrlQuery& query)
{
    QNetworkAccessManager* manager = accessManager();
    const QNetworkRequest request = prepareRequest(req, manager, true, query);
    // Every request, for tracing only: a poller sends thousands an hour.
    qDebug().noquote() << "GET" << request.url().toString();
    QNetworkReply* reply = manager->get(request);
    if (!reply)
        return nullptr;
    return track(reply, req);
}

HttpsReplyHandler* HttpsAccessManager::postData(
    const FsRequest& req, const QVariant& body, const QUrlQuery& query)
{
    QNetworkAccessManager* manager = accessManager();
    QNetworkRequest request = prepareRequest(req, manager, true, query);
    const QByteArray json = QJsonDocument::fromVariant(body).toJson(QJsonDocument::Compact);
    request.setHeader(QNetworkRequest::ContentLengthHeader, json.size());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = manager->post(request, json);
    qDebug().noquote() << "POST" << request.url().toString();
    if (!reply)
        return nullptr;
    return track(reply, req);
}

HttpsReplyHandler* HttpsAccessManager::track(QNetworkReply* reply, const FsRequest& req)
{
    ReplyGuard::watch(reply, ReplyGuard::DefaultMaxBytes, deadline_);
    // The progress comes from the network thread once the bytes are written, queued ahead of the
    // failure, so finished() knows of it.
    connect(reply, &QNetworkReply::uploadProgress, this, [this, reply](qint64 sent, qint64) {
        if (sent > 0)
            contacted_.insert(reply);
    });
    auto* handler = new HttpsReplyHandler(this);
    handler->setRequest(req);
    // Queued, as is every result connection of a handler: finished() settles the reply and the
    // connection state first, and the listeners hear of the outcome from the event loop, where
    // nothing of the network layer or of this client is in progress that a listener's own event
    // loop (a modal box, say) could pull away.
    connect(handler, SIGNAL(error(QVariantMap)), this, SLOT(prepareError(QVariantMap)), Qt::QueuedConnection);
    replyHandlers_.insert(reply, handler);
    sendOrder_.append(reply);
    emit pendingChanged(pendingCount());
    return handler;
}

void HttpsAccessManager::prepareAuthentication(QNetworkReply* reply, QAuthenticator* authenticator)
{
    // Credentials go with every request already; a challenge left unanswered fails the reply.
    Q_UNUSED(reply)
    Q_UNUSED(authenticator)
}

void HttpsAccessManager::send(FsRequest req)
{
    switch (FsOperation::of(req.operation()).reply()) {
    case FsOperation::StatusReply:
        sendAs(req, Reading::Status);
        return;
    case FsOperation::DocumentReply:
        sendAs(req, Reading::Document);
        return;
    case FsOperation::ReceiptReply:
        sendAs(req, Reading::Receipt);
        return;
    }
}

void HttpsAccessManager::getStatus(FsRequest req)
{
    sendAs(req, Reading::Status);
}

void HttpsAccessManager::docGetRequest(FsRequest req)
{
    sendAs(req, Reading::Document);
}

void HttpsAccessManager::docGetJson(FsRequest req)
{
    sendAs(req, Reading::DocumentJson);
}

void HttpsAccessManager::getReceiptForReturn(FsRequest req)
{
    sendAs(req, Reading::Receipt);
}

void HttpsAccessManager::makeReturn(FsRequest req)
{
    sendAs(req, Reading::Receipt);
}

void HttpsAccessManager::sendAs(const FsRequest& req, Reading reading)
{
    HttpsReplyHandler* handler = sendRequest(req);
    if (!handler)
        return;
    // The reply cannot finish before control is back in the event loop, so connecting after
    // sending loses nothing.
    switch (reading) {
    case Reading::Status:
        connect(handler, SIGNAL(dataLoaded(QVariant)), this, SLOT(onStatusLoaded(QVariant)),
            Qt::QueuedConnection);
        break;
    case Reading::DocumentJson:
        handler->setJsonOnly(true);
        connect(handler, &AbstractHttpsReplyHandler::jsonLoaded, this, &HttpsAccessManager::onDocJsonLoaded,
            Qt::QueuedConnection);
        // A reply with a "result" of its own at the top goes the usual way.
        Q_FALLTHROUGH();
    case Reading::Document:
        connect(
            handler, SIGNAL(dataLoaded(QVariant)), this, SLOT(onDocLoaded(QVariant)), Qt::QueuedConnection);
        break;
    case Reading::Receipt:
        connect(handler, SIGNAL(dataLoaded(QVariant)), this, SLOT(onReceiptLoaded(QVariant)),
            Qt::QueuedConnection);
        break;
    }
}

void HttpsAccessManager::deliver(const FsOutcome& outcome, Reading reading)
{
    if (outcome.failed()) {
        emit error(outcome.error().record());
        emit errorOccurred(outcome.error());
    } else if (outcome.jsonOnly()) {
        emit documentJsonReady(outcome.request(), outcome.json());
    } else {
        switch (reading) {
        case Reading::Status:
            emit statusLoaded(outcome.result());
            break;
        case Reading::Document:
        case Reading::DocumentJson:
            emit docLoaded(outcome.result());
            break;
        case Reading::Receipt:
            emit receiptLoaded(outcome.result());
            break;
        }
        emit resultReady(outcome);
    }
    emit finished(outcome);
    if (outcome.answered())
        emit success();
}

void HttpsAccessManager::authenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator)
{
    prepareAuthentication(reply, authenticator);
}

void HttpsAccessManager::abortAll()
{
    // abort() finishes a reply at once, re-entering finished(); hence the copy.
    const QList<QNetworkReply*> replies = sendOrder_;
    for (QNetworkReply* reply : replies) {
        if (!replyHandlers_.contains(reply))
            continue;
        cancelled_.insert(reply);
        reply->abort();
    }
}

bool HttpsAccessManager::abort(const FsRequest& req)
{
    for (QNetworkReply* reply : qAsConst(sendOrder_)) {
        const auto handler = replyHandlers_.constFind(reply);
        if (handler == replyHandlers_.constEnd() || cancelled_.contains(reply)
            || (*handler)->request() != req)
            continue;
        cancelled_.insert(reply);
        reply->abort();
        return true;
    }
    return false;
}

void HttpsAccessManager::finished(QNetworkReply* reply)
{
    if (!reply) {
        qCritical().noquote() << tr("Reply is null object");
        if (QObject* source = sender()) {
            if (source == pool_.live())
                pool_.dropLive();
            source->blockSignals(true);
            source->deleteLater();
        }
        return;
    }

    HttpsReplyHandler* handler = replyHandlers_.take(reply);
    sendOrder_.removeOne(reply);
    const bool cancelled = cancelled_.remove(reply);
    const FsRequest req = handler ? handler->request() : FsRequest();

    if (!reply->isFinished())
        qWarning().noquote() << tr("The reply is not finished");

    QNetworkAccessManager* manager = reply->manager();
    const FsError::Delivery delivery = deliveryOf(reply, manager);
    // A reply that passed its checks is read on a thread of the pool (inflating, parsing and
    // reading a long document takes the better part of a second), and stays pending until then.
    QByteArray body;
    bool gzip = false;
    if (handler && !cancelled && manager && handler->checkReply(reply, &body, &gzip)) {
        reading_.insert(handler, req);
        readApart(handler, manager, reply->url(), delivery, body, gzip);
        reply->close();
        reply->deleteLater();
        retireIfDone(manager);
        return;
    }

    // Every outcome below reaches the listeners through a queued call; outcomeDelivered() follows
    // it in the same queue and announces the new pending count.
    undelivered_.append(req);
    QMetaObject::invokeMethod(this, "outcomeDelivered", Qt::QueuedConnection);

    bool failed = false;
    if (!handler) {
        QVariantMap record;
        record.insert(QStringLiteral("errorMessage"),
            tr("Пришёл ответ на запрос, которого программа не отправляла; он не принят."));
        record.insert(QStringLiteral("errorCode"), -1);
        QMetaObject::invokeMethod(
            this, [this, record] { deliver(FsOutcome(FsError(FsRequest(), record)), Reading::Document); },
            Qt::QueuedConnection);
    } else if (cancelled) {
        handler->prepareError(RequestCanceledError, tr("Запрос отменён"), reply->url().toString());
        emit handler->error(handler->errorRecord());
        failed = true;
    } else if (!manager) {
        QVariantMap record;
        record.insert(QStringLiteral("result"), int(NoReplyError));
        record.insert(QStringLiteral("resultDescription"), tr("Ответ сервера не получен. Повторите запрос."));
        QMetaObject::invokeMethod(
            this, [this, req, record] { fail(req, record, nullptr); }, Qt::QueuedConnection);
    } else {
        // The checks failed: checkReply() made the record.
        emit handler->error(handler->errorRecord());
        failed = true;
    }
    // The handler's error is queued: fail() finds this there.
    if (failed && handler)
        deliveries_.insert(handler, delivery);
    // The handler goes once its queued outcome has been delivered (a queued call after it), so
    // that the outcome still comes from a live sender.
    if (handler)
        QMetaObject::invokeMethod(handler, "deleteLater", Qt::QueuedConnection);
    reply->close();
    reply->deleteLater();

    if (failed) {
        // A failed reply throws the connection state away: the next request starts on a new
        // access manager with no cookies. Requests still pending on the old one go on and report
        // their own outcome; the old manager goes once the last of them has finished.
        savedCookies_.clear();
        if (manager && manager == pool_.live())
            pool_.dropLive();
    }
    retireIfDone(manager);
}

// A manager thrown away goes once the last reply it carried has finished.
void HttpsAccessManager::retireIfDone(QNetworkAccessManager* manager)
{
    if (manager && manager != pool_.live() && !hasPendingOn(manager)) {
        encryptedTo_.remove(manager);
        pool_.retire(manager);
    }
}

void HttpsAccessManager::readApart(HttpsReplyHandler* handler, QNetworkAccessManager* manager,
    const QUrl& url, FsError::Delivery delivery, const QByteArray& body, bool gzip)
{
    QFutureInterface<AbstractHttpsReplyHandler::BodyReading> promise;
    promise.reportStarted();
    auto* watcher = new QFutureWatcher<AbstractHttpsReplyHandler::BodyReading>(this);
    const QPointer<QNetworkAccessManager> from(manager);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, handler, from, url, delivery] {
        const AbstractHttpsReplyHandler::BodyReading reading = watcher->result();
        watcher->deleteLater();
        undelivered_.append(reading_.take(handler));
        QMetaObject::invokeMethod(this, "outcomeDelivered", Qt::QueuedConnection);
        const bool failed = !handler->takeReading(reading, url.toString());
        QNetworkAccessManager* manager = from.data();
        // Only the first successful reply's cookies are kept; later ones never replace them, nor
        // do those of a manager already thrown away.
        if (!failed && manager && manager == pool_.live() && savedCookies_.isEmpty() && manager->cookieJar())
            savedCookies_ = manager->cookieJar()->cookiesForUrl(url);
        if (failed) {
            // The handler's error is queued: fail() finds this there. The connection state goes,
            // as for any failed reply.
            deliveries_.insert(handler, delivery);
            savedCookies_.clear();
            if (manager && manager == pool_.live()) {
                pool_.dropLive();
                retireIfDone(manager);
            }
        }
        QMetaObject::invokeMethod(handler, "deleteLater", Qt::QueuedConnection);
    });
    watcher->setFuture(promise.future());
    const bool jsonOnly = handler->jsonOnly();
    const QString address = url.toString();
    QThreadPool::globalInstance()->start([promise, body, gzip, jsonOnly, address]() mutable {
        const AbstractHttpsReplyHandler::BodyReading reading
            = AbstractHttpsReplyHandler::readBody(body, gzip, jsonOnly, address);
        promise.reportResult(reading);
        promise.reportFinished();
    });
}

void HttpsAccessManager::outcomeDelivered()
{
    undelivered_.removeFirst();
    emit pendingChanged(pendingCount());
}

QList<FsRequest> HttpsAccessManager::pendingRequests() const
{
    QList<FsRequest> pending;
    for (QNetworkReply* reply : sendOrder_)
        pending << replyHandlers_.value(reply)->request();
    for (auto it = reading_.constBegin(); it != reading_.constEnd(); ++it)
        pending << it.value();
    return pending + undelivered_;
}

FsRequest HttpsAccessManager::requestOf(const QObject* source)
{
    const auto* handler = qobject_cast<const AbstractHttpsReplyHandler*>(source);
    return handler ? handler->request() : FsRequest();
}

FsDocument HttpsAccessManager::documentOf(const QObject* source)
{
    const auto* handler = qobject_cast<const AbstractHttpsReplyHandler*>(source);
    return handler ? handler->document() : FsDocument();
}

bool HttpsAccessManager::hasPendingOn(const QNetworkAccessManager* manager) const
{
    for (auto it = replyHandlers_.constBegin(); it != replyHandlers_.constEnd(); ++it) {
        if (it.key()->manager() == manager)
            return true;
    }
    return false;
}

FsError::Delivery HttpsAccessManager::deliveryOf(QNetworkReply* reply, QNetworkAccessManager* manager)
{
    if (contacted_.remove(reply) || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return FsError::Delivery::MaybeSent;
    // A request over TLS is written only after its connection's handshake, and the body of a
    // POST after its head: the server cannot act on a request it did not get whole. Qt keeps a
    // connection only within its manager, so one handshaken before may carry it unseen.
    const QUrl url = reply->url();
    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    if (tls && !(manager && encryptedTo_.value(manager).contains(serverOf(url))))
        return FsError::Delivery::NotSent;
    if (reply->operation() == QNetworkAccessManager::PostOperation)
        return FsError::Delivery::NotSent;
    return FsError::Delivery::Unknown;
}

bool HttpsAccessManager::outcomeUnknown(const FsError& error)
{
    const QVariantMap err = error.record();
    const qlonglong code = error.code();
    const bool onlyCodeAndText = err.size() == 1 + int(err.contains(QStringLiteral("resultDescription")));
    const bool transport = err.contains(QStringLiteral("result")) && code < qlonglong(ServerErrorOffset)
        && (onlyCodeAndText || err.contains(QStringLiteral("tlsProblem")));
    // An HTTP status of refusal is the server's answer, whatever was seen of the sending.
    const bool refusedByServer
        = code >= QNetworkReply::ContentAccessDenied && code < QNetworkReply::ProtocolUnknownError;
    if (transport && !refusedByServer && error.delivery() != FsError::Delivery::Unknown)
        return error.delivery() == FsError::Delivery::MaybeSent;
    return outcomeUnknown(err);
}

bool HttpsAccessManager::outcomeUnknown(const QVariantMap& err)
{
    if (!err.contains(QStringLiteral("result")))
        return true; // no code at all: nothing says the request failed before the server
    const qlonglong code = err.value(QStringLiteral("result")).toLongLong();
    // The server answered with a readable error of its own (its code moved up, or a reply or
    // document object with more in it than a code and a text): it says what it did.
    const bool onlyCodeAndText = err.size() == 1 + int(err.contains(QStringLiteral("resultDescription")));
    if (code >= qlonglong(ServerErrorOffset) || !onlyCodeAndText)
        return false;
    switch (code) {
    // Nothing reached the server: these fail before any connection carries a request (a name
    // that resolved once is cached, so a request sent again finds it). A refusal is not among
    // them: it may be that of a request sent again after the first had been delivered.
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::ProtocolUnknownError:
    // The server refused the request as such (HTTP 4xx, 501).
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::OperationNotImplementedError:
        return false;
    default:
        return true;
    }
}

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
void HttpsAccessManager::networkAccessibleChanged(QNetworkAccessManager::NetworkAccessibility accessibility)
{
    Q_UNUSED(accessibility)
}
QT_WARNING_POP

namespace {

QString kindOf(TlsPinCheck::Verdict verdict)
{
    switch (verdict) {
    case TlsPinCheck::Verdict::Untrusted:
        return HttpsAccessManager::TlsUntrusted;
    case TlsPinCheck::Verdict::Changed:
        return HttpsAccessManager::TlsChanged;
    case TlsPinCheck::Verdict::Invalid:
    case TlsPinCheck::Verdict::Accept:
        break;
    }
    return HttpsAccessManager::TlsInvalid;
}

} // namespace

QByteArray HttpsAccessManager::pinnedFingerprint(const QString& server) const
{
    return trust_ ? trust_->pinnedFingerprint(server) : QByteArray();
}

void HttpsAccessManager::sslErrors(QNetworkReply* reply, QList<QSslError> errors)
{
    // Not ignored unless the user has accepted this very certificate for this server: the reply
    // then fails with the network layer's TLS error, and its record says what was found.
    for (const QSslError& sslError : qAsConst(errors))
        qWarning() << int(sslError.error()) << logtab << sslError.errorString();
    if (!reply)
        return;

    QList<QSslError::SslError> found;
    QStringList texts;
    for (const QSslError& sslError : qAsConst(errors)) {
        found << sslError.error();
        texts << sslError.errorString();
    }

    const QUrl url = reply->url();
    TlsProblem problem;
    problem.server = serverOf(url);
    problem.fingerprint = reply->sslConfiguration().peerCertificate().digest(QCryptographicHash::Sha256);
    problem.trusted = pinnedFingerprint(problem.server);
    problem.errors = texts;
    const TlsPinCheck::Finding finding
        = TlsPinCheck::afterErrors(found, problem.fingerprint, problem.trusted);
    if (finding.verdict == TlsPinCheck::Verdict::Accept) {
        reply->ignoreSslErrors(errors);
        return;
    }
    problem.kind = kindOf(finding.verdict);
    problem.acceptable = finding.acceptable;
    if (finding.otherName)
        problem.namedFor = namesOf(reply->sslConfiguration().peerCertificate());

    if (HttpsReplyHandler* handler = replyHandlers_.value(reply)) {
        if (!tlsProblems_.contains(handler))
            connect(handler, &QObject::destroyed, this, [this, handler] { tlsProblems_.remove(handler); });
        tlsProblems_.insert(handler, problem);
    }
}

void HttpsAccessManager::encrypted(QNetworkReply* reply)
{
    // A server whose own certificate the user accepted must go on showing that one, even where
    // an authority vouches for another: that is what the user said yes to.
    if (!reply)
        return;
    const QUrl url = reply->url();
    const QString server = serverOf(url);
    const QByteArray trusted = pinnedFingerprint(server);
    const QByteArray fingerprint
        = reply->sslConfiguration().peerCertificate().digest(QCryptographicHash::Sha256);
    const TlsPinCheck::Finding finding = TlsPinCheck::afterHandshake(fingerprint, trusted);
    if (finding.verdict == TlsPinCheck::Verdict::Accept) {
        // The request follows the handshake on this connection, which the manager may use again.
        contacted_.insert(reply);
        if (QNetworkAccessManager* manager = reply->manager())
            encryptedTo_[manager].insert(server);
        return;
    }
    if (HttpsReplyHandler* handler = replyHandlers_.value(reply)) {
        if (!tlsProblems_.contains(handler))
            connect(handler, &QObject::destroyed, this, [this, handler] { tlsProblems_.remove(handler); });
        tlsProblems_.insert(
            handler, { kindOf(finding.verdict), server, fingerprint, trusted, {}, finding.acceptable, {} });
    }
    qWarning().noquote() << "certificate of" << server << "is not the one accepted before";
    reply->abort();
}

QString HttpsAccessManager::fingerprintText(const QByteArray& sha256)
{
    return QString::fromLatin1(sha256.toHex(':').toUpper());
}

QVariantMap HttpsAccessManager::withTlsProblem(const QObject* handler, QVariantMap err)
{
    if (!handler || !tlsProblems_.contains(handler))
        return err;
    const TlsProblem problem = tlsProblems_.take(handler);
    // Whether the handshake failed or the connection was cut right after it, the same failure.
    err.insert(QStringLiteral("result"), int(QNetworkReply::SslHandshakeFailedError));
    err.insert(QStringLiteral("tlsProblem"), problem.kind);
    err.insert(QStringLiteral("tlsServer"), problem.server);
    err.insert(QStringLiteral("tlsFingerprint"), fingerprintText(problem.fingerprint));
    err.insert(QStringLiteral("tlsErrors"), problem.errors);
    err.insert(QStringLiteral("tlsAcceptable"), problem.acceptable);
    if (!problem.namedFor.isEmpty())
        err.insert(QStringLiteral("tlsNamedFor"), problem.namedFor);
    const QString text = ErrorWording::tlsText(problem.kind, problem.server, fingerprintText(problem.trusted),
        fingerprintText(problem.fingerprint), problem.errors, problem.namedFor);
    err.insert(QStringLiteral("resultDescription"), text);
    return err;
}

void HttpsAccessManager::proxyAuthenticationRequired(QNetworkProxy proxy, QAuthenticator* authenticator)
{
    if (!authenticator)
        return;
    authenticator->setUser(proxy.user());
    authenticator->setPassword(proxy.password());
}

void HttpsAccessManager::calcProgress(qlonglong value, qlonglong total)
{
    if (total > 0 && value >= 0)
        emit progress(int(qint64(value) * 100 / qint64(total)));
}

void HttpsAccessManager::prepareError(QVariantMap err)
{
    const QObject* source = sender();
    fail(requestOf(source), err, source);
}

void HttpsAccessManager::fail(const FsRequest& req, QVariantMap err, const QObject* source)
{
    err = withTlsProblem(source, err);
    const FsError::Delivery delivery = deliveries_.take(source);
    const QString origin = source ? QString::fromLatin1(source->metaObject()->className()) : QString();
    static const char* const sent[] = { "unknown", "no", "maybe" };
    qWarning() << origin << logtab << logvariant(err) << logtab << "request sent:" << sent[int(delivery)];
    deliver(FsOutcome(FsError(req, err, delivery)), Reading::Document);
}

void HttpsAccessManager::prepareError(HttpErrorCode code, QString msg)
{
    QVariantMap record;
    record.insert(QStringLiteral("result"), int(code));
    record.insert(QStringLiteral("resultDescription"), msg);
    prepareError(record);
}

void HttpsAccessManager::onStatusLoaded(QVariant data)
{
    deliver(ReplyReader::status(requestOf(sender()), data.toMap()), Reading::Status);
}

void HttpsAccessManager::onDocLoaded(QVariant data)
{
    deliver(
        ReplyReader::document(requestOf(sender()), data.toMap(), documentOf(sender())), Reading::Document);
}

void HttpsAccessManager::onReceiptLoaded(QVariant data)
{
    deliver(ReplyReader::document(requestOf(sender()), data.toMap(), documentOf(sender())), Reading::Receipt);
}

void HttpsAccessManager::onDocJsonLoaded(QJsonObject reply)
{
    deliver(ReplyReader::documentJson(requestOf(sender()), reply), Reading::DocumentJson);
}
