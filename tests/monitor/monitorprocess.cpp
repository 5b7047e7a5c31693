/*
 * Runs the monitor program as a child process for tests and reads back what it serves. A
 * long-lived monitor needs writeConfig() before start(), which passes that file on and learns the
 * port from the program's output; httpGet() can then query it, hangUp() signals it and stop() ends
 * it. run() is separate: it starts a process of its own, waits for the end and returns the exit
 * code and output. The section and serial helpers turn a simulator's details into configuration
 * text, and Exposition parses a metrics answer into series that tests look up by name and labels.
 */
#include "monitorprocess.h"

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#endif

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtDebug>

#include <cmath>
#include <limits>

namespace {

// Far beyond what a loaded machine needs; only keeps a broken program from hanging the test.
constexpr int HangGuard = 120000;

} // namespace

MonitorProcess::MonitorProcess()
{
    // start() looks for the listening line on standard output, so the log must not be mixed into
    // it.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Its log lines (one per request) would drown the test's output; they stay in its pipe.
    process.setStandardErrorFile(QProcess::nullDevice());
}

MonitorProcess::~MonitorProcess()
{
    // Asks the program to end while QProcess still exists; QProcess's own destructor would kill it
    // outright.
    stop();
}

QString MonitorProcess::writeConfig(const QString& text)
{
    config_ = dir.filePath(QStringLiteral("monitor.conf"));
    QFile file(config_);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text.toUtf8());
    file.close();
    // The configuration can hold passwords, as serverSection() writes them, so only the owner may
    // read it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return config_;
}

bool MonitorProcess::start(const QStringList& extraArgs)
{
    stop();
    // Port 0 lets the system pick a free port, so tests running side by side don't collide.
    process.start(QStringLiteral(PARVELIN_MONITOR_PATH),
        QStringList {
            QStringLiteral("--config"), config_, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0") }
            + extraArgs);
    if (!process.waitForStarted(HangGuard)) {
        qWarning() << "monitor did not start:" << process.errorString();
        return false;
    }
    QDeadlineTimer deadline(HangGuard);
    while (!deadline.hasExpired()) {
        // Lines already buffered are taken first, since waitForReadyRead() waits for new data
        // only. The minimum of 1 matters because a timeout of -1 would wait forever.
        if (!process.canReadLine()
            && !process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            if (process.state() != QProcess::Running)
                break;
            continue;
        }
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        if (line.startsWith(QLatin1String("listening: "))) {
            port_ = static_cast<quint16>(line.mid(line.lastIndexOf(QLatin1Char(':')) + 1).toUInt());
            return port_ != 0;
        }
    }
    qWarning() << "monitor did not say where it listens; exit code" << process.exitCode();
    return false;
}

void MonitorProcess::hangUp()
{
#ifdef Q_OS_UNIX
    // Without a running process processId() is 0, and kill() with 0 would signal the test's own
    // process group.
    if (process.state() == QProcess::Running)
        ::kill(pid_t(process.processId()), SIGHUP);
#endif
}

void MonitorProcess::stop()
{
    // Makes repeated calls harmless: both start() and the destructor call this whatever the state.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(HangGuard)) {
        process.kill();
        process.waitForFinished(HangGuard);
    }
}

QByteArray MonitorProcess::httpGet(quint16 port, const QString& path, int* status)
{
    // Stays 0 when the connection fails or the answer has no complete header.
    if (status)
        *status = 0;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(HangGuard))
        return {};
    // HTTP/1.0: the answer comes whole, never in chunks, and ends with the connection.
    socket.write("GET " + path.toUtf8() + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(HangGuard))
        answer += socket.readAll();
    // The last bytes can arrive together with the disconnect that ends the loop.
    answer += socket.readAll();
    const int end = answer.indexOf("\r\n\r\n");
    if (end < 0)
        return {};
    // "HTTP/1.0 " is nine characters long, so the three from index 9 are the status, such as 200.
    if (status)
        *status = answer.mid(9, 3).toInt();
    return answer.mid(end + 4);
}

// With a wrapper, its first entry is the program started, and the rest of it, the monitor's path
// and the arguments follow in that order. A run that times out, crashes or can't start returns
// before any result is filled in.
MonitorProcess::Run MonitorProcess::run(const QStringList& arguments, const QStringList& wrapper)
{
    Run run;
    QProcess process;
    if (wrapper.isEmpty()) {
        process.start(QStringLiteral(PARVELIN_MONITOR_PATH), arguments);
    } else {
        process.start(wrapper.first(),
            wrapper.mid(1) + QStringList { QStringLiteral(PARVELIN_MONITOR_PATH) } + arguments);
    }
    if (!process.waitForFinished(HangGuard) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished(HangGuard);
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString MonitorProcess::serverSection(
    const QString& id, const SimulatorProcess& sim, const QStringList& serials, const QString& extra)
{
    // The port is a number and needs its own arg() call. The last call fills %4 to %8 in one pass,
    // so a password containing "%7" stays as it is.
    return QStringLiteral(
        "[server.%1]\nhost=%2\nport=%3\ncashier=%4\nclient=%5\npassword=%6\nserials=%7\n%8\n")
        .arg(id, sim.host())
        .arg(sim.port())
        .arg(sim.cashier(), sim.client(), sim.password(), serials.join(QLatin1Char(' ')), extra);
}

QStringList MonitorProcess::fleetSerials(const SimulatorProcess& sim)
{
    QStringList serials;
    const int count = sim.value(QStringLiteral("registers")).toInt();
    // Registers are numbered from 1, and the serial is the first word of each value. A count that
    // isn't a number gives an empty list.
    for (int i = 1; i <= count; ++i)
        serials << sim.value(QStringLiteral("register.%1").arg(i)).section(QLatin1Char(' '), 0, 0);
    return serials;
}

Exposition::Exposition(const QByteArray& text)
{
    // A backslash is matched together with the character after it, so an escaped quote doesn't end
    // the label's value.
    static const QRegularExpression label(
        QStringLiteral("([a-zA-Z_][a-zA-Z0-9_]*)=\"((?:[^\"\\\\]|\\\\.)*)\""));
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(QLatin1String("# TYPE ")))
            families_ << line.section(QLatin1Char(' '), 2, 2);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        Series s;
        // Label values may contain braces and blanks, hence the last '}' and the last blank. For
        // up{server="a b"} 1 the name is up, the label server is "a b" and the value is 1.
        const int brace = line.indexOf(QLatin1Char('{'));
        const int close = line.lastIndexOf(QLatin1Char('}'));
        const int blank = line.lastIndexOf(QLatin1Char(' '));
        s.name = line.left(brace >= 0 ? brace : blank);
        if (brace >= 0) {
            auto it = label.globalMatch(line.mid(brace + 1, close - brace - 1));
            while (it.hasNext()) {
                const auto m = it.next();
                QString value = m.captured(2);
                value.replace(QLatin1String("\\n"), QLatin1String("\n"))
                    .replace(QLatin1String("\\\""), QLatin1String("\""))
                    .replace(QLatin1String("\\\\"), QLatin1String("\\"));
                s.labels.insert(m.captured(1), value);
            }
        }
        s.value = line.mid(blank + 1).toDouble();
        series_.append(s);
    }
}

// Returns the first series with this name that carries all the labels asked for; its other labels
// are ignored, so an empty map takes the first of that name. A missing label reads as empty text
// and matches a request for an empty value.
double Exposition::value(const QString& name, const QMap<QString, QString>& labels) const
{
    for (const Series& s : series_) {
        if (s.name != name)
            continue;
        bool all = true;
        for (auto it = labels.constBegin(); it != labels.constEnd() && all; ++it)
            all = s.labels.value(it.key()) == it.value();
        if (all)
            return s.value;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

bool Exposition::has(const QString& name, const QMap<QString, QString>& labels) const
{
    // NaN stands for "not found" and equals nothing, itself included, hence isnan(). A series
    // whose value is NaN therefore counts as absent too.
    return !std::isnan(value(name, labels));
}
