#pragma once

#include "monitorconfig.h"
#include "registermetrics.h"
#include "registerrecord.h"
#include "registerwarnings.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class JournalFeed;
class MetricsServer;
class RegisterPoller;
class ShiftOpenings;
struct RegisterPoll;

// The monitor at work: polls every register of its configuration through the fleet's poller (each
// register at its own time, servers side by side, a hung register set aside on a second
// connection to its server), keeps what it learnt in RegisterMetrics and serves it on /metrics,
// with /healthz beside it. A register that fails is retried after a pause that doubles with each
// failure in a row (up to MaxPauseSeconds), so that a dead line stops costing a timeout every
// interval; its server is still tried once an interval, and once any register of that server
// answers the others are asked at once. None of it holds up another register's answers.
class MonitorService final : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxPauseSeconds = 900;

    explicit MonitorService(const MonitorConfig& config, QObject* parent = nullptr);
    ~MonitorService() override;

    const MonitorConfig& config() const { return config_; }
    const RegisterMetrics& metrics() const { return metrics_; }
    MetricsServer* server() const { return server_; }
    RegisterPoller* poller() const { return poller_; }
    // The chain's journal's feed, where [journal] asks for one.
    JournalFeed* feed() const { return feed_; }

    // Adds the registers the window remembers, asked with the credentials it keeps.
    void addRemembered(const QList<RegisterRecord>& registers);

    // Serves /metrics and /healthz there; false (and |error| says why) when it cannot.
    bool listen(const QHostAddress& address, quint16 port, QString* error);
    // Polls every register now and then at the interval, once passwords kept in the secret store
    // have been asked for.
    void start();
    // Polls every register once; roundFinished() when each has its outcome.
    void pollOnce();
    // Takes |config| (read again on SIGHUP) in place of the one it runs with: registers still
    // listed keep their figures and counters, those gone leave the page, new ones are polled
    // from the next round. The address it listens on stays.
    void reconfigure(const MonitorConfig& config);

signals:
    void roundFinished();

private:
    struct Watched {
        RegisterRecord record;
        int index = 0; // in metrics_
        bool remembered = false; // from the window's settings
        // What was last said of it in the log: a line is written only when this changes.
        enum class Said { Nothing, Up, Down } said = Said::Nothing;
        QList<RegisterWarnings::Warning> warnings;
    };

    // Adds the configuration's registers to watched_ and metrics_, taking over from |before|
    // the state of those it already watched.
    void watchConfigured(const QList<Watched>& before, const RegisterMetrics& beforeMetrics);
    void logChanges(Watched& w, const RegisterPoll& poll);
    // Words for a poll that had no password to send, for an administrator of a service.
    QString noPasswordWords(const RegisterRecord& record) const;

    void begin(bool repeat);
    void onPolled(const RegisterPoll& poll);
    void onRoundFinished();
    void setRegisters();
    void onOpeningFound(const QString& key, int shift, const QDateTime& opened);
    FsAuth credentialsFor(const RegisterRecord& record) const;

    MonitorConfig config_;
    RegisterMetrics metrics_;
    MetricsServer* server_;
    RegisterPoller* poller_;
    JournalFeed* feed_ = nullptr;
    std::unique_ptr<ShiftOpenings> openings_;
    QList<Watched> watched_;
    QHash<QString, int> byKey_;
    // The configuration's servers by "host:port".
    QHash<QString, int> serverOf_;
    bool once_ = false;
    bool started_ = false;
};
