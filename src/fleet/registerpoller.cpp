#include "registerpoller.h"

#include "errorwording.h"
#include "fsoutcome.h"
#include "httpsaccessmanager.h"
#include "pvconfig.h"
#include "secretstore.h"
#include "shiftopenings.h"

#include <QLoggingCategory>
#include <QVector>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcPoll, "parvelin.poll")

// A poll is a background look: a server that says nothing is given up sooner than the form's
// requests are.
const int PollTransferTimeout = 15000;
const int PollDeadline = 30000;

QVariantMap statusOf(const QVariantMap& reply)
{
    return reply.value(QStringLiteral("cashboxStatus")).toMap();
}

} // namespace

RegisterPoller::RegisterPoller(QObject* parent)
    : QObject(parent)
    , client_(new HttpsAccessManager(this))
{
    qRegisterMetaType<RegisterPoll>("RegisterPoll");
    client_->setTransferTimeout(PollTransferTimeout);
    client_->setDeadline(PollDeadline);
    connect(client_, &HttpsAccessManager::resultReady, this, &RegisterPoller::onResult);
    connect(client_, &HttpsAccessManager::errorOccurred, this, &RegisterPoller::onError);
    timer_.setSingleShot(true);
    timer_.setInterval(DefaultIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &RegisterPoller::pollAll);
}

RegisterPoller::~RegisterPoller()
{
    // Outcomes of what is cancelled here must not come back into a half-destroyed poller.
    disconnect(client_, nullptr, this, nullptr);
    client_->abortAll();
}

RegisterPoller::Credentials RegisterPoller::savedCredentials()
{
    return [](const RegisterRecord& r) {
        const PvConfig config;
        for (FsAuth auth : config.authList()) {
            if (auth.cashier() != r.cashier || auth.client() != r.client)
                continue;
            if (auth.password().isEmpty()) {
                const QString server = PvConfig::serverOf(r.host, r.port);
                const QString stored = SecretStore::instance().password(server, auth);
                if (stored.isNull())
                    SecretStore::instance().fetch(server, auth);
                auth.setPassword(stored);
            }
            return auth;
        }
        FsAuth none;
        none.setCashier(r.cashier);
        none.setClient(r.client);
        return none;
    };
}

void RegisterPoller::setInterval(int milliseconds)
{
    timer_.setInterval(qMax(1000, milliseconds));
}

void RegisterPoller::setRegisters(const QList<RegisterRecord>& registers)
{
    // Only a round under way can end because registers left it: a list changed between rounds
    // (from a roundFinished handler, say) tells of no round again.
    const bool wasPolling = isPolling();
    registers_ = registers;
    registerByKey_.clear();
    QSet<QString> keys;
    for (int i = 0; i < registers_.size(); ++i) {
        const QString key = registers_.at(i).key();
        keys.insert(key);
        registerByKey_.insert(key, i);
    }
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
        Line& line = it.value();
        int dropped = 0;
        for (int i = line.queue.size() - 1; i >= 0; --i) {
            if (!keys.contains(line.queue.at(i).key)) {
                if (line.queue.at(i).document == 0)
                    ++dropped;
                line.queue.removeAt(i);
            }
        }
        if (line.busy && !keys.contains(line.current.key) && line.current.document == 0)
            ++dropped;
        total_ = qMax(done_, total_ - dropped);
    }
    for (auto it = searches_.begin(); it != searches_.end();) {
        if (keys.contains(it.key()))
            ++it;
        else
            it = searches_.erase(it);
    }
    if (wasPolling)
        countDone();
}

void RegisterPoller::start()
{
    running_ = true;
    pollAll();
}

void RegisterPoller::stop()
{
    running_ = false;
    timer_.stop();
    // What is cancelled below comes back as errors no line waits for any more.
    for (Line& line : lines_) {
        line.queue.clear();
        line.busy = false;
        line.inFlight = FsRequest();
    }
    searches_.clear();
    client_->abortAll();
    const bool wasPolling = isPolling();
    done_ = total_ = 0;
    if (wasPolling)
        emit progress(0, 0);
}

void RegisterPoller::pollAll()
{
    if (isPolling())
        return;
    timer_.stop();
    roundCredentials_.clear();
    done_ = 0;
    total_ = registers_.size();
    // Within each server's line, those that answered slowly last time go last.
    QVector<QPair<qint64, int>> order;
    for (int i = 0; i < registers_.size(); ++i)
        order.append({ lastElapsed_.value(registers_.at(i).key()), i });
    std::stable_sort(order.begin(), order.end(),
        [](const QPair<qint64, int>& a, const QPair<qint64, int>& b) { return a.first < b.first; });
    for (const auto& entry : qAsConst(order)) {
        const RegisterRecord& r = registers_.at(entry.second);
        lines_[r.server()].queue.append(Job { r.key(), 0 });
    }
    emit progress(0, total_);
    if (total_ == 0) {
        emit roundFinished();
        if (running_)
            timer_.start();
        return;
    }
    for (const QString& server : lines_.keys())
        kick(server);
}

const RegisterRecord* RegisterPoller::recordOf(const QString& key) const
{
    const int at = registerByKey_.value(key, -1);
    return at < 0 ? nullptr : &registers_.at(at);
}

void RegisterPoller::kick(const QString& server)
{
    // Looked up again each time: what send() reports may change the lines.
    for (;;) {
        const auto it = lines_.find(server);
        if (it == lines_.end() || it->busy || it->queue.isEmpty())
            return;
        it->current = it->queue.takeFirst();
        send(server, it.value());
    }
}

void RegisterPoller::send(const QString& server, Line& line)
{
    const Job job = line.current;
    const RegisterRecord* record = recordOf(job.key);
    if (!record)
        return;
    // Reading credentials means the settings file and deciphering: once per cashier and round.
    const QString credentialsKey
        = server + QLatin1Char('\n') + record->cashier + QLatin1Char('\n') + record->client;
    auto known = roundCredentials_.find(credentialsKey);
    if (known == roundCredentials_.end())
        known = roundCredentials_.insert(credentialsKey, credentials_ ? credentials_(*record) : FsAuth());
    const FsAuth auth = known.value();
    if (auth.password().isEmpty()) {
        if (job.document != 0) {
            searchStep(job.key, nullptr);
            return;
        }
        RegisterPoll poll;
        poll.record = *record;
        poll.errorText = tr("Пароль кассира %1 для сервера %2 не известен: выберите кассу в форме и введите "
                            "пароль")
                             .arg(record->cashier, server);
        qCDebug(lcPoll).noquote() << "poll" << job.key << "not sent:" << poll.errorText;
        finishStatus(job, poll);
        return;
    }
    FsRequest req = record->request(job.document == 0 ? FsOperation::Status : FsOperation::GetDocument, auth);
    if (job.document != 0) {
        QVariantMap params;
        params.insert(QStringLiteral("number"), QString::number(job.document));
        req.setParams(params);
    }
    line.busy = true;
    line.inFlight = req;
    line.clock.start();
    ++sent_;
    if (job.document == 0)
        client_->getStatus(req);
    else
        client_->docGetRequest(req);
}

RegisterPoller::Line* RegisterPoller::lineOf(const FsRequest& req)
{
    const auto it = lines_.find(FsRequest::serverOf(req.host(), req.port()));
    if (it == lines_.end() || !it->busy || it->inFlight != req)
        return nullptr;
    return &it.value();
}

bool RegisterPoller::endJob(const FsRequest& request, Job* job, qint64* elapsed)
{
    Line* line = lineOf(request);
    if (!line)
        return false;
    *job = line->current;
    *elapsed = line->clock.elapsed();
    line->busy = false;
    line->inFlight = FsRequest();
    return true;
}

void RegisterPoller::onResult(const FsOutcome& outcome)
{
    Job job;
    qint64 elapsed = 0;
    if (!endJob(outcome.request(), &job, &elapsed))
        return;
    const QString server = FsRequest::serverOf(outcome.request().host(), outcome.request().port());
    if (job.document != 0) {
        const QVariantMap document = outcome.result();
        searchStep(job.key, &document);
    } else if (const RegisterRecord* record = recordOf(job.key)) {
        RegisterPoll poll;
        poll.record = *record;
        poll.ok = true;
        poll.status = outcome.result();
        poll.elapsedMs = elapsed;
        qCDebug(lcPoll).noquote() << "poll" << job.key << "status in" << elapsed << "ms";
        const QVariantMap status = statusOf(poll.status);
        const int shift = status.value(QStringLiteral("cycleNumber")).toInt();
        const int last
            = status.value(QStringLiteral("fsStatus")).toMap().value(QStringLiteral("lastDocNumber")).toInt();
        if (openings_ && status.value(QStringLiteral("cycleOpened")).toBool() && shift > 0 && last > 0
            && !openings_->known(job.key, shift) && !searches_.contains(job.key)) {
            searches_.insert(job.key, OpeningSearch(shift, last));
            // The search goes first on this line, ahead of the other registers' polls.
            lines_[server].queue.prepend(Job { job.key, searches_.value(job.key).next() });
        }
        finishStatus(job, poll);
    }
    kick(server);
}

void RegisterPoller::onError(const FsError& error)
{
    Job job;
    qint64 elapsed = 0;
    if (!endJob(error.request(), &job, &elapsed))
        return;
    const QString server = FsRequest::serverOf(error.request().host(), error.request().port());
    if (job.document != 0) {
        searchStep(job.key, nullptr);
    } else if (const RegisterRecord* record = recordOf(job.key)) {
        RegisterPoll poll;
        poll.record = *record;
        poll.error = error;
        poll.errorText = ErrorWording::of(error).text.simplified();
        poll.elapsedMs = elapsed;
        qCDebug(lcPoll).noquote() << "poll" << job.key << "failed in" << elapsed << "ms:" << poll.errorText;
        finishStatus(job, poll);
    }
    kick(server);
}

void RegisterPoller::searchStep(const QString& key, const QVariantMap* document)
{
    auto it = searches_.find(key);
    if (it == searches_.end())
        return;
    OpeningSearch& search = it.value();
    if (document)
        search.feed(*document);
    else
        search.fail();
    if (!search.isDone()) {
        if (const RegisterRecord* record = recordOf(key))
            lines_[record->server()].queue.prepend(Job { key, search.next() });
        return;
    }
    const OpeningSearch finished = search;
    searches_.erase(it);
    qCInfo(lcPoll).noquote() << "poll" << key << "opening of shift" << finished.shiftNumber()
                             << (finished.found() ? finished.opened().toString(Qt::ISODate)
                                                  : QStringLiteral("not found"))
                             << "after" << finished.requests() << "documents";
    // A failed fetch is tried again at a later round; an answer either way is kept.
    if (!finished.settled() || !openings_)
        return;
    openings_->keep(key, finished.shiftNumber(), finished.opened());
    if (finished.found())
        emit openingFound(key, finished.shiftNumber(), finished.opened());
}

void RegisterPoller::finishStatus(const Job& job, RegisterPoll poll)
{
    poll.finishedAt = QDateTime::currentDateTimeUtc();
    lastElapsed_.insert(job.key, poll.elapsedMs);
    ++done_;
    emit polled(poll);
    countDone();
}

void RegisterPoller::countDone()
{
    done_ = qMin(done_, total_);
    emit progress(done_, total_);
    if (done_ == total_) {
        emit roundFinished();
        if (running_)
            timer_.start();
    }
}
