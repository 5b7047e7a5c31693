#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A PostgreSQL server of the test's own: a cluster made by initdb in a temporary folder, served by
// pg_ctl on a Unix socket in that folder (no TCP port), gone with the object. Its superuser
// ("admin") and every role made here log in with a password (SCRAM), as a chain's server asks.
// The server refuses to run as root: where the test is root, the cluster belongs to the postgres
// user (or nobody) and its programs run as that user (setpriv).
class PostgresServer final {
public:
    PostgresServer();
    ~PostgresServer();

    // Makes and starts the cluster. False where the server's programs are missing (|whyNot| says
    // which, for QSKIP) or it did not start (|whyNot| with its log).
    bool start(QString* whyNot);
    bool isRunning() const { return running; }
    // Stops the server at once (as a crash or a power cut does), and starts it again.
    bool stop();
    bool restart();

    static inline const QString AdminPassword = QStringLiteral("admin-secret");
    // libpq's keywords for |database| as |user|; the password goes apart.
    QString connection(const QString& database, const QString& user = QStringLiteral("admin")) const;
    // Runs |sql| as the superuser in |database|; an error text, empty when done.
    QString exec(const QString& sql, const QString& database = QStringLiteral("postgres")) const;
    // A new database owned by a new role of the same name (password |name|), as a chain's
    // administrator makes one for the journal.
    QString createDatabase(const QString& name) const;
    // A role that logs in with |name| as its password, member of |memberOf| where given.
    QString createLogin(const QString& name, const QString& memberOf = QString()) const;

    // Where the programs are: PARVELIN_PG_BIN, else the folder of initdb on PATH, else the
    // newest /usr/lib/postgresql/*/bin; empty where there is none.
    static QString binaries();

private:
    bool run(const QString& program, const QStringList& arguments, QString* output) const;

    std::unique_ptr<QTemporaryDir> dir;
    QString bin;
    QString data;
    QString socketDir;
    bool running = false;
    bool asOtherUser = false;
    unsigned int uid = 0;
    unsigned int gid = 0;
};
