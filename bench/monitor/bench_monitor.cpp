// parvelin-monitor at a chain's size: 1,000 registers behind ten simulated servers of 100 each.
// Figures, never pass/fail, each beside a yardstick measured in the same run:
//  - a whole round of status polls through the monitor (the fleet's poller, the client, the
//    answers read into metrics), against the floor: the same 1,000 requests made by a bare
//    QNetworkAccessManager, back to back on each server, the ten servers side by side as the
//    poller goes;
//  - the time /metrics takes to answer while a round runs (the page is made in the same event
//    loop that reads the answers), with a scraper asking again as soon as it has its answer;
//  - the monitor program's memory once it knows all 1,000 registers, against the same program
//    watching one;
//  - how much of the default interval a round takes from the event loop: the time spent handling
//    the loop's events during a round (timed by this program's application) and the CPU time of
//    the loop's thread and of the whole process (Qt's network threads with it), against 60 s.
#include "metricsserver.h"
#include "monitorconfig.h"
#include "monitorservice.h"
#include "registerpoller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrlQuery>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Ten servers of 100 give the 1,000 registers. The memory line at the end of main() has 1,000 and
// 999 written into it, so a change here needs a change there.
constexpr int Servers = 10;
constexpr int PerServer = 100;
constexpr int Rounds = 5;

// The monitor service runs in this very process, so its log lines would be written inside the
// timed rounds; only a fatal message gets through.
void discardMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        std::abort();
    }
}

// The time handling each event its loop delivers (the events sent while one is handled are part
// of it), added up while |counting|.
class BenchApplication final : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        // Only the loop of the program's thread: Qt's network threads deliver their own events.
        if (QThread::currentThread() != thread())
            return QCoreApplication::notify(receiver, event);
        if (!counting || depth > 0) {
            ++depth;
            const bool handled = QCoreApplication::notify(receiver, event);
            --depth;
            return handled;
        }
        QElapsedTimer clock;
        clock.start();
        ++depth;
        const bool handled = QCoreApplication::notify(receiver, event);
        --depth;
        busyNs += clock.nsecsElapsed();
        return handled;
    }

    bool counting = false;
    qint64 busyNs = 0;

private:
    int depth = 0;
};

double cpuMs(clockid_t clock)
{
    timespec t {};
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Takes a copy, so the caller's samples keep their order. An even count gives the mean of the
// middle two: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives 2.5.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One simulator process and what it printed about itself. The process lives as long as the struct:
// start() must have returned true before the values and serials are used, and the destructor ends
// it.
struct Sim {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QHash<QString, QString> values;
    QStringList serials;

    QString value(const char* key) const { return values.value(QString::fromLatin1(key)); }

    bool start()
    {
        process->setProgram(QStringLiteral(PARVELIN_SIM_PATH));
        // Port 0 leaves the choice to the system, so ten simulators can run side by side; the port
        // really taken is read from the output as "port".
        process->setArguments({ QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--registers"),
            QString::number(PerServer), QStringLiteral("--slow-register-ms"), QStringLiteral("0") });
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start();
        if (!process->waitForStarted(60000))
            return false;
        QByteArray out;
        // Output comes in pieces, so it is gathered until "ready" stands on a line of its own. A
        // minute of silence or the end of the process also ends the wait, and the return value
        // then tells the two outcomes apart.
        while (!out.contains("\nready\n") && process->waitForReadyRead(60000))
            out += process->readAllStandardOutput();
        for (const QByteArray& line : out.split('\n')) {
            // Lines are "key: value": in "port: 8080" the colon is at 4 and the value starts at 6.
            // Lines without a colon and space, or with nothing before them, are passed over.
            const int colon = line.indexOf(": ");
            if (colon > 0)
                values.insert(QString::fromUtf8(line.left(colon)), QString::fromUtf8(line.mid(colon + 2)));
        }
        // Registers are numbered from 1 in the output but from 0 in serials; the serial is the
        // first word of each value.
        for (int i = 1; i <= PerServer; ++i)
            serials << values.value(QStringLiteral("register.%1").arg(i)).section(QLatin1Char(' '), 0, 0);
        return out.contains("\nready\n");
    }
    ~Sim()
    {
        process->terminate();
        process->waitForFinished(60000);
    }
};

QString serverSection(int index, const Sim& sim, int registers)
{
    // The first arg() fills %1, and the second fills %2 to %6 in a single pass, so a percent sign
    // in a password is not taken for a place marker. A count of 1 lists only the first serial.
    return QStringLiteral(
        "[server.s%1]\nhost=127.0.0.1\nport=%2\ncashier=%3\nclient=%4\npassword=%5\nserials=%6\n")
        .arg(index)
        .arg(sim.value("port"), sim.value("cashier"), sim.value("client"), sim.value("password"),
            sim.serials.mid(0, registers).join(QLatin1Char(' ')));
}

// The floor: each server's requests one after the other, the servers side by side.
double bareRound(const std::vector<std::unique_ptr<Sim>>& sims)
{
    QNetworkAccessManager manager;
    QEventLoop loop;
    int linesLeft = int(sims.size());
    // Sized once and never grown: the callbacks hold a reference to this vector and call its
    // elements while the loop runs.
    std::vector<std::function<void(int)>> next(sims.size());
    for (size_t s = 0; s < sims.size(); ++s) {
        const Sim* sim = sims[s].get();
        // Sends request i of one server; s and sim are copied because they end with each pass of
        // the for loop, while the rest outlives loop.exec(). Indexes 0 to 99 are registers, and
        // the call with 100 only reports that this server is done. The last of the ten to do so
        // ends the loop.
        next[s] = [&, s, sim](int i) {
            if (i == PerServer) {
                if (--linesLeft == 0)
                    loop.quit();
                return;
            }
            QUrl url;
            url.setScheme(QStringLiteral("http"));
            url.setHost(QStringLiteral("127.0.0.1"));
            url.setPort(sim->value("port").toInt());
            url.setPath(QStringLiteral("/cashboxstatus.json"));
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("brief"), QStringLiteral("0"));
            query.addQueryItem(QStringLiteral("clientid"), sim->value("client"));
            query.addQueryItem(QStringLiteral("frmodel"), QStringLiteral("200"));
            query.addQueryItem(QStringLiteral("frserial"), sim->serials.at(i));
            url.setQuery(query);
            QNetworkRequest request(url);
            // Sent with the first request, without waiting for the server to ask for credentials,
            // which would cost another exchange per register.
            request.setRawHeader("Authorization",
                "Basic "
                    + (sim->value("cashier") + QLatin1Char(':') + sim->value("password"))
                          .toUtf8()
                          .toBase64());
            // Once this header is set by hand, Qt leaves the body compressed, so the floor holds
            // the transfer but not the unpacking.
            request.setRawHeader("Accept-Encoding", "gzip");
            QNetworkReply* reply = manager.get(request);
            // The next request starts only here, which keeps one request at a time on each server.
            // The signal comes after a failed request too, so the line goes on to its end. The
            // reply is deleted later because this code runs from its own signal.
            QObject::connect(reply, &QNetworkReply::finished, reply, [&next, s, i, reply] {
                reply->readAll();
                reply->deleteLater();
                next[s](i + 1);
            });
        };
    }
    QElapsedTimer clock;
    clock.start();
    // Only starts the first request of each server; the answers are handled inside loop.exec().
    for (size_t s = 0; s < sims.size(); ++s)
        next[s](0);
    loop.exec();
    return clock.nsecsElapsed() / 1e6;
}

// A plain GET over a socket that needs no event loop, so it can run in a bare thread. It must not
// be called on the thread that serves the page, which could not answer while it waits. Each line
// in headers has to end with \r\n, since the blank line that closes the request follows directly.
// When no connection is made, the result is empty and *ms is left as it was, so callers set it to
// 0 first.
QByteArray blockingGet(quint16 port, const char* path, double* ms, const char* headers = "")
{
    QElapsedTimer clock;
    clock.start();
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(60000))
        return {};
    socket.write(QByteArray("GET ") + path + " HTTP/1.0\r\n" + headers + "\r\n");
    QByteArray all;
    // HTTP/1.0 without keep-alive: the server closing the connection marks the end of the answer,
    // and the length is not looked at.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(60000))
        all += socket.readAll();
    // Picks up what arrived together with the close, after which the loop above no longer reads.
    all += socket.readAll();
    *ms = clock.nsecsElapsed() / 1e6;
    return all;
}

// Reads one line of Linux's /proc status: for "VmRSS:   1234 kB" the key is cut off, the blanks
// are trimmed and the first word gives 1234. The result is -1 when the process is gone or has no
// such line.
long long statusKiB(qint64 pid, const char* key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The monitor program on |config| until it knows every register; its resident and peak sizes.
bool programMemory(const QString& config, int registers, long long* rss, long long* peak)
{
    QProcess monitor;
    monitor.setStandardErrorFile(QProcess::nullDevice());
    monitor.start(QStringLiteral(PARVELIN_MONITOR_PATH),
        { QStringLiteral("--config"), config, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0") });
    if (!monitor.waitForStarted(60000))
        return false;
    QByteArray out;
    while (!out.contains('\n') && monitor.waitForReadyRead(60000))
        out += monitor.readAllStandardOutput();
    // The program is told to listen on port 0, so its port is known only from its output: the
    // digits after the last colon.
    const quint16 port = quint16(out.mid(out.lastIndexOf(':') + 1).trimmed().toUInt());
    // Memory is read only once each register shows as up, since before that the program does not
    // yet hold all its answers. The pauses alone allow 6,000 times 50 ms, five minutes.
    for (int attempt = 0; attempt < 6000; ++attempt) {
        double ms = 0;
        int up = 0;
        for (const QByteArray& line : blockingGet(port, "/metrics", &ms).split('\n'))
            up += line.startsWith("parvelin_up{") && line.endsWith(" 1");
        // The blank in " 1" above makes the whole value 1, so a line ending in 0 or 21 is not
        // counted.
        if (up == registers)
            break;
        QThread::msleep(50);
    }
    *rss = statusKiB(monitor.processId(), "VmRSS:");
    *peak = statusKiB(monitor.processId(), "VmHWM:");
    monitor.terminate();
    monitor.waitForFinished(60000);
    return *rss > 0;
}

} // namespace

int main(int argc, char* argv[])
{
    BenchApplication app(argc, argv);
    qInstallMessageHandler(discardMessages);

    std::vector<std::unique_ptr<Sim>> sims;
    for (int s = 0; s < Servers; ++s) {
        sims.push_back(std::make_unique<Sim>());
        if (!sims.back()->start()) {
            std::fprintf(stderr, "a simulator did not start\n");
            return 1;
        }
    }
    QTemporaryDir dir;
    const auto writeConfig = [&dir](const QString& name, const QString& text) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(text.toUtf8());
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return file.fileName();
    };
    const QString head = QStringLiteral("[monitor]\ninterval=3600\ntimeout=30\n");
    QString allText = head;
    for (int s = 0; s < Servers; ++s)
        allText += serverSection(s, *sims[s], PerServer);
    const QString all = writeConfig(QStringLiteral("all.conf"), allText);
    const QString one = writeConfig(QStringLiteral("one.conf"), head + serverSection(0, *sims[0], 1));

    QStringList errors;
    const auto config = MonitorConfig::read(all, &errors);
    if (!config) {
        std::fprintf(stderr, "%s\n", qPrintable(errors.join(QLatin1Char('\n'))));
        return 1;
    }
    MonitorService service(*config);
    QString error;
    if (!service.listen(QHostAddress::LocalHost, 0, &error))
        return 1;
    const quint16 port = service.server()->port();

    bool first = true;
    const auto round = [&] {
        QEventLoop loop;
        const auto done
            = QObject::connect(&service, &MonitorService::roundFinished, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        if (first)
            service.pollOnce();
        else
            service.poller()->pollAll();
        first = false;
        loop.exec();
        QObject::disconnect(done);
        return clock.nsecsElapsed() / 1e6;
    };

    // One round each warms both up (connections, the servers' sessions); then they take turns.
    bareRound(sims);
    round();
    std::vector<double> floor;
    std::vector<double> rounds;
    std::vector<double> busy;
    std::vector<double> threadCpu;
    std::vector<double> processCpu;
    for (int r = 0; r < Rounds; ++r) {
        floor.push_back(bareRound(sims));
        app.busyNs = 0;
        app.counting = true;
        const double thread0 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
        const double process0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
        rounds.push_back(round());
        threadCpu.push_back(cpuMs(CLOCK_THREAD_CPUTIME_ID) - thread0);
        processCpu.push_back(cpuMs(CLOCK_PROCESS_CPUTIME_ID) - process0);
        app.counting = false;
        busy.push_back(app.busyNs / 1e6);
    }

    // Rounds while a scraper asks for the page again as soon as it has its answer.
    std::vector<double> scrapedRounds;
    std::vector<double> scrapes;
    qint64 pageSize = 0;
    for (int r = 0; r < Rounds; ++r) {
        std::atomic<bool> polling { true };
        std::atomic<bool> scraped { false };
        std::mutex lock;
        std::vector<double> times;
        std::thread scraper([&] {
            while (polling) {
                double ms = 0;
                const QByteArray page = blockingGet(port, "/metrics", &ms);
                std::lock_guard<std::mutex> guard(lock);
                times.push_back(ms);
                pageSize = page.size();
            }
            scraped = true;
        });
        scrapedRounds.push_back(round());
        polling = false;
        // Its last request is answered by this thread's event loop.
        while (!scraped)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        scraper.join();
        scrapes.insert(scrapes.end(), times.begin(), times.end());
    }
    int up = 0;
    for (int i = 0; i < service.metrics().size(); ++i)
        up += service.metrics().at(i).up;

    // The page made alone, without a round.
    std::vector<double> made;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer clock;
        clock.start();
        const QByteArray page = service.metrics().exposition();
        made.push_back(clock.nsecsElapsed() / 1e6);
    }

    // Between rounds: the page as a scraper that asks for gzip gets it, and as one that does not.
    const auto between = [&](const char* headers, qint64* size) {
        std::vector<double> times;
        std::atomic<bool> finished { false };
        std::thread client([&] {
            for (int i = 0; i < 20; ++i) {
                double ms = 0;
                const QByteArray answer = blockingGet(port, "/metrics", &ms, headers);
                *size = answer.size() - answer.indexOf("\r\n\r\n") - 4;
                times.push_back(ms);
            }
            finished = true;
        });
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        client.join();
        return median(times);
    };
    qint64 plainSize = 0;
    qint64 gzipSize = 0;
    const double plainMs = between("", &plainSize);
    const double gzipMs = between("Accept-Encoding: gzip\r\n", &gzipSize);

    long long rssAll = 0, peakAll = 0, rssOne = 0, peakOne = 0;
    programMemory(one, 1, &rssOne, &peakOne);
    programMemory(all, Servers * PerServer, &rssAll, &peakAll);

    const double floorMs = median(floor);
    const double roundMs = median(rounds);
    std::sort(scrapes.begin(), scrapes.end());
    std::printf("registers: %d (%d servers of %d), answered in the last round: %d\n", Servers * PerServer,
        Servers, PerServer, up);
    std::printf("round (median of %d): monitor %.0f ms, bare client floor %.0f ms, ratio %.2f\n", Rounds,
        roundMs, floorMs, floorMs > 0 ? roundMs / floorMs : 0);
    const double interval = MonitorConfig::DefaultInterval * 1e3;
    std::printf("a round's share of the default interval (%d s), median of %d: the event loop handling "
                "events %.0f ms (%.2f %%), its thread's CPU %.0f ms (%.2f %%), the process's CPU %.0f ms "
                "(%.2f %%)\n",
        MonitorConfig::DefaultInterval, Rounds, median(busy), median(busy) / interval * 100,
        median(threadCpu), median(threadCpu) / interval * 100, median(processCpu),
        median(processCpu) / interval * 100);
    std::printf("round while a scraper asks for /metrics without pause: %.0f ms (%.2f of the floor)\n",
        median(scrapedRounds), floorMs > 0 ? median(scrapedRounds) / floorMs : 0);
    std::printf("/metrics during a round: %zu answers, median %.1f ms, 95th percentile %.1f ms, max %.1f ms; "
                "page %lld KiB, made alone in %.1f ms\n",
        scrapes.size(), median(scrapes), scrapes.empty() ? 0 : scrapes[size_t(double(scrapes.size()) * 0.95)],
        scrapes.empty() ? 0 : scrapes.back(), static_cast<long long>(pageSize / 1024), median(made));
    std::printf("/metrics between rounds: plain %.1f ms for %lld KiB, gzip %.1f ms for %lld KiB\n", plainMs,
        static_cast<long long>(plainSize / 1024), gzipMs, static_cast<long long>(gzipSize / 1024));
    std::printf("monitor program memory: %lld KiB resident (peak %lld) at 1,000 registers, %lld KiB (peak "
                "%lld) at 1: "
                "%.1f KiB per register\n",
        rssAll, peakAll, rssOne, peakOne, double(rssAll - rssOne) / 999.0);
    return 0;
}
