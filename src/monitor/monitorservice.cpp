/*
 * Polls a set of cash registers and turns each result into metrics served over HTTP and into log
 * lines about what changed. Shared state hangs on two indexes: byKey_ maps a register's key to its
 * place in watched_, and the index in that entry points into metrics_, so the three are filled and
 * rebuilt together. Registers come from the configuration and from addRemembered(); start() or
 * pollOnce() waits for stored passwords, then begin() hands the list to the poller. Results come
 * back through onPolled(), which logs first and then updates the metrics that /metrics renders.
 */
#include "monitorservice.h"

#include "metricsserver.h"
#include "metricstext.h"
#ifdef PARVELIN_CHAIN_JOURNAL
#include "journalfeed.h"
#endif
#include "pollerrorkind.h"
#include "pvconfig.h"
#include "registerpoll.h"
#include "registerpoller.h"
#include "secretstore.h"
#include "shiftopenings.h"

#include "httpsaccessmanager.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcMonitor, "parvelin.monitor")

namespace {

// The pins of the configuration's servers, as the client asks for them at each handshake.
class ConfigTrust final : public TlsTrust {
public:
    // Pins are copied here, keyed by "host:port", so a changed configuration takes effect only
    // through a new object, which reconfigure() makes. A server without a pin gets no entry, and
    // the lookup then returns an empty array.
    explicit ConfigTrust(const MonitorConfig& config)
    {
        for (const MonitorConfig::Server& server : config.servers) {
            if (!server.fingerprint.isEmpty())
                pins_.insert(server.address(), server.fingerprint);
        }
    }
    QByteArray pinnedFingerprint(const QString& server) const override { return pins_.value(server); }

private:
    QHash<QString, QByteArray> pins_;
};

RegisterRecord recordOf(const MonitorConfig::Server& server, const MonitorConfig::Register& reg)
{
    RegisterRecord r;
    r.host = server.host;
    r.port = server.port;
    // The comparison is exact and case-sensitive: whatever is not "https" becomes the plain
    // scheme.
    r.scheme = server.scheme == QLatin1String("https") ? PvConfig::HttpsScheme : PvConfig::HttpScheme;
    r.cashier = server.cashier;
    r.client = server.client;
    r.serial = reg.serial;
    r.regNumber = reg.regNumber;
    r.inn = reg.inn;
    r.name = reg.name;
    return r;
}

// The password may be left empty: the secret store is asked with just such a value, by cashier and
// client.
FsAuth authOf(const QString& cashier, const QString& password, const QString& client)
{
    FsAuth auth;
    auth.setCashier(cashier);
    auth.setPassword(password);
    auth.setClient(client);
    return auth;
}

} // namespace

MonitorService::MonitorService(const MonitorConfig& config, QObject* parent)
    : QObject(parent)
    , config_(config)
    , server_(new MetricsServer(this))
    , poller_(new RegisterPoller(this))
{
    // Comes before the journal's loop below, which walks watched_ and reads metrics_. With nothing
    // from before, each register starts a fresh metrics entry.
    watchConfigured({}, RegisterMetrics());
    metrics_.setPace(config_.interval, config_.timeout);
    if (!config_.shiftsFile.isEmpty()) {
        openings_ = std::make_unique<ShiftOpenings>(config_.shiftsFile);
        poller_->setOpenings(openings_.get());
    }
    // One trust object is shared by the poller and the journal feed, so both check the same pins.
    const auto trust = std::make_shared<ConfigTrust>(config_);
    poller_->setTrust(trust);
#ifdef PARVELIN_CHAIN_JOURNAL
    if (config_.journal.enabled()) {
        feed_ = new JournalFeed(
            config_.journal, config_.interval, config_.timeout, trust,
            [this](const RegisterRecord& r) { return credentialsFor(r); }, this);
        for (const Watched& w : watched_)
            feed_->add(w.record, metrics_.at(w.index).reg);
    }
#endif
    // The configuration counts in seconds and the poller in milliseconds: the default timeout of
    // 20 becomes 20000, the default interval of 60 becomes 60000.
    poller_->setTimeouts(config_.timeout * 1000, config_.timeout * 1000);
    poller_->setInterval(config_.interval * 1000);
    poller_->setMaxPause(MaxPauseSeconds * 1000);
    poller_->setCredentials([this](const RegisterRecord& r) { return credentialsFor(r); });
    connect(poller_, &RegisterPoller::polled, this, &MonitorService::onPolled);
    connect(poller_, &RegisterPoller::roundFinished, this, &MonitorService::onRoundFinished);
    connect(poller_, &RegisterPoller::openingFound, this, &MonitorService::onOpeningFound);

    // The text is built anew at each request from the current metrics, with the feed's own lines
    // appended where there is a feed.
    server_->route(QStringLiteral("/metrics"), [this] {
        MetricsServer::Response response;
        response.contentType = QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8");
        response.body = metrics_.exposition();
#ifdef PARVELIN_CHAIN_JOURNAL
        if (feed_) {
            MetricsText feedText;
            feed_->exposition(&feedText);
            response.body += feedText.text();
        }
#endif
        return response;
    });
    // Answers the same whether or not any register does: it tells only that this process still
    // serves requests.
    server_->route(QStringLiteral("/healthz"), [] {
        MetricsServer::Response response;
        response.body = QByteArrayLiteral("ok\n");
        return response;
    });
}

MonitorService::~MonitorService() = default;

// Fills watched_, byKey_, serverOf_ and metrics_ from config_, and expects them empty. A register
// already in |before| under the same key keeps its history; |before| and |beforeMetrics| must
// belong together, since the indexes of one point into the other.
void MonitorService::watchConfigured(const QList<Watched>& before, const RegisterMetrics& beforeMetrics)
{
    QHash<QString, int> known;
    for (int i = 0; i < before.size(); ++i)
        known.insert(before.at(i).record.key(), i);
    for (int s = 0; s < config_.servers.size(); ++s) {
        const MonitorConfig::Server& server = config_.servers.at(s);
        serverOf_.insert(server.address(), s);
        for (const MonitorConfig::Register& reg : server.registers) {
            Watched w;
            w.record = recordOf(server, reg);
            const auto old = known.constFind(w.record.key());
            // A register that was only remembered until now and has since been put into the
            // configuration starts afresh instead of inheriting its old entry.
            if (old != known.constEnd() && !before.at(*old).remembered) {
                const int index = before.at(*old).index;
                // The copy carries over what was last logged, so a reload does not repeat
                // warnings. The record is then rebuilt, as the cashier or name may have changed
                // under the same key, and the index is replaced by the one in the new metrics_.
                w = before.at(*old);
                w.record = recordOf(server, reg);
                w.index = metrics_.adopt(beforeMetrics.at(index), reg, server.zone);
            } else {
                w.index = metrics_.add(server.address(), reg, server.zone);
            }
            // The size before the append is the place the entry is about to take: with two watched
            // already, the third is filed under 2. Swapping these two lines would shift each
            // lookup by one.
            byKey_.insert(w.record.key(), watched_.size());
            watched_.append(w);
        }
    }
}

void MonitorService::reconfigure(const MonitorConfig& config)
{
    // Copies, taken before anything is cleared: the old entries and their metrics are still needed
    // to carry the history over.
    const QList<Watched> before = watched_;
    const RegisterMetrics beforeMetrics = metrics_;
    // The listening address in force outlives a reload, as nothing here reopens the server's
    // socket.
    const QString listen = config_.listen;
    config_ = config;
    config_.listen = listen;
    watched_.clear();
    byKey_.clear();
    serverOf_.clear();
    metrics_ = RegisterMetrics();
    watchConfigured(before, beforeMetrics);
    metrics_.setPace(config_.interval, config_.timeout);
    for (const Watched& w : before) {
        // Configured registers missing from the new file are dropped here; remembered ones stay
        // unless the file now names them, in which case watchConfigured() has already added them.
        if (!w.remembered || byKey_.contains(w.record.key()))
            continue;
        Watched kept = w;
        kept.index = metrics_.adopt(
            beforeMetrics.at(w.index), beforeMetrics.at(w.index).reg, beforeMetrics.at(w.index).zone);
        byKey_.insert(kept.record.key(), watched_.size());
        watched_.append(kept);
    }
    poller_->setTrust(std::make_shared<ConfigTrust>(config_));
    poller_->setTimeouts(config_.timeout * 1000, config_.timeout * 1000);
    poller_->setInterval(config_.interval * 1000);
    // The cached credentials of the round are dropped with it: a password changed is used now.
    poller_->setCredentials([this](const RegisterRecord& r) { return credentialsFor(r); });
    // Before the start the poller needs no list yet: begin() will hand over whatever watched_
    // holds by then.
    if (started_)
        setRegisters();
    qCInfo(lcMonitor).noquote() << "configuration" << config_.fileName << "read again:" << watched_.size()
                                << "registers";
}

// Adds registers known from elsewhere than the configuration. A key already watched is skipped, so
// the configuration wins and a duplicate in the list counts once. The poller is not told here, so
// call this before start(). Such a record brings no time zone, hence the system's.
void MonitorService::addRemembered(const QList<RegisterRecord>& registers)
{
    for (const RegisterRecord& record : registers) {
        if (!record.isValid() || byKey_.contains(record.key()))
            continue;
        Watched w;
        w.record = record;
        w.remembered = true;
        const MonitorConfig::Register reg { record.serial, record.regNumber, record.inn, record.name };
        w.index = metrics_.add(record.server(), reg, QTimeZone::systemTimeZone());
        byKey_.insert(record.key(), watched_.size());
        watched_.append(w);
#ifdef PARVELIN_CHAIN_JOURNAL
        if (feed_)
            feed_->add(record, reg);
#endif
    }
}

// |error| is written only on failure and must not be null.
bool MonitorService::listen(const QHostAddress& address, quint16 port, QString* error)
{
    if (server_->listen(address, port))
        return true;
    *error = server_->errorString();
    return false;
}

// Used by both the poller and the feed. An unknown register gets its own cashier with no password,
// a remembered one the saved credentials, and a configured one its server's, with the password
// from the configuration or from the secret store.
FsAuth MonitorService::credentialsFor(const RegisterRecord& record) const
{
    const auto w = byKey_.constFind(record.key());
    if (w == byKey_.constEnd())
        return authOf(record.cashier, QString(), record.client);
    if (watched_.at(*w).remembered)
        return RegisterPoller::savedCredentials()(record);
    // Relies on record.server() being spelled exactly like the address() the server was filed
    // under: value() gives 0, the first server, for a key it does not have.
    const MonitorConfig::Server& server = config_.servers.at(serverOf_.value(record.server()));
    if (server.source != MonitorConfig::PasswordSource::SecretStore)
        return authOf(server.cashier, server.password, server.client);
    const FsAuth auth = authOf(server.cashier, QString(), server.client);
    const QString stored = SecretStore::instance().password(server.address(), auth);
    // Null means the store has given nothing yet, unlike an empty password. The fetch serves a
    // later call; this one still returns without a password.
    if (stored.isNull())
        SecretStore::instance().fetch(server.address(), auth);
    return authOf(server.cashier, stored, server.client);
}

void MonitorService::start()
{
    // Passwords kept in the secret store are asked for first, so that the first round has them;
    // a store that says nothing of an entry (or nothing at all) holds the start up for a while only.
    int asked = 0;
    for (const MonitorConfig::Server& server : config_.servers) {
        if (server.source != MonitorConfig::PasswordSource::SecretStore)
            continue;
        SecretStore::instance().fetch(server.address(), authOf(server.cashier, QString(), server.client));
        ++asked;
    }
    // The window's credentials: those without a password in its file start a fetch from the store.
    for (const Watched& w : watched_) {
        if (w.remembered && RegisterPoller::savedCredentials()(w.record).password().isEmpty())
            ++asked;
    }
    if (asked == 0) {
        begin(true);
        return;
    }
    auto* guard = new QTimer(this);
    guard->setSingleShot(true);
    // Reached from three sides: the timer, a store that turns unavailable, and the last awaited
    // answer. Whichever comes first begins the polling. The timer is removed with deleteLater()
    // because this may be running inside its own timeout signal.
    const auto go = [this, guard] {
        guard->stop();
        guard->deleteLater();
        if (!started_)
            begin(!once_);
    };
    connect(guard, &QTimer::timeout, this, go);
    connect(&SecretStore::instance(), &SecretStore::stateChanged, this, [go] {
        if (SecretStore::instance().state() == SecretStore::Unavailable)
            go();
    });
    // Shared, because the count must outlive this function and the connected lambda holds only a
    // copy of the pointer. Two servers and one remembered register waiting make 3, and the third
    // answer starts the polling. Answers are counted, not matched to entries.
    auto remaining = std::make_shared<int>(asked);
    connect(&SecretStore::instance(), &SecretStore::fetched, this, [go, remaining] {
        if (--*remaining == 0)
            go();
    });
    // Ten seconds at most, after which polling begins with whatever passwords have arrived.
    guard->start(10000);
}

void MonitorService::pollOnce()
{
    // Set before start(), which may begin polling before it returns.
    once_ = true;
    start();
}

void MonitorService::begin(bool repeat)
{
    if (started_)
        return;
    started_ = true;
    // Drops the connections made in start(), so late answers from the store cannot run its lambda
    // again.
    disconnect(&SecretStore::instance(), nullptr, this, nullptr);
    // The poller must have its list before it is started.
    setRegisters();
    if (repeat)
        poller_->start();
    else
        poller_->pollAll();
#ifdef PARVELIN_CHAIN_JOURNAL
    if (feed_ && repeat)
        feed_->start();
#endif
}

// Takes one result, good or bad. A poll that was under way when a reload dropped its register
// finds no key and is ignored.
void MonitorService::onPolled(const RegisterPoll& poll)
{
    const auto it = byKey_.constFind(poll.key());
    if (it == byKey_.constEnd())
        return;
    Watched& w = watched_[*it];
    const double seconds = poll.elapsedMs / 1000.0;
    logChanges(w, poll);
    if (poll.ok) {
        metrics_.answered(w.index, poll.status, poll.finishedAt, seconds);
#ifdef PARVELIN_CHAIN_JOURNAL
        // Read back from the metrics, so it must follow answered(), which takes in this poll's
        // status.
        if (feed_ && metrics_.at(w.index).sample.lastDocumentNumber)
            feed_->setLastDocument(poll.key(), *metrics_.at(w.index).sample.lastDocumentNumber);
#endif
        if (openings_) {
            // A status without these fields yields shift 0, as a missing value converts to an
            // empty map and then to zero.
            const int shift = poll.status.value(QStringLiteral("cashboxStatus"))
                                  .toMap()
                                  .value(QStringLiteral("cycleNumber"))
                                  .toInt();
            const QDateTime opened = openings_->openedAt(poll.key(), shift);
            // When no opening time is known the metric is left as it is; onOpeningFound() sets it
            // once one is found.
            if (opened.isValid())
                metrics_.setShiftOpened(w.index, opened);
        }
        return;
    }
    // A missing password outranks the poll's own error, both in the kind and in the words.
    const QString kind = poll.passwordMissing ? QStringLiteral("credentials") : PollErrorKind::of(poll.error);
    metrics_.failed(
        w.index, kind, poll.passwordMissing ? noPasswordWords(poll.record) : poll.errorText, seconds);
}

// Words for the log and the metrics alike. A register that is unknown or remembered is treated as
// one whose password comes from the store; a configured one is judged by its server's source.
QString MonitorService::noPasswordWords(const RegisterRecord& record) const
{
    const auto w = byKey_.constFind(record.key());
    const bool remembered = w == byKey_.constEnd() || watched_.at(*w).remembered;
    const auto s = serverOf_.constFind(record.server());
    const bool store = remembered
        || (s != serverOf_.constEnd()
            && config_.servers.at(*s).source == MonitorConfig::PasswordSource::SecretStore);
    if (!store)
        return QStringLiteral("Пароль для сервера %1 не известен").arg(record.server());
    // A service runs with no user's session, where no secret store answers.
    return QStringLiteral("Пароль для сервера %1 не получен из хранилища паролей (у службы, запущенной без "
                          "сеанса пользователя, хранилища нет). Для службы возьмите пароль из файла "
                          "(password-file=, только для владельца) или из переменной окружения "
                          "(password-env=, заданной в /etc/default/parvelin-monitor: её читает "
                          "EnvironmentFile= службы)")
        .arg(record.server());
}

// Logs changes, not states: one line when a register goes silent, one when it answers again, and
// one for each warning that appears or goes. Must run for each poll, as it compares with what |w|
// kept from the one before.
void MonitorService::logChanges(Watched& w, const RegisterPoll& poll)
{
    const RegisterMetrics::Entry& e = metrics_.at(w.index);
    const QString who = e.reg.name.isEmpty()
        ? QStringLiteral("%1 on %2").arg(e.reg.words(), e.server)
        : QStringLiteral("%1 «%2» on %3").arg(e.reg.words(), e.reg.name, e.server);
    if (!poll.ok) {
        if (w.said != Watched::Said::Down) {
            qCWarning(lcMonitor).noquote()
                << "register" << who << "does not answer:"
                << (poll.passwordMissing ? noPasswordWords(poll.record) : poll.errorText);
        }
        // The kept warnings are not cleared, so those still in force after an outage are not
        // announced a second time.
        w.said = Watched::Said::Down;
        return;
    }
    if (w.said == Watched::Said::Down)
        qCInfo(lcMonitor).noquote() << "register" << who << "answers again";
    w.said = Watched::Said::Up;
    const QDateTime opened = openings_ ? openings_->openedAt(poll.key(),
                                 poll.status.value(QStringLiteral("cashboxStatus"))
                                     .toMap()
                                     .value(QStringLiteral("cycleNumber"))
                                     .toInt())
                                       : QDateTime();
    const QDateTime now = poll.finishedAt.isValid() ? poll.finishedAt : QDateTime::currentDateTimeUtc();
    const QList<RegisterWarnings::Warning> warnings = RegisterWarnings::of(
        RegisterWarnings::factsOf(poll.status, opened, now, e.zone), RegisterWarnings::Thresholds(), e.zone);
    // A warning is the same one while its kind and severity stay: its words count the days.
    const auto has = [](const QList<RegisterWarnings::Warning>& list, const RegisterWarnings::Warning& x) {
        // A text going from "3 days" to "2 days" thus logs nothing, while a change of severity
        // logs two lines: the new warning, and the old one as gone.
        return std::any_of(list.cbegin(), list.cend(), [&x](const RegisterWarnings::Warning& y) {
            return y.kind == x.kind && y.severity == x.severity;
        });
    };
    for (const RegisterWarnings::Warning& warning : warnings) {
        if (!has(w.warnings, warning))
            qCWarning(lcMonitor).noquote() << "register" << who << "warns:" << warning.text;
    }
    for (const RegisterWarnings::Warning& warning : qAsConst(w.warnings)) {
        if (!has(warnings, warning))
            qCInfo(lcMonitor).noquote() << "register" << who << "no longer warns:" << warning.text;
    }
    // Replaced only after both loops, which need the old list and the new one side by side.
    w.warnings = warnings;
}

void MonitorService::setRegisters()
{
    QList<RegisterRecord> list;
    list.reserve(watched_.size());
    for (const Watched& w : qAsConst(watched_))
        list.append(w.record);
    poller_->setRegisters(list);
}

void MonitorService::onRoundFinished()
{
    // A single round was asked for, so the poller is stopped before listeners hear that it is
    // over.
    if (once_)
        poller_->stop();
    emit roundFinished();
}

// The opening time may arrive well after the poll that prompted the search, so the register is
// looked up again and ignored if no longer watched.
void MonitorService::onOpeningFound(const QString& key, int, const QDateTime& opened)
{
    const auto it = byKey_.constFind(key);
    if (it != byKey_.constEnd())
        metrics_.setShiftOpened(watched_.at(*it).index, opened);
}
