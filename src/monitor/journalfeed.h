#pragma once

#include "monitorconfig.h"
#include "registerrecord.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class ChainJournal;
class FsAuth;
class HttpsAccessManager;
class JournalDownloader;
class MetricsText;
class TlsTrust;

// The monitor's feed of the chain's journal ([journal]): each register's new documents downloaded
// into PostgreSQL as the window's download does (from the last number the database has, the gaps
// the download's ledger holds filled, at most `inflight` requests in flight per server), one
// register after another on each server, the servers side by side, so that a slow server never
// holds up the others. A round starts at the monitor's interval once the last one ended.
//
// The database down (stopped, unreachable, full): the feed says so in one log line, waits and
// tries again with a pause that doubles up to MaxBackoffSeconds, and says in one more line when
// it is back; nothing is lost, as every download resumes from what the database has. Its state is
// on the monitor's page: the last number stored and the documents behind (the register's last
// document, as its status gives it, minus that) of each register, the errors by kind, and whether
// the database answers.
class JournalFeed final : public QObject {
    Q_OBJECT
public:
    static constexpr int FirstBackoffSeconds = 5;
    static constexpr int MaxBackoffSeconds = 300;

    using Credentials = std::function<FsAuth(const RegisterRecord&)>;

    JournalFeed(const MonitorConfig::Journal& config, int intervalSeconds, int timeoutSeconds,
        std::shared_ptr<const TlsTrust> trust, Credentials credentials, QObject* parent = nullptr);
    ~JournalFeed() override;

    void add(const RegisterRecord& record, const MonitorConfig::Register& labels);
    // The register's last document number, as its last status said.
    void setLastDocument(const QString& key, qint64 number);

    // Rounds from now on; a round of its own at once.
    void start();
    bool databaseUp() const { return up; }
    int rounds() const { return roundsDone; }

    // The feed's families, for the monitor's page.
    void exposition(MetricsText* out) const;

signals:
    void roundFinished();
    void databaseChanged(bool up);

private:
    struct Target {
        RegisterRecord record;
        MonitorConfig::Register labels;
        QString serial; // the register's, once known (a register chosen by its registration number)
        std::optional<qint64> lastStored;
        std::optional<qint64> lastDocument;
        QMap<QString, quint64> errors;
    };
    struct Line {
        HttpsAccessManager* client = nullptr;
        JournalDownloader* downloader = nullptr;
        QVector<int> targets;
        int next = 0;
        int current = -1;
    };

    void round();
    void feedNext(Line& line);
    void downloaded(Line& line);
    bool checkDatabase();
    void databaseDown(const QString& why);

    MonitorConfig::Journal config;
    int interval;
    int timeout;
    std::shared_ptr<const TlsTrust> trust;
    Credentials credentials;
    std::unique_ptr<ChainJournal> journal;
    QVector<Target> targets;
    QHash<QString, int> byKey;
    // By server ("host:port").
    QMap<QString, Line> lines;
    QTimer next;
    bool up = false;
    bool told = false; // the database's being down has been logged
    int backoff = FirstBackoffSeconds;
    int running = 0;
    int roundsDone = 0;
    quint64 databaseErrors = 0;
};
