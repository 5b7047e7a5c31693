#include "httpsaccessmanager.h"

#include <QAuthenticator>
#include <QCryptographicHash>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QThread>
#include <QUrl>

#include <limits>

#include "auxkitcore.h"
#include "errorwording.h"
#include "replyguard.h"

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

HttpsAccessManager::~HttpsAccessManager()
{
    // Replies still pending die with their managers; their finished() must not reach a half-gone
    // object. Retired managers still waiting for their last replies are children too.
    const auto managers = findChildren<QNetworkAccessManager*>(QString(), Qt::FindDirectChildrenOnly);
    for (QNetworkAccessManager* manager : managers)
        manager->blockSignals(true);
    // Managers being destroyed elsewhere: none may outlive the program's objects.
    for (const QPointer<QThread>& reaper : qAsConst(reapers_)) {
        if (reaper)
            reaper->wait();
    }
}

QNetworkAccessManager* HttpsAccessManager::accessManager()
{
    if (manager_)
        return manager_;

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
    manager_ = manager;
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

    qWarning().noquote() << url.toString();
    return request;
}

HttpsReplyHandler* HttpsAccessManager::getData(const FsRequest& req, const QUrlQuery& query)
{
    QNetworkAccessManager* manager = accessManager();
    const QNetworkRequest request = prepareRequest(req, manager, true, query);
    qWarning().noquote() << request.url().toString();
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
    qWarning().noquote() << request.url().toString();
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

void HttpsAccessManager::getStatus(FsRequest req)
{
    // The reply cannot finish before control is back in the event loop, so connecting after
    // sending loses nothing.
    if (HttpsReplyHandler* handler = sendRequest(req))
        connect(handler, SIGNAL(dataLoaded(QVariant)), this, SLOT(onStatusLoaded(QVariant)),
            Qt::QueuedConnection);
}

void HttpsAccessManager::docGetRequest(FsRequest req)
{
    if (HttpsReplyHandler* handler = sendRequest(req))
        connect(
            handler, SIGNAL(dataLoaded(QVariant)), this, SLOT(onDocLoaded(QVariant)), Qt::QueuedConnection);
}

void HttpsAccessManager::docGetJson(FsRequest req)
{
    if (HttpsReplyHandler* handler = sendRequest(req)) {
        handler->setJsonOnly(true);
        connect(handler, &AbstractHttpsReplyHandler::jsonLoaded, this, &HttpsAccessManager::onDocJsonLoaded,
            Qt::QueuedConnection);
        connect(
            handler, SIGNAL(dataLoaded(QVariant)), this, SLOT(onDocLoaded(QVariant)), Qt::QueuedConnection);
    }
}

void HttpsAccessManager::getReceiptForReturn(FsRequest req)
{
    if (HttpsReplyHandler* handler = sendRequest(req))
        connect(handler, SIGNAL(dataLoaded(QVariant)), this, SLOT(onReceiptLoaded(QVariant)),
            Qt::QueuedConnection);
}

void HttpsAccessManager::makeReturn(FsRequest req)
{
    if (HttpsReplyHandler* handler = sendRequest(req))
        connect(handler, SIGNAL(dataLoaded(QVariant)), this, SLOT(onReceiptLoaded(QVariant)),
            Qt::QueuedConnection);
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

void HttpsAccessManager::finished(QNetworkReply* reply)
{
    if (!reply) {
        qCritical().noquote() << tr("Reply is null object");
        if (QObject* source = sender()) {
            if (source == manager_)
                manager_.clear();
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

    // Every outcome below reaches the listeners through a queued call; outcomeDelivered() follows
    // it in the same queue and announces the new pending count.
    undelivered_.append(req);
    QMetaObject::invokeMethod(this, "outcomeDelivered", Qt::QueuedConnection);

    QNetworkAccessManager* manager = reply->manager();
    const FsError::Delivery delivery = deliveryOf(reply, manager);
    bool failed = false;
    if (!handler) {
        QVariantMap record;
        record.insert(QStringLiteral("errorMessage"),
            tr("Пришёл ответ на запрос, которого программа не отправляла; он не принят."));
        record.insert(QStringLiteral("errorCode"), -1);
        QMetaObject::invokeMethod(
            this,
            [this, record] {
                emit error(record);
                emit errorOccurred(FsError(FsRequest(), record));
            },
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
        failed = !handler->prepareReply(reply);
        // Only the first successful reply's cookies are kept; later ones never replace them, nor do
        // those of a manager already thrown away.
        if (!failed && manager == manager_ && savedCookies_.isEmpty() && manager->cookieJar())
            savedCookies_ = manager->cookieJar()->cookiesForUrl(reply->url());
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
        if (manager && manager == manager_)
            manager_.clear();
    }
    if (manager && manager != manager_ && !hasPendingOn(manager))
        retire(manager);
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
    return pending + undelivered_;
}

FsRequest HttpsAccessManager::requestOf(const QObject* source)
{
    const auto* handler = qobject_cast<const AbstractHttpsReplyHandler*>(source);
    return handler ? handler->request() : FsRequest();
}

bool HttpsAccessManager::hasPendingOn(const QNetworkAccessManager* manager) const
{
    for (auto it = replyHandlers_.constBegin(); it != replyHandlers_.constEnd(); ++it) {
        if (it.key()->manager() == manager)
            return true;
    }
    return false;
}

void HttpsAccessManager::retire(QNetworkAccessManager* manager)
{
    encryptedTo_.remove(manager);
    manager->blockSignals(true);
    // Its replies live in this thread and go first (their deleteLater is queued by now); the
    // manager follows once the last of them is gone.
    const auto replies = manager->findChildren<QNetworkReply*>(QString(), Qt::FindDirectChildrenOnly);
    if (replies.isEmpty()) {
        reap(manager);
        return;
    }
    auto left = std::make_shared<int>(replies.size());
    for (QNetworkReply* reply : replies) {
        // Queued: destroyed() comes while the reply is still among the manager's children.
        connect(reply, &QObject::destroyed, this, [this, manager, left] {
            if (--*left == 0)
                QMetaObject::invokeMethod(
                    this, [this, manager] { reap(manager); }, Qt::QueuedConnection);
        });
    }
}

void HttpsAccessManager::reap(QNetworkAccessManager* manager)
{
    // Qt's destructor of a manager waits, up to 5 s, for the manager's network thread to end,
    // and that thread may still be busy with what the server sends (headers without end, say):
    // the wait goes to a thread of its own, never the window's.
    manager->setParent(nullptr);
    QThread* reaper = QThread::create([manager] { delete manager; });
    reaper->setObjectName(QStringLiteral("retired access manager"));
    manager->moveToThread(reaper);
    connect(reaper, &QThread::finished, reaper, &QObject::deleteLater);
    reapers_.append(reaper);
    reaper->start();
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

    // What the user's word can stand for: that this certificate is the server's own, which no
    // authority of the system vouches for (and which may name the server otherwise). Never an
    // expired, revoked or otherwise broken one.
    static const QSet<QSslError::SslError> ownCertificate { QSslError::SelfSignedCertificate,
        QSslError::SelfSignedCertificateInChain, QSslError::UnableToGetLocalIssuerCertificate,
        QSslError::UnableToVerifyFirstCertificate, QSslError::CertificateUntrusted,
        QSslError::HostNameMismatch };
    bool onlyOwn = !errors.isEmpty();
    bool otherName = false;
    QStringList texts;
    for (const QSslError& sslError : qAsConst(errors)) {
        onlyOwn = onlyOwn && ownCertificate.contains(sslError.error());
        otherName = otherName || sslError.error() == QSslError::HostNameMismatch;
        texts << sslError.errorString();
    }

    const QUrl url = reply->url();
    TlsProblem problem;
    problem.server = serverOf(url);
    problem.fingerprint = reply->sslConfiguration().peerCertificate().digest(QCryptographicHash::Sha256);
    problem.trusted = pinnedFingerprint(problem.server);
    problem.errors = texts;
    problem.acceptable = onlyOwn && !problem.fingerprint.isEmpty();
    if (otherName)
        problem.namedFor = namesOf(reply->sslConfiguration().peerCertificate());
    if (!problem.trusted.isEmpty() && problem.trusted != problem.fingerprint)
        problem.kind = TlsChanged;
    else if (!onlyOwn || problem.fingerprint.isEmpty())
        problem.kind = TlsInvalid;
    else if (problem.trusted == problem.fingerprint) {
        reply->ignoreSslErrors(errors);
        return;
    } else
        problem.kind = TlsUntrusted;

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
    if (trusted.isEmpty() || trusted == fingerprint) {
        // The request follows the handshake on this connection, which the manager may use again.
        contacted_.insert(reply);
        if (QNetworkAccessManager* manager = reply->manager())
            encryptedTo_[manager].insert(server);
        return;
    }
    if (HttpsReplyHandler* handler = replyHandlers_.value(reply)) {
        if (!tlsProblems_.contains(handler))
            connect(handler, &QObject::destroyed, this, [this, handler] { tlsProblems_.remove(handler); });
        tlsProblems_.insert(handler, { TlsChanged, server, fingerprint, trusted, {}, true, {} });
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
    emit error(err);
    emit errorOccurred(FsError(req, err, delivery));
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
    const FsRequest req = requestOf(sender());
    const QVariantMap map = data.toMap();
    const auto status = map.constFind(QStringLiteral("cashboxStatus"));
    if (status == map.constEnd()) {
        emit error(map);
        emit errorOccurred(FsError(req, map));
    } else if (status->type() != QVariant::Map) {
        // A blank status page would pass for the register's state.
        qWarning() << "\"cashboxStatus\" is" << status->typeName() << "not an object";
        QVariantMap record;
        record.insert(QStringLiteral("result"), int(ResultTypeError));
        record.insert(QStringLiteral("resultDescription"),
            tr("Сервер прислал состояние кассы в неверном виде, показать его нельзя. Повторите запрос; "
               "если ошибка повторится, сообщите администратору сервера."));
        emit error(record);
        emit errorOccurred(FsError(req, record));
    } else {
        emit statusLoaded(map);
        emit resultReady(FsOutcome(req, map));
    }
    emit success();
}

namespace {

// The whole document only where asked for (QT_LOGGING_RULES="parvelin.document.debug=true"): a
// large one would otherwise write megabytes of log.
Q_LOGGING_CATEGORY(lcDocument, "parvelin.document", QtInfoMsg)

// The value as the server sent it, in JSON; a long one cut, since it goes into the log line and
// the error text.
QString asSent(const QVariant& value)
{
    const QByteArray json
        = QJsonDocument(QJsonArray { QJsonValue::fromVariant(value) }).toJson(QJsonDocument::Compact);
    const QString text = QString::fromUtf8(json.mid(1, json.size() - 2));
    return text.size() > 100 ? text.left(99) + QChar(0x2026) : text;
}

// The object under "document". Only a "result" that is the whole number 0, or none, is success;
// any other makes the document an error record whose text carries the code (as sent where it is
// no number that fits) and the server's message. A "document" that is no object is an error too.
bool takeDocument(const QVariant& data, QVariantMap& doc)
{
    const QVariantMap reply = data.toMap();
    const auto found = reply.constFind(QStringLiteral("document"));
    if (found != reply.constEnd() && found->type() != QVariant::Map) {
        qWarning() << "\"document\" is" << found->typeName() << "not an object";
        doc.clear();
        doc.insert(QStringLiteral("result"), int(ResultTypeError));
        doc.insert(QStringLiteral("resultDescription"),
            HttpsAccessManager::tr("Сервер прислал документ в неверном виде, показать его нельзя. Повторите "
                                   "запрос; если ошибка повторится, сообщите администратору сервера."));
        return false;
    }
    doc = found == reply.constEnd() ? QVariantMap() : found->toMap();

    const QVariantMap body = doc.value(QStringLiteral("data")).toMap();
    const auto result = doc.constFind(QStringLiteral("result"));
    qint64 code = 0;
    const bool integral = result == doc.constEnd() || integralNumber(*result, &code);
    const QString shown = result == doc.constEnd() ? QStringLiteral("0")
        : integral && code >= std::numeric_limits<int>::min() && code <= std::numeric_limits<int>::max()
        ? QString::number(code)
        : asSent(*result);
    qWarning().noquote() << shown << logtab << "document"
                         << body.value(QStringLiteral("docNumber")).toString() << "type"
                         << body.value(QStringLiteral("docType")).toString() << "with"
                         << body.value(QStringLiteral("fiscprops")).toList().size() << "properties";
    qCDebug(lcDocument, "%s", qUtf8Printable(logvariant(doc).toString()));
    if (integral && code == 0)
        return true;
    const QString text
        = doc.value(QStringLiteral("message")).toMap().value(QStringLiteral("resultDescription")).toString();
    doc.insert(QStringLiteral("resultDescription"), QStringLiteral("[%1] : %2").arg(shown, text));
    return false;
}

} // namespace

void HttpsAccessManager::onDocLoaded(QVariant data)
{
    const FsRequest req = requestOf(sender());
    QVariantMap doc;
    if (takeDocument(data, doc)) {
        emit docLoaded(doc);
        emit resultReady(FsOutcome(req, doc));
    } else {
        emit error(doc);
        emit errorOccurred(FsError(req, doc));
    }
    emit success();
}

void HttpsAccessManager::onReceiptLoaded(QVariant data)
{
    const FsRequest req = requestOf(sender());
    QVariantMap doc;
    if (takeDocument(data, doc)) {
        emit receiptLoaded(doc);
        emit resultReady(FsOutcome(req, doc));
    } else {
        emit error(doc);
        emit errorOccurred(FsError(req, doc));
    }
    emit success();
}

void HttpsAccessManager::onDocJsonLoaded(QJsonObject reply)
{
    const FsRequest req = requestOf(sender());
    const QJsonValue document = reply.value(QStringLiteral("document"));
    const QJsonValue result = document.toObject().value(QStringLiteral("result"));
    if (document.isObject() && (result.isUndefined() || (result.isDouble() && result.toDouble() == 0))) {
        qCDebug(lcDocument) << "document"
                            << document.toObject()
                                   .value(QStringLiteral("data"))
                                   .toObject()
                                   .value(QStringLiteral("docNumber"));
        emit documentJsonReady(req, document.toObject());
        emit success();
        return;
    }
    // Anything else is read as docGetRequest() reads it, for the same record and words.
    QVariantMap doc;
    if (takeDocument(reply.toVariantMap(), doc)) {
        emit documentJsonReady(req, QJsonObject::fromVariantMap(doc));
    } else {
        emit error(doc);
        emit errorOccurred(FsError(req, doc));
    }
    emit success();
}
