#include "registerpoller.h"

#include "abstracthttpsreplyhandler.h"
#include "errorwording.h"
#include "fsoutcome.h"
#include "httpsaccessmanager.h"
#include "pvconfig.h"
#include "secretstore.h"
#include "shiftopenings.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QThread>

#include <algorithm>
#include <limits>

namespace {

Q_LOGGING_CATEGORY(lcPoll, "parvelin.poll")

// A poll is a background look: a server that says nothing is given up sooner than the form's
// requests are.
const int PollTransferTimeout = 15000;
const int PollDeadline = 30000;
// Credentials read from the settings and the store serve the polls of a few seconds: reading
// them means the settings file and deciphering, and a page of registers would do it for each.
const qint64 CredentialsKeptMs = 10000;
// Patience is this many times a server's usual answer.
const qint64 PatienceFactor = 4;

// A reply without this key gives an empty map, whose shift and document numbers read as 0, so
// onResult() starts no search from it.
QVariantMap statusOf(const QVariantMap& reply)
{
    return reply.value(QStringLiteral("cashboxStatus")).toMap();
}

QString credentialsKey(const QString& server, const QString& cashier, const QString& client)
{
    return server + QLatin1Char('\n') + cashier + QLatin1Char('\n') + client;
}

// Passwords typed in this run, by server, cashier and client id; memory only.
QHash<QString, QString>& typedPasswords()
{
    static QHash<QString, QString> passwords;
    return passwords;
}

QSet<RegisterPoller*>& livePollers()
{
    static QSet<RegisterPoller*> pollers;
    return pollers;
}

// The request ended because nothing (or not all) came back in time, or no connection was made:
// the server did not answer for this register.
bool unansweredError(const FsError& error)
{
    const qlonglong code = error.code();
    if (error.record().contains(QStringLiteral("tlsProblem")))
        return false;
    return code > 0 && code < 100 && code != QNetworkReply::SslHandshakeFailedError;
}

bool timedOut(const FsError& error)
{
    return error.code() == QNetworkReply::OperationCanceledError
        || error.code() == QNetworkReply::TimeoutError;
}

} // namespace

RegisterPoller::RegisterPoller(QObject* parent)
    : QObject(parent)
    , clientThread_(new QThread(this))
{
    qRegisterMetaType<RegisterPoll>("RegisterPoll");
    // The client reads each answer (a status of any size parsed into values) on a thread of its
    // own, away from the window's; its outcomes come back queued. It is made there, so that every
    // part of it (its pool of access managers too) belongs to that thread.
    clientThread_->setObjectName(QStringLiteral("poller client"));
    clientThread_->start();
    auto* anchor = new QObject;
    anchor->moveToThread(clientThread_);
    QMetaObject::invokeMethod(
        anchor,
        [this] {
            client_ = new HttpsAccessManager;
            client_->setTransferTimeout(PollTransferTimeout);
            client_->setDeadline(PollDeadline);
        },
        Qt::BlockingQueuedConnection);
    anchor->deleteLater();
    connect(client_, &HttpsAccessManager::resultReady, this, &RegisterPoller::onResult);
    connect(client_, &HttpsAccessManager::errorOccurred, this, &RegisterPoller::onError);
    // A password read from the store: the registers of that server left without one try again.
    connect(&SecretStore::instance(), &SecretStore::fetched, this,
        [this](const QString& server, const FsAuth&) { typedFor(server); });
    clock_.start();
    livePollers().insert(this);
}

RegisterPoller::~RegisterPoller()
{
    livePollers().remove(this);
    // Outcomes of what is cancelled here must not come back into a half-destroyed poller.
    disconnect(client_, nullptr, this, nullptr);
    HttpsAccessManager* client = client_;
    QMetaObject::invokeMethod(
        client,
        [client] {
            client->abortAll();
            delete client;
        },
        Qt::BlockingQueuedConnection);
    clientThread_->quit();
    clientThread_->wait();
}

void RegisterPoller::onClient(std::function<void(HttpsAccessManager*)> call)
{
    HttpsAccessManager* client = client_;
    QMetaObject::invokeMethod(
        client, [client, call] { call(client); }, Qt::QueuedConnection);
}

void RegisterPoller::setTrust(std::shared_ptr<const TlsTrust> trust)
{
    onClient([trust](HttpsAccessManager* client) { client->setTrust(trust); });
}

void RegisterPoller::setTimeouts(int transferMs, int deadlineMs)
{
    onClient([transferMs, deadlineMs](HttpsAccessManager* client) {
        client->setTransferTimeout(transferMs);
        client->setDeadline(deadlineMs);
    });
}

int RegisterPoller::inFlight() const
{
    int n = 0;
    for (const Server& s : servers_)
        n += (s.main.isEmpty() ? 0 : 1) + (s.spare.isEmpty() ? 0 : 1);
    return n;
}

RegisterPoller::Credentials RegisterPoller::savedCredentials()
{
    return [](const RegisterRecord& r) {
        const QString server = PvConfig::serverOf(r.host, r.port);
        FsAuth none;
        none.setCashier(r.cashier);
        none.setClient(r.client);
        const QString typed = typedPassword(server, r.cashier, r.client);
        if (!typed.isNull()) {
            none.setPassword(typed);
            return none;
        }
        const PvConfig config;
        for (FsAuth auth : config.authList()) {
            if (auth.cashier() != r.cashier || auth.client() != r.client)
                continue;
            // The store keeps a password per server; the file one per cashier only, so it comes
            // last: it may be another server's.
            FsAuth bare = auth;
            bare.setPassword(QString());
            const QString stored = SecretStore::instance().password(server, bare);
            if (!stored.isEmpty()) {
                auth.setPassword(stored);
            } else if (auth.password().isEmpty()) {
                if (stored.isNull())
                    SecretStore::instance().fetch(server, bare);
            }
            return auth;
        }
        return none;
    };
}

void RegisterPoller::keepTyped(const FsRequest& answered)
{
    const FsAuth auth = answered.auth();
    if (auth.password().isEmpty() || answered.host().isEmpty())
        return;
    const QString server = FsRequest::serverOf(answered.host(), answered.port());
    QString& kept = typedPasswords()[credentialsKey(server, auth.cashier(), auth.client())];
    if (kept == auth.password())
        return;
    kept = auth.password();
    // What a poller reports may end another one.
    const QSet<RegisterPoller*> pollers = livePollers();
    for (RegisterPoller* poller : pollers) {
        if (livePollers().contains(poller))
            poller->typedFor(server);
    }
}

QString RegisterPoller::typedPassword(const QString& server, const QString& cashier, const QString& client)
{
    return typedPasswords().value(credentialsKey(server, cashier, client));
}

void RegisterPoller::forgetTyped()
{
    typedPasswords().clear();
}

void RegisterPoller::typedFor(const QString& server)
{
    // Credentials read before are stale for this server now.
    for (auto it = sweepCredentials_.begin(); it != sweepCredentials_.end();) {
        if (it.key().startsWith(server + QLatin1Char('\n')))
            it = sweepCredentials_.erase(it);
        else
            ++it;
    }
    if (!running_)
        return;
    // Those of that server left without a password, or refused with the one they had, try it.
    const bool missing = missing_.contains(server);
    const qint64 at = now();
    for (Register& r : registers_) {
        if (r.record.server() == server && r.lane == Lane::None && r.waiting && r.document == 0
            && (missing || r.failures > 0))
            enqueue(r, at);
    }
    dispatch(server);
}

void RegisterPoller::setInterval(int milliseconds)
{
    interval_ = qMax(1000, milliseconds);
}

int RegisterPoller::inFlightOn(const QString& server) const
{
    const auto it = servers_.constFind(server);
    if (it == servers_.constEnd())
        return 0;
    return (it->main.isEmpty() ? 0 : 1) + (it->spare.isEmpty() ? 0 : 1);
}

QList<RegisterPoller::MissingPassword> RegisterPoller::missingPasswords() const
{
    QList<MissingPassword> list = missing_.values();
    std::sort(list.begin(), list.end(),
        [](const MissingPassword& a, const MissingPassword& b) { return a.server < b.server; });
    return list;
}

RegisterPoller::Server& RegisterPoller::serverOf(const QString& name)
{
    auto it = servers_.find(name);
    if (it == servers_.end()) {
        it = servers_.insert(name, Server());
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, name] {
            outstayed(name);
            dispatch(name);
        });
        it->timer = timer;
    }
    return it.value();
}

void RegisterPoller::setRegisters(const QList<RegisterRecord>& records)
{
    // Only a sweep under way can end because registers left it: a list changed between sweeps
    // (from a roundFinished handler, say) tells of no sweep again.
    const bool wasPolling = isPolling();
    records_ = records;
    QSet<QString> keys;
    for (const RegisterRecord& record : records)
        keys.insert(record.key());
    QSet<QString> touched;
    for (auto it = registers_.begin(); it != registers_.end();) {
        if (keys.contains(it.key())) {
            ++it;
            continue;
        }
        Register& r = it.value();
        touched.insert(r.record.server());
        if (r.inSweep)
            total_ = qMax(done_, total_ - 1);
        dequeue(r);
        cancel(r);
        searches_.remove(it.key());
        it = registers_.erase(it);
    }
    const qint64 at = now();
    for (const RegisterRecord& record : records) {
        auto it = registers_.find(record.key());
        if (it != registers_.end()) {
            // The same register (its name, its cashier may be new): asked as it is listed now.
            it->record = record;
            continue;
        }
        Register r;
        r.record = record;
        it = registers_.insert(record.key(), r);
        serverOf(record.server());
        // Listed while the poller runs: asked an interval on, as if it had just answered (the
        // form's answer brings it, mostly); pollAll() asks it now.
        if (running_) {
            enqueue(it.value(), at + interval_);
            touched.insert(record.server());
        }
    }
    // A server none of whose registers is left says nothing of its password any more.
    QSet<QString> servers;
    for (const Register& r : qAsConst(registers_))
        servers.insert(r.record.server());
    bool missingChanged = false;
    for (auto it = missing_.begin(); it != missing_.end();) {
        if (servers.contains(it.key())) {
            ++it;
        } else {
            it = missing_.erase(it);
            missingChanged = true;
        }
    }
    for (const QString& server : qAsConst(touched))
        dispatch(server);
    if (missingChanged)
        emit missingPasswordsChanged();
    if (wasPolling)
        countDone(false);
}

void RegisterPoller::start()
{
    running_ = true;
    pollAll();
}

void RegisterPoller::stop()
{
    running_ = false;
    for (Register& r : registers_) {
        dequeue(r);
        r.lane = Lane::None;
        r.inFlight = FsRequest();
        r.inSweep = false;
        r.document = 0;
    }
    for (Server& s : servers_) {
        s.main.clear();
        s.spare.clear();
        s.timer->stop();
    }
    searches_.clear();
    // What is cancelled below comes back as errors no register waits for any more.
    onClient([](HttpsAccessManager* client) { client->abortAll(); });
    const bool wasPolling = isPolling();
    done_ = total_ = 0;
    if (wasPolling)
        emit progress(0, 0);
}

void RegisterPoller::pollAll()
{
    if (isPolling())
        return;
    sweepCredentials_.clear();
    done_ = 0;
    total_ = registers_.size();
    const qint64 at = now();
    for (Register& r : registers_) {
        r.inSweep = true;
        // One in flight counts with the outcome it is waiting for; a search under way ends first.
        if (r.lane == Lane::None && r.document == 0)
            enqueue(r, at);
    }
    emit progress(0, total_);
    if (total_ == 0) {
        emit roundFinished();
        return;
    }
    for (auto it = servers_.begin(); it != servers_.end(); ++it)
        dispatch(it.key());
}

void RegisterPoller::enqueue(Register& r, qint64 dueAt)
{
    dequeue(r);
    r.dueAt = dueAt;
    r.waiting = true;
    r.waitingSlow = r.slow;
    Server& s = serverOf(r.record.server());
    (r.slow ? s.slowQueue : s.queue).emplace(dueAt, r.record.key());
}

void RegisterPoller::dequeue(Register& r)
{
    if (!r.waiting)
        return;
    r.waiting = false;
    const auto it = servers_.find(r.record.server());
    if (it == servers_.end())
        return;
    std::multimap<qint64, QString>& queue = r.waitingSlow ? it->slowQueue : it->queue;
    auto range = queue.equal_range(r.dueAt);
    for (auto q = range.first; q != range.second; ++q) {
        if (q->second == r.record.key()) {
            queue.erase(q);
            return;
        }
    }
}

qint64 RegisterPoller::patienceOf(const Server& s) const
{
    return std::max<qint64>(PatienceMs, PatienceFactor * s.typicalMs);
}

void RegisterPoller::dispatch(const QString& server)
{
    for (;;) {
        const qint64 at = now();
        auto sit = servers_.find(server);
        if (sit == servers_.end())
            return;
        Server& s = sit.value();
        Lane lane = Lane::None;
        QString key;
        if (s.main.isEmpty() && !s.queue.empty() && s.queue.begin()->first <= at) {
            lane = Lane::Main;
            key = s.queue.begin()->second;
        } else if (s.spare.isEmpty() && !s.slowQueue.empty() && s.slowQueue.begin()->first <= at) {
            lane = Lane::Spare;
            key = s.slowQueue.begin()->second;
        } else {
            break;
        }
        Register& r = registers_[key];
        dequeue(r);
        send(r, lane);
    }
    armTimer(server);
}

void RegisterPoller::armTimer(const QString& server)
{
    const auto sit = servers_.find(server);
    if (sit == servers_.end())
        return;
    Server& s = sit.value();
    qint64 wake = std::numeric_limits<qint64>::max();
    if (!s.main.isEmpty()) {
        // When the first connection's request outstays its server's patience.
        const auto r = registers_.constFind(s.main);
        if (r != registers_.constEnd())
            wake = r->sentAt + patienceOf(s);
    } else if (!s.queue.empty()) {
        wake = s.queue.begin()->first;
    }
    if (s.spare.isEmpty() && !s.slowQueue.empty())
        wake = std::min(wake, s.slowQueue.begin()->first);
    if (wake == std::numeric_limits<qint64>::max()) {
        s.timer->stop();
        return;
    }
    s.timer->start(int(qBound<qint64>(0, wake - now(), std::numeric_limits<int>::max())));
}

void RegisterPoller::outstayed(const QString& server)
{
    const auto sit = servers_.find(server);
    if (sit == servers_.end() || sit->main.isEmpty())
        return;
    Server& s = sit.value();
    const auto rit = registers_.find(s.main);
    if (rit == registers_.end())
        return;
    Register& r = rit.value();
    if (now() - r.sentAt < patienceOf(s))
        return;
    r.slow = true;
    if (s.spare.isEmpty()) {
        // It goes on where it is, as the one on the second connection, with its own deadline.
        qCDebug(lcPoll).noquote() << "poll" << r.record.key() << "keeps" << server << "waiting: on aside";
        s.spare = s.main;
        s.main.clear();
        r.lane = Lane::Spare;
        return;
    }
    // Another keeps the second connection: this one is asked again there once that is free.
    qCDebug(lcPoll).noquote() << "poll" << r.record.key() << "keeps" << server
                              << "waiting: asked again later";
    s.main.clear();
    cancel(r);
    enqueue(r, r.dueAt);
}

void RegisterPoller::cancel(Register& r)
{
    if (r.lane == Lane::None)
        return;
    const auto sit = servers_.find(r.record.server());
    if (sit != servers_.end()) {
        if (sit->main == r.record.key())
            sit->main.clear();
        if (sit->spare == r.record.key())
            sit->spare.clear();
    }
    r.lane = Lane::None;
    const FsRequest req = std::exchange(r.inFlight, FsRequest());
    onClient([req](HttpsAccessManager* client) { client->abort(req); });
}

void RegisterPoller::send(Register& r, Lane lane)
{
    const RegisterRecord& record = r.record;
    const QString server = record.server();
    const QString key = credentialsKey(server, record.cashier, record.client);
    const qint64 at = now();
    auto known = sweepCredentials_.find(key);
    if (known == sweepCredentials_.end() || (!isPolling() && at - known->first > CredentialsKeptMs))
        known = sweepCredentials_.insert(key, qMakePair(at, credentials_ ? credentials_(record) : FsAuth()));
    const FsAuth auth = known->second;
    if (auth.password().isEmpty()) {
        // Asked for again at the next poll: the store may answer, the user may type it.
        sweepCredentials_.erase(known);
        if (r.document != 0) {
            searchStep(r, nullptr);
            return;
        }
        setMissing(record, true);
        RegisterPoll poll;
        poll.record = record;
        poll.passwordMissing = true;
        poll.errorText = tr("Пароль кассира %1 для сервера %2 не известен: выберите кассу в форме и введите "
                            "пароль")
                             .arg(record.cashier, server);
        qCDebug(lcPoll).noquote() << "poll" << record.key() << "not sent:" << poll.errorText;
        finishStatus(r, poll);
        return;
    }
    if (r.document == 0)
        setMissing(record, false);
    FsRequest req = record.request(r.document == 0 ? FsOperation::Status : FsOperation::GetDocument, auth);
    if (r.document != 0) {
        QVariantMap params;
        params.insert(QStringLiteral("number"), QString::number(r.document));
        req.setParams(params);
    }
    Server& s = serverOf(server);
    (lane == Lane::Main ? s.main : s.spare) = record.key();
    r.lane = lane;
    r.inFlight = req;
    r.sentAt = at;
    ++sent_;
    if (r.document == 0)
        onClient([req](HttpsAccessManager* client) { client->getStatus(req); });
    else
        onClient([req](HttpsAccessManager* client) { client->docGetRequest(req); });
}

void RegisterPoller::setMissing(const RegisterRecord& record, bool missing)
{
    const QString server = record.server();
    if (missing == missing_.contains(server))
        return;
    if (missing)
        missing_.insert(server, MissingPassword { server, record.cashier, record.client });
    else
        missing_.remove(server);
    emit missingPasswordsChanged();
}

RegisterPoller::Register* RegisterPoller::endJob(const FsRequest& request, qint64* elapsed)
{
    const auto rit = registers_.find(RegisterRecord::of(request).key());
    if (rit == registers_.end() || rit->lane == Lane::None || rit->inFlight != request)
        return nullptr;
    Register& r = rit.value();
    *elapsed = now() - r.sentAt;
    Server& s = serverOf(r.record.server());
    if (s.main == r.record.key())
        s.main.clear();
    if (s.spare == r.record.key())
        s.spare.clear();
    r.lane = Lane::None;
    r.inFlight = FsRequest();
    return &r;
}

void RegisterPoller::onResult(const FsOutcome& outcome)
{
    qint64 elapsed = 0;
    Register* found = endJob(outcome.request(), &elapsed);
    if (!found)
        return;
    Register& r = *found;
    const QString server = r.record.server();
    Server& s = serverOf(server);
    const bool late = elapsed > patienceOf(s);
    // Answers in good time tell how long this server takes; a late one is the register's own.
    if (!late)
        s.typicalMs = s.typicalMs == 0 ? elapsed : (3 * s.typicalMs + elapsed) / 4;
    s.lastAnswerAt = now();
    r.slow = late;
    if (r.document != 0) {
        const QVariantMap document = outcome.result();
        searchStep(r, &document);
    } else {
        RegisterPoll poll;
        poll.record = r.record;
        poll.ok = true;
        poll.status = outcome.result();
        poll.elapsedMs = elapsed;
        qCDebug(lcPoll).noquote() << "poll" << r.record.key() << "status in" << elapsed << "ms";
        const QVariantMap status = statusOf(poll.status);
        const int shift = status.value(QStringLiteral("cycleNumber")).toInt();
        const int last
            = status.value(QStringLiteral("fsStatus")).toMap().value(QStringLiteral("lastDocNumber")).toInt();
        const QString key = r.record.key();
        if (openings_ && status.value(QStringLiteral("cycleOpened")).toBool() && shift > 0 && last > 0
            && !openings_->known(key, shift) && !searches_.contains(key)) {
            searches_.insert(key, OpeningSearch(shift, last));
            r.document = searches_.value(key).next();
        }
        afterStatus(r, true, false);
        finishStatus(r, poll);
    }
    dispatch(server);
}

void RegisterPoller::onError(const FsError& error)
{
    const FsRequest request = error.request();
    // Only this poller cancels its requests, and only those no register waits for any more (or
    // one asked again since, which the cancelled one must not end).
    if (error.code() == RequestCanceledError)
        return;
    qint64 elapsed = 0;
    Register* found = endJob(request, &elapsed);
    if (!found)
        return;
    Register& r = *found;
    const QString server = r.record.server();
    Server& s = serverOf(server);
    const bool unanswered = unansweredError(error);
    if (unanswered && elapsed > patienceOf(s))
        r.slow = true;
    else if (!unanswered) {
        // The server answered, with an error.
        s.lastAnswerAt = now();
        r.slow = elapsed > patienceOf(s);
    }
    if (r.document != 0) {
        searchStep(r, nullptr);
    } else {
        RegisterPoll poll;
        poll.record = r.record;
        poll.error = error;
        poll.errorText = ErrorWording::of(error).text.simplified();
        // Others of its server answered meanwhile: it is this register that says nothing.
        if (timedOut(error) && s.lastAnswerAt >= r.sentAt)
            poll.errorText = tr("Касса %1 не ответила за %2 с, хотя сервер %3 отвечает: проверьте кассу "
                                "(включена ли она, есть ли связь между ней и сервером).")
                                 .arg(r.record.displayName())
                                 .arg(qMax<qint64>(1, (elapsed + 500) / 1000))
                                 .arg(server);
        poll.elapsedMs = elapsed;
        qCDebug(lcPoll).noquote() << "poll" << r.record.key() << "failed in" << elapsed
                                  << "ms:" << poll.errorText;
        afterStatus(r, false, unanswered);
        finishStatus(r, poll);
    }
    dispatch(server);
}

void RegisterPoller::afterStatus(Register& r, bool answered, bool unanswered)
{
    const qint64 at = now();
    const QString server = r.record.server();
    if (answered) {
        r.failures = 0;
        r.unanswered = false;
        // Its server is there: those of it that were pausing because nothing came from it are
        // asked now.
        if (maxPause_ > 0 && running_) {
            for (Register& other : registers_) {
                if (other.failures > 0 && other.unanswered && other.lane == Lane::None
                    && other.record.server() == server) {
                    other.failures = 0;
                    other.unanswered = false;
                    if (other.waiting && other.document == 0)
                        enqueue(other, at);
                }
            }
        }
    } else {
        const auto sit = servers_.constFind(server);
        // Its server answered others meanwhile: this register is the one that says nothing, and
        // it is asked again at the interval like its server's others, on the second connection.
        const bool serverThere = unanswered && sit != servers_.constEnd() && sit->lastAnswerAt >= r.sentAt;
        r.failures = serverThere ? 1 : r.failures + 1;
        r.unanswered = unanswered && !serverThere;
    }
    if (r.document != 0) {
        // The search's first document goes right after its status, ahead of the others.
        enqueueFirst(r);
        return;
    }
    if (!running_)
        return;
    qint64 pause = interval_;
    if (maxPause_ > 0 && r.failures > 1)
        pause = std::min<qint64>(maxPause_, qint64(interval_) << std::min(r.failures - 1, 20));
    // However long its registers pause, a server that says nothing is tried once an interval,
    // so that one back is seen within that.
    if (pause > interval_ && r.unanswered && !serverProbed(r, at + interval_))
        pause = interval_;
    enqueue(r, at + pause);
}

bool RegisterPoller::serverProbed(const Register& r, qint64 within) const
{
    const auto sit = servers_.constFind(r.record.server());
    if (sit == servers_.constEnd())
        return false;
    const QString key = r.record.key();
    if ((!sit->main.isEmpty() && sit->main != key) || (!sit->spare.isEmpty() && sit->spare != key))
        return true;
    for (const auto* queue : { &sit->queue, &sit->slowQueue }) {
        for (auto q = queue->begin(); q != queue->end() && q->first <= within; ++q) {
            if (q->second != key)
                return true;
        }
    }
    return false;
}

void RegisterPoller::searchStep(Register& r, const QVariantMap* document)
{
    const QString key = r.record.key();
    auto it = searches_.find(key);
    if (it == searches_.end()) {
        r.document = 0;
        return;
    }
    OpeningSearch& search = it.value();
    if (document)
        search.feed(*document);
    else
        search.fail();
    if (!search.isDone()) {
        r.document = search.next();
        enqueueFirst(r);
        return;
    }
    r.document = 0;
    // A sweep waits for its status; otherwise the next one is due an interval on.
    if (r.inSweep)
        enqueue(r, now());
    else if (running_)
        enqueue(r, now() + interval_);
    const OpeningSearch finished = search;
    searches_.erase(it);
    qCInfo(lcPoll).noquote() << "poll" << key << "opening of shift" << finished.shiftNumber()
                             << (finished.found() ? finished.opened().toString(Qt::ISODate)
                                                  : QStringLiteral("not found"))
                             << "after" << finished.requests() << "documents";
    // A failed fetch is tried again at a later poll; an answer either way is kept.
    if (!finished.settled() || !openings_)
        return;
    openings_->keep(key, finished.shiftNumber(), finished.opened());
    if (finished.found())
        emit openingFound(key, finished.shiftNumber(), finished.opened());
}

void RegisterPoller::finishStatus(Register& r, RegisterPoll poll)
{
    poll.finishedAt = QDateTime::currentDateTimeUtc();
    const bool counted = r.inSweep;
    r.inSweep = false;
    if (poll.passwordMissing && r.document == 0) {
        // Asked again at the interval, or at once when a password comes.
        if (running_)
            enqueue(r, now() + interval_);
    }
    emit polled(poll);
    if (counted)
        countDone(true);
}

void RegisterPoller::countDone(bool one)
{
    if (total_ == 0)
        return;
    if (one)
        ++done_;
    done_ = qMin(done_, total_);
    emit progress(done_, total_);
    if (done_ == total_)
        emit roundFinished();
}
