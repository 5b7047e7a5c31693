#pragma once

#include "simdocuments.h"
#include "simregister.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QString>
#include <QStringList>

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

// The HTTP face of the simulated fiscal server: credentials, register selection, the seven
// operation paths, the loopback-only control paths and the deliberate faults.
class FiscalSimulator final {
public:
    struct Options {
        QString host = QStringLiteral("127.0.0.1");
        int port = 8180;
        QString fault = QStringLiteral("none");
        int slowMs = 40000;
        QString cashier;
        QString password;
        QString client;
        // Both set: HTTPS with this certificate and private key (PEM files).
        QString tlsCert;
        QString tlsKey;
        // More than 0: the first register's storage holds that many documents (SimDocumentSeries)
        // in place of its short history.
        int documents = 0;
        // Above 0: a fleet of that many registers in varied states (simfleet.h) in place of the two.
        int registers = 0;
        // How long the fleet's slow register holds each answer, in ms.
        int registerSlowMs = 3000;
        // Above 0: that register of the fleet (from 1) sends each answer in pieces spread over
        // trickleMs, so that bytes keep coming and the whole comes late.
        int trickleRegister = 0;
        int trickleMs = 3000;
        // Not empty: a hostile server, which appends this to every text of its own in an answer
        // (error descriptions, item, user and place names, the status's words).
        QString hostile;
    };

    explicit FiscalSimulator(const Options& options);

    static const QStringList& faultModes();

    // False when the TLS certificate or key could not be loaded.
    bool isValid() const { return !tlsUnsupported && server->is_valid(); }
    // Binds the listening socket; false when the address or port cannot be taken.
    bool bind();
    int port() const { return boundPort; }
    const SimRegister::Identity& firstRegister() const;
    const std::vector<SimRegister::Identity>& registerIdentities() const { return identities; }

    // Serves until stop(); called from the main thread.
    bool run();
    // Safe from any thread: ends run() and wakes requests that are waiting on purpose.
    void stop();

private:
    struct Answer {
        int status = 200;
        QByteArray body;
        httplib::Headers headers;
    };

    void resetState();
    void handle(const httplib::Request& req, httplib::Response& res);
    void handleControl(const httplib::Request& req, httplib::Response& res);
    Answer answer(const httplib::Request& req);
    Answer answerOperation(const std::string& path, const httplib::Request& req, SimRegister& reg);
    SimRegister* selectRegister(const httplib::Request& req, QString* error);
    bool authorised(const httplib::Request& req) const;
    void recordRequest(const httplib::Request& req);
    void dropConnection(const httplib::Request& req);
    // The connection |req| came on; INVALID_SOCKET where it is not found.
    static socket_t socketOf(const httplib::Request& req);
    bool waitSlow(int milliseconds);
    // Holds an answer back; false where the simulator stops or the client closed its connection.
    // |whileSlowFault|: only while the slow fault lasts.
    bool holdFor(const httplib::Request& req, int milliseconds, bool whileSlowFault);
    bool forTrickleRegister(const httplib::Request& req);
    // True when |req| names a register that answers slowly.
    bool forSlowRegister(const httplib::Request& req);

    static Answer json(int status, const QJsonObject& object);
    // The answer's texts with |text| appended (Options::hostile).
    static QByteArray hostileBody(const QByteArray& body, const QString& text);
    static Answer serverError(int result, const QString& text);

    Options options;
    std::vector<SimRegister::Identity> identities;
    // An httplib::SSLServer where the options ask for TLS.
    std::unique_ptr<httplib::Server> server;
    bool tlsUnsupported = false;
    int boundPort = 0;

    std::mutex stateMutex; // guards everything below
    std::vector<std::unique_ptr<SimRegister>> registers;
    QString fault;
    QJsonArray returns;
    QJsonArray requests;
    QSet<QString> sessions;

    std::shared_ptr<const SimDocumentSeries> series;
    // Requests being answered now, and the most at once since the last look (/_sim/inflight).
    std::atomic<int> inFlight { 0 };
    std::atomic<int> peakInFlight { 0 };
    // The connections of requests being held: one whose client has gone (it closed on giving up)
    // is no longer counted in flight when the next request comes, though its thread has not yet
    // looked again.
    std::mutex heldMutex;
    std::vector<socket_t> held;
    int clientsGone();
    // Document numbers the server does not give (/_sim/withhold): a fetch of one fails.
    QSet<int> withheld;
    bool withheldBusy = false;
    bool withheldEmpty = false;

    std::mutex wakeMutex;
    std::condition_variable wake;
    std::atomic<bool> stopping { false };
    // run() has returned, or will not serve because a stop came first.
    std::atomic<bool> ended { false };
};
