#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QtGlobal>

#include <optional>

// What the monitor watches and how, read from its configuration file (INI): the servers, the
// cashier each is asked as and where that cashier's password comes from, the registers on each
// and how often they are polled. Reading checks everything at once and gives every problem in
// words a system administrator can act on; a file that others can read never hands out a
// password.
class MonitorConfig final {
public:
    struct Register {
        QString serial;
        QString regNumber;
        QString inn;
        // What people call it ("Касса 2, у входа"); may be empty.
        QString name;
        // "ЗН …" or "рег. номер …": how messages name it.
        QString words() const;
    };

    enum class PasswordSource {
        Inline, // password= in this file, which only its owner may read
        File, // password-file=: the first line of a file only its owner may read
        Environment, // password-env=: a variable of the monitor's environment
        SecretStore, // password-store=yes: the system's secret store, as the window keeps it
    };

    struct Server {
        // The section's name after "server.".
        QString id;
        QString host;
        quint16 port = 0;
        // "http" or "https".
        QString scheme;
        // SHA-256 of the server's certificate where it is pinned; empty otherwise.
        QByteArray fingerprint;
        QString cashier;
        QString client;
        PasswordSource source = PasswordSource::Inline;
        // The file or the variable named; empty for the others.
        QString passwordFrom;
        // Known once read; a secret store's password comes later (see SecretStore).
        QString password;
        // The zone the registers' clocks keep; their dates carry none of their own.
        QTimeZone zone;
        QList<Register> registers;

        // "host:port".
        QString address() const;
    };

    // [journal]: the chain's journal on PostgreSQL, fed with every register's documents.
    struct Journal {
        // libpq's connection URI or keywords; empty: no feed.
        QString database;
        // File or Environment (a password is never in this file); Inline here for none at all
        // (the server takes the connection as it is: a Unix socket's peer, a client certificate).
        PasswordSource source = PasswordSource::Inline;
        QString passwordFrom;
        QString password;
        // Documents in flight per server.
        int inflight = 4;
        bool enabled() const { return !database.isEmpty(); }
    };

    static constexpr int DefaultInterval = 60;
    static constexpr int DefaultTimeout = 20;
    static inline const QString DefaultListen = QStringLiteral("127.0.0.1:9531");

    QString fileName;
    // Seconds between two polls of one register.
    int interval = DefaultInterval;
    // Seconds one request may take as a whole.
    int timeout = DefaultTimeout;
    QString listen = DefaultListen;
    // Where the shifts' opening times found are kept; empty: they are not searched for.
    QString shiftsFile;
    // Folder of the log files; empty: log lines go to the standard error only.
    QString logPath;
    unsigned int keepLogs = 10;
    static constexpr int DefaultMaxLogMegabytes = 16;
    // A log file that reaches this is closed and the next one begun.
    int maxLogMegabytes = DefaultMaxLogMegabytes;
    // Lines below this are not written: a healthy poll says nothing above debug.
    QtMsgType logLevel = QtInfoMsg;
    QList<Server> servers;
    Journal journal;

    int registerCount() const;

    // Reads and checks |fileName|; every problem found goes to |errors| (none is left out for
    // an earlier one) and the result is then empty.
    // |journalOnly|: for --migrate, a file with [journal] and no servers will do.
    static std::optional<MonitorConfig> read(
        const QString& fileName, QStringList* errors, bool journalOnly = false);

    // "ADDR:PORT", "[v6]:PORT" or ":PORT" (every address); false when it is none of these.
    static bool parseListen(const QString& text, QHostAddress* address, quint16* port);
    // "AB:CD:…" or plain hex of 32 bytes; empty when it is not that.
    static QByteArray parseFingerprint(const QString& text);
    // True when no one but the owner may read |fileName| (always true where files have no
    // POSIX modes). Root reads anything: what counts is who the file is open to, not who runs.
    static bool isOwnerOnly(const QString& fileName);
    // Empty when only the user who runs the monitor and root can change |fileName|: the file
    // and every folder above it (a sticky folder, /tmp, lets nobody move what is not theirs),
    // where its links lead too. Otherwise what is open and the command that closes it.
    static QString othersCanChange(const QString& fileName);
};
