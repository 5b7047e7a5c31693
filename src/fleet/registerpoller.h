#pragma once

#include "fsauth.h"
#include "openingsearch.h"
#include "registerpoll.h"
#include "registerrecord.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>

class FsOutcome;
class HttpsAccessManager;
class ShiftOpenings;

// Asks every register for its status in the background, round after round at an interval, with
// one request at a time per server (host:port) and servers side by side. Each status request
// ends in one polled() tied to its register, whatever happens to the others: one that fails, is
// refused or hangs until the client gives up spoils no other answer. Where a register's shift is
// open and its opening time is not known, the documents are searched for it (OpeningSearch) on the
// same one-at-a-time line, once per register and shift, and the result kept (ShiftOpenings).
//
// Uses a client of its own (client()), so the window's requests, its busy state and its question
// on closing know nothing of polls. Opens no box and writes no settings: Core and Network only,
// usable from a QCoreApplication.
class RegisterPoller final : public QObject {
    Q_OBJECT
public:
    // The credentials to ask a register with; a record with no password fails that poll with
    // words saying so, and no request goes out.
    using Credentials = std::function<FsAuth(const RegisterRecord&)>;

    static constexpr int DefaultIntervalMs = 120000;

    explicit RegisterPoller(QObject* parent = nullptr);
    ~RegisterPoller() override;

    // The poller's own client: set its trust (TLS pins) and timeouts here.
    HttpsAccessManager* client() const { return client_; }

    // Asked once per round for each server, cashier and client id (the next round asks again).
    void setCredentials(Credentials credentials)
    {
        credentials_ = std::move(credentials);
        roundCredentials_.clear();
    }
    // Credentials from the program's settings and the secret store, as the form would fill them:
    // the saved cashier's record, its password from the store (a fetch is started where the store
    // has not answered yet, so the next round has it).
    static Credentials savedCredentials();

    // The registers to poll. A register no longer listed is dropped from the round; its request in
    // flight, if any, ends unreported.
    void setRegisters(const QList<RegisterRecord>& registers);
    QList<RegisterRecord> registers() const { return registers_; }

    // Milliseconds from the end of one round to the start of the next.
    void setInterval(int milliseconds);
    int interval() const { return timer_.interval(); }

    // Where opening times are looked up and kept; none (the default) searches nothing.
    void setOpenings(ShiftOpenings* openings) { openings_ = openings; }

    // Polls now, then every interval. stop() ends the rounds and cancels what is in flight.
    void start();
    void stop();
    bool isRunning() const { return running_; }

    // A round is under way: done() of total() registers have answered or failed.
    bool isPolling() const { return total_ > 0 && done_ < total_; }
    int done() const { return done_; }
    int total() const { return total_; }

    // Requests sent by this poller so far (status and document fetches), for tests and figures.
    int requestsSent() const { return sent_; }

public slots:
    // A round now, unless one is under way.
    void pollAll();

signals:
    void polled(RegisterPoll poll);
    void progress(int done, int total);
    void roundFinished();
    // A search or this program's own opening report told when |shift| of that register opened.
    void openingFound(QString registerKey, int shift, QDateTime opened);

private:
    struct Job {
        QString key;
        int document = 0; // 0: a status request; else the document number of a search
    };
    struct Line {
        QList<Job> queue;
        bool busy = false;
        Job current;
        FsRequest inFlight;
        QElapsedTimer clock;
    };

    void kick(const QString& server);
    void send(const QString& server, Line& line);
    void onResult(const FsOutcome& outcome);
    void onError(const FsError& error);
    // The line a finished request was on, when it is the one in flight there.
    Line* lineOf(const FsRequest& req);
    // Frees the line |request| went out on; false where no line waits for it any more.
    bool endJob(const FsRequest& request, Job* job, qint64* elapsed);
    void finishStatus(const Job& job, RegisterPoll poll);
    void searchStep(const QString& key, const QVariantMap* document);
    void countDone();
    const RegisterRecord* recordOf(const QString& key) const;

    HttpsAccessManager* client_;
    Credentials credentials_;
    QList<RegisterRecord> registers_;
    QHash<QString, int> registerByKey_;
    QHash<QString, Line> lines_; // by server
    QHash<QString, OpeningSearch> searches_; // by register key
    QHash<QString, qint64> lastElapsed_; // by register key: slow ones go last in their line
    QHash<QString, FsAuth> roundCredentials_; // by server, cashier and client id, for one round
    ShiftOpenings* openings_ = nullptr;
    QTimer timer_;
    bool running_ = false;
    int done_ = 0;
    int total_ = 0;
    int sent_ = 0;
};
