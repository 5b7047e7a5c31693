#pragma once

#include "fsauth.h"
#include "openingsearch.h"
#include "registerpoll.h"
#include "registerrecord.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

class FsOutcome;
class HttpsAccessManager;
class QThread;
class TlsTrust;
class ShiftOpenings;

// Asks every register for its status in the background, each at its own time: a register is
// asked again an interval after its last answer (or failure), whatever the others do. Each
// status request ends in one polled() tied to its register: one that fails, is refused or hangs
// until its own deadline spoils no other answer and holds up no other register.
//
// Each server (host:port) has one connection for its registers, one request at a time, and one
// more for a register that keeps it waiting: a request that takes longer than the server's usual
// answers (at least PatienceMs) goes on there with its own deadline, and the registers behind it
// go on. A register found slow is asked on that second connection from then on, until it answers
// in good time again. So a server never carries more than two of this poller's requests at once.
//
// Where a register's shift is open and its opening time is not known, the documents are searched
// for it (OpeningSearch) right after its status, once per register and shift, and the result kept
// (ShiftOpenings).
//
// Uses a client of its own (client()), so the window's requests, its busy state and its question
// on closing know nothing of polls. Opens no box and writes no settings: Core and Network only,
// usable from a QCoreApplication.
class RegisterPoller final : public QObject {
    Q_OBJECT
public:
    // The credentials to ask a register with; a record with no password fails that poll with
    // words saying so (RegisterPoll::passwordMissing), and no request goes out.
    using Credentials = std::function<FsAuth(const RegisterRecord&)>;

    static constexpr int DefaultIntervalMs = 120000;
    // The least a request waits before the registers behind it go to the second connection.
    static constexpr int PatienceMs = 500;

    explicit RegisterPoller(QObject* parent = nullptr);
    ~RegisterPoller() override;

    // The poller has a client of its own, on a thread of its own: the answers are read there.
    // Its trust (TLS pins) and its timeouts (a request given up after |transferMs| without data
    // or |deadlineMs| in all) are set through these, for the requests sent after.
    void setTrust(std::shared_ptr<const TlsTrust> trust);
    void setTimeouts(int transferMs, int deadlineMs);

    // Asked for each register before its status goes out; a sweep (pollAll()) asks once per
    // server, cashier and client id.
    void setCredentials(Credentials credentials)
    {
        credentials_ = std::move(credentials);
        sweepCredentials_.clear();
    }
    // Credentials as the form would fill them, for the register's own server: a password typed
    // in this run for that server, cashier and client id (keepTyped()) first, then the secret
    // store's for that server (a fetch is started where the store has not answered yet, so the
    // next poll has it), then the one the settings file keeps for the cashier.
    static Credentials savedCredentials();
    // A password that has just worked for a server (the form's request was answered): kept in
    // memory for this run only, never written anywhere, and used by savedCredentials(). Registers
    // of that server that were left without a password are asked at once.
    static void keepTyped(const FsRequest& answered);
    // What keepTyped() holds for that server, cashier and client id; null when nothing.
    static QString typedPassword(const QString& server, const QString& cashier, const QString& client);
    // Forgets every typed password (for tests; the program forgets them when it ends).
    static void forgetTyped();

    // The registers to poll. A register no longer listed is dropped; its request in flight, if
    // any, is cancelled and ends unreported. A register newly listed while the poller runs is
    // asked an interval on (it mostly comes with an answer of the form's); pollAll() asks it now.
    void setRegisters(const QList<RegisterRecord>& registers);
    QList<RegisterRecord> registers() const { return records_; }

    // Milliseconds from one register's outcome to its next poll.
    void setInterval(int milliseconds);
    int interval() const { return interval_; }

    // The longest pause after failures in a row: a register that fails is asked again after the
    // interval, then twice, four times that and so on, never after more than |milliseconds|. 0
    // (the default) keeps every register at the interval. Whenever a register of a server answers,
    // the registers of that server that were left pausing because nothing came back from there
    // are asked at once, their pauses forgotten.
    void setMaxPause(int milliseconds) { maxPause_ = qMax(0, milliseconds); }
    int maxPause() const { return maxPause_; }

    // Where opening times are looked up and kept; none (the default) searches nothing.
    void setOpenings(ShiftOpenings* openings) { openings_ = openings; }

    // Polls every register now (a sweep), then each at its own time. stop() ends the polls and
    // cancels what is in flight.
    void start();
    void stop();
    bool isRunning() const { return running_; }

    // A sweep is under way: done() of total() registers have answered or failed since pollAll().
    bool isPolling() const { return total_ > 0 && done_ < total_; }
    int done() const { return done_; }
    int total() const { return total_; }

    // Requests sent by this poller so far (status and document fetches), for tests and figures.
    int requestsSent() const { return sent_; }
    // Requests of this poller on |server|'s connections now: 0, 1 or 2.
    int inFlightOn(const QString& server) const;
    // Requests of this poller on every server now.
    int inFlight() const;

    // A server the poller had no password for at its last poll there, with the cashier asked for.
    struct MissingPassword {
        QString server;
        QString cashier;
        QString client;
        bool operator==(const MissingPassword& o) const
        {
            return server == o.server && cashier == o.cashier && client == o.client;
        }
    };
    // Those servers, in the order of the server's name; empty when every poll had a password.
    QList<MissingPassword> missingPasswords() const;

public slots:
    // Every register now (a sweep) unless a sweep is under way; roundFinished() once each has
    // its outcome.
    void pollAll();

signals:
    void polled(RegisterPoll poll);
    // Of the sweep started by pollAll() or start().
    void progress(int done, int total);
    void roundFinished();
    // A search or this program's own opening report told when |shift| of that register opened.
    void openingFound(QString registerKey, int shift, QDateTime opened);
    // missingPasswords() changed: a server came to have no password, or a password was found for
    // one that had none.
    void missingPasswordsChanged();

private:
    enum class Lane { None, Main, Spare };
    struct Register {
        RegisterRecord record;
        qint64 dueAt = 0; // on clock_, while waiting
        bool waiting = false; // in its server's queue
        bool waitingSlow = false; // in the queue of the second connection
        int document = 0; // the next or current job: 0 a status, else a document of the search
        Lane lane = Lane::None; // where its request is in flight
        FsRequest inFlight;
        qint64 sentAt = 0; // on clock_
        bool slow = false; // kept its server waiting last time: asked on the second connection
        int failures = 0; // in a row
        bool unanswered = false; // its last failure: nothing came back from its server
        bool inSweep = false; // its outcome counts for the sweep under way
    };
    struct Server {
        // Registers waiting, by the time they are due: those for the first connection, and those
        // found slow, for the second.
        std::multimap<qint64, QString> queue;
        std::multimap<qint64, QString> slowQueue;
        QString main; // the register on the first connection; empty while free
        QString spare; // the register on the second one
        qint64 typicalMs = 0; // how long its answers take, smoothed; 0 before the first
        qint64 lastAnswerAt = -1; // on clock_, when a register of it last answered
        QTimer* timer = nullptr; // wakes the queue when the earliest is due or a request outstays
    };

    Server& serverOf(const QString& name);
    void enqueue(Register& r, qint64 dueAt);
    // Ahead of every register waiting: a search's next document.
    void enqueueFirst(Register& r) { enqueue(r, -1); }
    void dequeue(Register& r);
    void dispatch(const QString& server);
    void armTimer(const QString& server);
    void send(Register& r, Lane lane);
    qint64 patienceOf(const Server& s) const;
    // The request in flight on |lane| outstayed its server's patience.
    void outstayed(const QString& server);
    void cancel(Register& r);
    void onResult(const FsOutcome& outcome);
    void onError(const FsError& error);
    // The register whose request this is, once it is freed; null where none waits for it.
    Register* endJob(const FsRequest& request, qint64* elapsed);
    void afterStatus(Register& r, bool answered, bool unanswered);
    // Some other register of that server is in flight or due within an interval.
    bool serverProbed(const Register& r, qint64 within) const;
    void finishStatus(Register& r, RegisterPoll poll);
    void searchStep(Register& r, const QVariantMap* document);
    void countDone(bool one);
    void setMissing(const RegisterRecord& record, bool missing);
    void typedFor(const QString& server);
    qint64 now() const { return clock_.elapsed(); }
    // |call| with the client, on the client's thread.
    void onClient(std::function<void(HttpsAccessManager*)> call);

    QThread* clientThread_;
    HttpsAccessManager* client_ = nullptr;
    Credentials credentials_;
    QList<RegisterRecord> records_;
    QHash<QString, Register> registers_; // by key
    QHash<QString, Server> servers_; // by "host:port"
    QHash<QString, OpeningSearch> searches_; // by register key
    // By server, cashier and client id, with when they were read: for a sweep, or a few seconds.
    QHash<QString, QPair<qint64, FsAuth>> sweepCredentials_;
    QHash<QString, MissingPassword> missing_; // by server
    ShiftOpenings* openings_ = nullptr;
    QElapsedTimer clock_;
    int interval_ = DefaultIntervalMs;
    int maxPause_ = 0;
    bool running_ = false;
    int done_ = 0;
    int total_ = 0;
    int sent_ = 0;
};
