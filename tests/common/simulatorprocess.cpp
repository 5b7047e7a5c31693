#include "simulatorprocess.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QtDebug>

SimulatorProcess::SimulatorProcess()
{
    // The simulator logs each request to stderr; let it reach the test's output.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

SimulatorProcess::~SimulatorProcess()
{
    stop();
}

namespace {

// Every wait here ends as soon as the simulator does what is waited for; the bound only keeps a
// broken simulator from hanging the test, so it is far beyond what a loaded machine needs.
constexpr int HangGuard = 120000;

} // namespace

bool SimulatorProcess::start(const QStringList& extraArgs)
{
    stop();
    lines.clear();
    process.start(QStringLiteral(PARVELIN_SIM_PATH),
        QStringList { QStringLiteral("--port"), QStringLiteral("0") } + extraArgs);
    if (!process.waitForStarted(HangGuard)) {
        qWarning() << "simulator did not start:" << process.errorString();
        return false;
    }
    QDeadlineTimer deadline(HangGuard);
    QByteArray pending;
    while (!deadline.hasExpired()) {
        if (!process.canReadLine()
            && !process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
            if (process.state() != QProcess::Running)
                break;
            continue;
        }
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            if (line == QLatin1String("ready"))
                return port() != 0;
            lines << line;
        }
    }
    qWarning() << "simulator did not report ready; it printed" << lines;
    stop();
    return false;
}

bool SimulatorProcess::stop()
{
    if (process.state() == QProcess::NotRunning)
        return false;
#ifdef Q_OS_WIN
    // A console program has no window to take WM_CLOSE, and another process's console cannot be
    // sent Ctrl+C: ended at once, which is all a test needs of it there.
    process.kill();
    return process.waitForFinished(HangGuard);
#endif
    process.terminate();
    if (!process.waitForFinished(HangGuard)) {
        qWarning() << "simulator ignored SIGTERM; killing it";
        process.kill();
        process.waitForFinished(HangGuard);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool SimulatorProcess::isRunning() const
{
    return process.state() == QProcess::Running;
}

QString SimulatorProcess::value(const QString& key) const
{
    const QString prefix = key + QStringLiteral(": ");
    for (const QString& line : lines) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return QString();
}

QString SimulatorProcess::url(const QString& path) const
{
    const QString scheme = value(QStringLiteral("scheme"));
    return QStringLiteral("%1://%2:%3%4")
        .arg(scheme.isEmpty() ? QStringLiteral("http") : scheme, host())
        .arg(port())
        .arg(path);
}

bool SimulatorProcess::setFault(const QString& mode)
{
    int status = 0;
    get(QStringLiteral("/_sim/fault?mode=") + mode, &status);
    return status == 200;
}

QByteArray SimulatorProcess::get(const QString& path, int* status)
{
    if (status)
        *status = 0;
    QTcpSocket socket;
    socket.connectToHost(host(), port());
    if (!socket.waitForConnected(HangGuard))
        return QByteArray();
    socket.write(
        "GET " + path.toUtf8() + " HTTP/1.1\r\nHost: " + host().toUtf8() + "\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    QDeadlineTimer deadline(HangGuard);
    while (!deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState) {
        if (socket.waitForReadyRead(100))
            reply += socket.readAll();
    }
    reply += socket.readAll();
    const int headerEnd = reply.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return QByteArray();
    const QList<QByteArray> statusLine = reply.left(reply.indexOf("\r\n")).split(' ');
    if (status && statusLine.size() >= 2)
        *status = statusLine.at(1).toInt();
    return reply.mid(headerEnd + 4);
}
