/*
 * Runs a throwaway PostgreSQL cluster for tests by driving the server's own command-line programs
 * through one helper, run(). start() must come first: it finds the programs, makes the folder,
 * settles which user they run as, and only then calls initdb, restart() and exec(). The connection
 * string, the SQL calls and later restarts all rely on the folder and paths it stored. SQL goes
 * through short-lived Qt connections over the socket, and failures come back as text, empty
 * meaning success.
 */
#include "postgresserver.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

#include <pwd.h>
#include <unistd.h>

namespace {

// With TCP off, the number only forms the socket's file name (.s.PGSQL.5432). Each server has a
// socket folder of its own, so several can use the same port at once.
const int port = 5432;
// Only a hang is bounded: initdb and a start take seconds.
const int processBound = 120000;

} // namespace

PostgresServer::PostgresServer() = default;

// This body runs before the members are destroyed, so the server is down before the temporary
// folder is removed under it. An immediate stop is enough, as the data goes too.
PostgresServer::~PostgresServer()
{
    if (running) {
        QString ignored;
        run(bin + QStringLiteral("/pg_ctl"),
            { QStringLiteral("-D"), data, QStringLiteral("-m"), QStringLiteral("immediate"),
                QStringLiteral("stop") },
            &ignored);
    }
}

QString PostgresServer::binaries()
{
    const QString env = qEnvironmentVariable("PARVELIN_PG_BIN");
    // Taken as given: a wrong folder here shows up only when initdb fails to run.
    if (!env.isEmpty())
        return env;
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    if (!onPath.isEmpty()) {
        // The initdb on PATH may be a symbolic link, so its target is resolved first; pg_ctl and
        // postgres are looked for beside the real file.
        const QFileInfo real(QFileInfo(onPath).canonicalFilePath());
        if (QFileInfo::exists(real.absolutePath() + QStringLiteral("/pg_ctl"))
            && QFileInfo::exists(real.absolutePath() + QStringLiteral("/postgres")))
            return real.absolutePath();
    }
    QDir lib(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, since as text "9" would come before "10" in descending order. A name
    // that is not a whole number counts as 0 and goes last.
    std::sort(versions.begin(), versions.end(),
        [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& v : versions) {
        const QString folder = lib.filePath(v + QStringLiteral("/bin"));
        if (QFileInfo::exists(folder + QStringLiteral("/initdb"))
            && QFileInfo::exists(folder + QStringLiteral("/postgres")))
            return folder;
    }
    return QString();
}

// Waits for the program to end and gives its standard output and error as one text. True only for
// a normal exit with code 0; a crash, a timeout or a program that could not start gives false.
// Needs the folder, which is its working directory.
bool PostgresServer::run(const QString& program, const QStringList& arguments, QString* output) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(dir->path());
    if (asOtherUser) {
        // The "--" ends setpriv's own options, so that those of the program, such as -D, are
        // passed on to it.
        QStringList all { QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
            QStringLiteral("--clear-groups"), QStringLiteral("--"), program };
        all += arguments;
        p.start(QStringLiteral("setpriv"), all);
    } else {
        p.start(program, arguments);
    }
    if (!p.waitForFinished(processBound)) {
        p.kill();
        p.waitForFinished(processBound);
        *output = QStringLiteral("%1 did not finish: %2").arg(program, QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool PostgresServer::start(QString* whyNot)
{
    bin = binaries();
    if (bin.isEmpty()) {
        *whyNot = QStringLiteral("PostgreSQL's server programs (initdb, pg_ctl, postgres) are not installed: "
                                 "apt-get install postgresql (or set PARVELIN_PG_BIN)");
        return false;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        *whyNot = QStringLiteral("Qt's PostgreSQL driver is not installed: apt-get install libqt5sql5-psql");
        return false;
    }
    dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/parvelin-pg-XXXXXX"));
    if (!dir->isValid()) {
        *whyNot = dir->errorString();
        return false;
    }
    data = dir->filePath(QStringLiteral("data"));
    socketDir = dir->path();
    const QString passwordFile = dir->filePath(QStringLiteral("admin.password"));
    {
        // The block closes the file, and so writes it out, before initdb reads the password from
        // it.
        QFile f(passwordFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(AdminPassword.toUtf8() + '\n') < 0) {
            *whyNot = f.errorString();
            return false;
        }
    }
    if (::geteuid() == 0) {
        // The server's own user where the package made one, else nobody.
        const passwd* user = ::getpwnam("postgres");
        if (!user)
            user = ::getpwnam("nobody");
        if (!user) {
            *whyNot = QStringLiteral(
                "running as root, and neither a postgres nor a nobody user to run the server as");
            return false;
        }
        // From here on run() goes through setpriv. The temporary folder is open to its owner
        // alone, so it and the password file change hands before initdb runs; initdb then creates
        // the data folder as that user.
        asOtherUser = true;
        uid = user->pw_uid;
        gid = user->pw_gid;
        for (const QString& path : { dir->path(), passwordFile }) {
            if (::chown(QFile::encodeName(path).constData(), uid, gid) != 0) {
                *whyNot = QStringLiteral("cannot give %1 to the server's user").arg(path);
                return false;
            }
        }
    }
    QString output;
    if (!run(bin + QStringLiteral("/initdb"),
            { QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("admin"),
                QStringLiteral("--pwfile=%1").arg(passwordFile), QStringLiteral("--auth=scram-sha-256"),
                QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"),
                QStringLiteral("--no-sync") },
            &output)) {
        *whyNot = QStringLiteral("initdb failed: %1").arg(output);
        return false;
    }
    if (!restart()) {
        QFile log(dir->filePath(QStringLiteral("server.log")));
        log.open(QIODevice::ReadOnly);
        *whyNot = QStringLiteral("the server did not start: %1").arg(QString::fromLocal8Bit(log.readAll()));
        return false;
    }
    // The journal's two roles, as the chain's administrator makes them once for the cluster.
    *whyNot
        = exec(QStringLiteral("CREATE ROLE parvelin_writer NOLOGIN; CREATE ROLE parvelin_reader NOLOGIN"));
    // If making the roles fails, the server is still up with running set, and the destructor stops
    // it.
    return whyNot->isEmpty();
}

// Stops nothing itself: it serves start() for the first launch and a test after stop(). The server
// is started with the same data and socket folders, so earlier connection strings stay good.
bool PostgresServer::restart()
{
    QString output;
    // -w: pg_ctl returns once the server takes connections.
    running = run(bin + QStringLiteral("/pg_ctl"),
        { QStringLiteral("-D"), data, QStringLiteral("-l"), dir->filePath(QStringLiteral("server.log")),
            QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("120"), QStringLiteral("-o"),
            QStringLiteral("-k %1 -p %2 -c listen_addresses='' -c fsync=off -c max_connections=200")
                .arg(socketDir)
                .arg(port),
            QStringLiteral("start") },
        &output);
    if (!running)
        qWarning().noquote() << output;
    return running;
}

// An immediate stop skips the closing checkpoint, so the next start recovers from the write-ahead
// log. When pg_ctl fails, running stays set and the destructor tries again.
bool PostgresServer::stop()
{
    QString output;
    const bool stopped = run(bin + QStringLiteral("/pg_ctl"),
        { QStringLiteral("-D"), data, QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"),
            QStringLiteral("stop") },
        &output);
    if (stopped)
        running = false;
    return stopped;
}

QString PostgresServer::connection(const QString& database, const QString& user) const
{
    // libpq takes a host that begins with a slash as the folder of a Unix socket.
    return QStringLiteral("host=%1 port=%2 dbname=%3 user=%4").arg(socketDir).arg(port).arg(database, user);
}

QString PostgresServer::exec(const QString& sql, const QString& database) const
{
    // A fresh name for each call keeps it from replacing a connection already registered with Qt.
    const QString name
        = QStringLiteral("postgres-server-admin-") + QUuid::createUuid().toString(QUuid::Id128);
    QString error;
    {
        // Both the query and the database handle must be gone before removeDatabase(), which
        // otherwise warns that the connection is still in use; hence the inner block.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setConnectOptions(
            QStringLiteral("host=%1;port=%2;dbname=%3;user=admin").arg(socketDir).arg(port).arg(database));
        db.setPassword(AdminPassword);
        if (!db.open()) {
            error = db.lastError().text();
        } else {
            QSqlQuery q(db);
            if (!q.exec(sql))
                error = q.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

QString PostgresServer::createLogin(const QString& name, const QString& memberOf) const
{
    // The name goes in unquoted as the role and quoted as its password: "shop" gives CREATE ROLE
    // shop LOGIN PASSWORD 'shop'. It must therefore be a plain lower-case identifier, as
    // PostgreSQL folds unquoted names to lower case but not the password.
    QString sql = QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%1'").arg(name);
    if (!memberOf.isEmpty())
        sql += QStringLiteral(" IN ROLE %1").arg(memberOf);
    return exec(sql);
}

QString PostgresServer::createDatabase(const QString& name) const
{
    // The owner has to exist first. The two statements go in separate exec() calls because CREATE
    // DATABASE cannot run inside a transaction, which several statements sent together would form.
    QString error = createLogin(name);
    if (error.isEmpty())
        error = exec(QStringLiteral("CREATE DATABASE %1 OWNER %1").arg(name));
    return error;
}
