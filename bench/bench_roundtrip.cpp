// Request round trip: N status requests through HttpsAccessManager to the simulator over
// loopback, beside the same N requests (same URL, same headers, gzip) from libcurl, in rounds
// that rotate which client goes first. Both do what a caller needs from the answer: receive it,
// inflate it, parse the JSON into a QVariantMap and look for the status in it. Figures:
// milliseconds per request and their ratio; and, to tell the program's own share from the
// network layer's, Qt's QNetworkAccessManager alone with the same request, its answer inflated and
// parsed the same way. Twice: back to back, and at a user's pace, half a second between requests
// (the same pauses for every client; only the requests are timed). Every client keeps its
// connection alive.
#include "auxkitcore.h"
#include "benchfigures.h"
#include "fsauth.h"
#include "fsrequest.h"
#include "httpsaccessmanager.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int RequestsPerRound = 100;
// At a user's pace a round of as many would take minutes.
constexpr int PacedRequestsPerRound = 10;
constexpr int UserPauseMs = 500;

// The simulator as a child process on a free loopback port, with the identity it prints.
class Simulator {
public:
    bool start()
    {
        process.setProgram(QStringLiteral(PARVELIN_SIM_PATH));
        process.setArguments({ QStringLiteral("--port"), QStringLiteral("0") });
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start();
        if (!process.waitForStarted(10000))
            return false;
        QByteArray out;
        while (process.waitForReadyRead(10000)) {
            out += process.readAllStandardOutput();
            if (out.contains("\nready\n"))
                break;
        }
        for (const QByteArray& line : out.split('\n')) {
            const int colon = line.indexOf(": ");
            if (colon > 0)
                values.insert(QString::fromUtf8(line.left(colon)), QString::fromUtf8(line.mid(colon + 2)));
        }
        return out.contains("\nready\n") && values.contains(QStringLiteral("port"));
    }
    ~Simulator()
    {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
    }
    QString value(const char* key) const { return values.value(QString::fromLatin1(key)); }

private:
    QProcess process;
    QMap<QString, QString> values;
};

size_t collect(char* data, size_t size, size_t count, void* body)
{
    static_cast<QByteArray*>(body)->append(data, static_cast<int>(size * count));
    return size * count;
}

// Seconds for n GETs of the URL with the headers on one reused curl handle (keep-alive), each
// answer inflated by curl and parsed as the program's client parses it.
// Pauses between requests, in milliseconds: none back to back, or a user's pace.
using Pauses = std::vector<int>;

Pauses userPace(int n)
{
    return Pauses(size_t(n), UserPauseMs);
}

int pauseBefore(const Pauses& pauses, int i)
{
    return i > 0 && i - 1 < int(pauses.size()) ? pauses[size_t(i - 1)] : 0;
}

double plainClient(const QByteArray& url, const QList<QPair<QByteArray, QByteArray>>& headers, int n,
    const Pauses& pauses = {})
{
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& h : headers) {
        // curl adds Accept-Encoding itself from CURLOPT_ACCEPT_ENCODING, and then inflates.
        if (h.first.compare("Accept-Encoding", Qt::CaseInsensitive) == 0)
            continue;
        list = curl_slist_append(list, (h.first + ": " + h.second).constData());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
    QByteArray body;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    bool ok = true;
    qint64 nsecs = 0;
    for (int i = 0; i < n && ok; ++i) {
        if (const int pause = pauseBefore(pauses, i))
            QThread::msleep(static_cast<unsigned long>(pause));
        QElapsedTimer clock;
        clock.start();
        long code = 0;
        body.clear();
        ok = curl_easy_perform(curl) == CURLE_OK
            && curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code == 200
            && QJsonDocument::fromJson(body).toVariant().toMap().contains(QStringLiteral("cashboxStatus"));
        nsecs += clock.nsecsElapsed();
    }
    const double seconds = nsecs / 1e9;
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return ok ? seconds : -1;
}

// The answer as every client takes it: inflated where it says gzip, parsed, the status in it.
bool holdsStatus(const QByteArray& body, bool gzip)
{
    auxkit::GzipStreamWrapper::Status status = auxkit::GzipStreamWrapper::Status::Ok;
    const QByteArray plain = gzip ? auxkit::GzipStreamWrapper::gzuncompress(body, &status) : body;
    return status == auxkit::GzipStreamWrapper::Status::Ok
        && QJsonDocument::fromJson(plain).toVariant().toMap().contains(QStringLiteral("cashboxStatus"));
}

// Seconds for n GETs of the same request through a bare QNetworkAccessManager, one after the
// other, each answer inflated and parsed as the others do it: the network layer's own share of a
// round trip.
double networkLayer(
    QNetworkAccessManager& manager, const QNetworkRequest& request, int n, const Pauses& pauses = {})
{
    QEventLoop loop;
    int answered = 0;
    bool failed = false;
    qint64 nsecs = 0;
    QElapsedTimer clock;
    std::function<void()> send = [&] {
        clock.start();
        QNetworkReply* reply = manager.get(request);
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
            failed = failed || reply->error() != QNetworkReply::NoError
                || !holdsStatus(reply->readAll(), reply->rawHeader("Content-Encoding").contains("gzip"));
            nsecs += clock.nsecsElapsed();
            reply->deleteLater();
            if (++answered >= n || failed)
                loop.quit();
            else
                QTimer::singleShot(pauseBefore(pauses, answered), &loop, send);
        });
    };
    QTimer::singleShot(120000, &loop, [&] {
        failed = true;
        loop.quit();
    });
    send();
    loop.exec();
    return failed ? -1 : nsecs / 1e9;
}

// Seconds for n status requests through the program's client, one after the other as the
// form sends them; -1 when one fails.
double programClient(HttpsAccessManager& client, const FsRequest& req, int n, const Pauses& pauses = {})
{
    QEventLoop loop;
    int answered = 0;
    bool failed = false;
    qint64 nsecs = 0;
    QElapsedTimer clock;
    const auto send = [&] {
        clock.start();
        client.getStatus(req);
    };
    auto next = [&] {
        nsecs += clock.nsecsElapsed();
        if (++answered >= n || failed)
            loop.quit();
        else
            QTimer::singleShot(pauseBefore(pauses, answered), &loop, send);
    };
    const auto c1 = QObject::connect(
        &client, &HttpsAccessManager::statusLoaded, &loop, [&](const QVariantMap&) { next(); });
    const auto c2 = QObject::connect(&client, &HttpsAccessManager::error, &loop, [&](const QVariantMap&) {
        failed = true;
        next();
    });
    QTimer::singleShot(120000, &loop, [&] {
        failed = true;
        loop.quit();
    });
    send();
    loop.exec();
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    return failed ? -1 : nsecs / 1e9;
}

void BM_StatusRoundTrip(benchmark::State& state)
{
    const bool paced = state.range(0) != 0;
    const int perRound = paced ? PacedRequestsPerRound : RequestsPerRound;
    const Pauses pauses = paced ? userPace(perRound) : Pauses();
    Simulator sim;
    if (!sim.start()) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    FsRequest req;
    req.setHost(sim.value("host"));
    req.setPort(static_cast<quint16>(sim.value("port").toUInt()));
    req.setScheme(QStringLiteral("HTTP"));
    FsAuth auth;
    auth.setCashier(sim.value("cashier"));
    auth.setPassword(sim.value("password"));
    auth.setClient(sim.value("client"));
    req.setAuth(auth);
    req.setSerial(sim.value("serial"));
    req.setPath(QStringLiteral("/cashboxstatus.json"));

    HttpsAccessManager client;
    // The plain client sends what the program's client sent: the URL and headers of its request.
    QByteArray url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QNetworkRequest sent;
    QObject::connect(client.accessManager(), &QNetworkAccessManager::finished, [&](QNetworkReply* reply) {
        if (!url.isEmpty())
            return;
        sent = reply->request();
        url = sent.url().toEncoded();
        for (const QByteArray& name : sent.rawHeaderList())
            headers.append({ name, sent.rawHeader(name) });
    });
    QNetworkAccessManager bare;
    // Warm-up: connections, the simulator's first answers, the URL and headers to copy.
    if (programClient(client, req, 5) < 0 || url.isEmpty() || plainClient(url, headers, 5) < 0
        || networkLayer(bare, sent, 5) < 0) {
        state.SkipWithError("a warm-up request failed");
        return;
    }

    std::vector<double> program;
    std::vector<double> plain;
    std::vector<double> layer;
    int round = 0;
    for (auto _ : state) {
        double p = 0;
        double c = 0;
        double q = 0;
        for (int k = 0; k < 3; ++k) {
            switch ((round + k) % 3) {
            case 0:
                p = programClient(client, req, perRound, pauses);
                break;
            case 1:
                c = plainClient(url, headers, perRound, pauses);
                break;
            default:
                q = networkLayer(bare, sent, perRound, pauses);
                break;
            }
        }
        ++round;
        if (p < 0 || c < 0 || q < 0) {
            state.SkipWithError("a request failed");
            return;
        }
        state.SetIterationTime(p / perRound);
        program.push_back(p / perRound);
        plain.push_back(c / perRound);
        layer.push_back(q / perRound);
    }
    const double p = benchfigures::median(program);
    const double c = benchfigures::median(plain);
    const double q = benchfigures::median(layer);
    state.counters["parvelin_ms"] = p * 1e3;
    state.counters["curl_ms"] = c * 1e3;
    state.counters["qnam_ms"] = q * 1e3;
    state.counters["ratio"] = c > 0 ? p / c : 0;
    benchfigures::note(QStringLiteral("round trip %1").arg(paced),
        QStringLiteral("request round trip, %1: %2 ms per status request, libcurl %3 ms: ratio %4 "
                       "(goal: at most 1.5); Qt's network layer alone %5 ms: ratio %6")
            .arg(paced ? QStringLiteral("half a second between requests") : QStringLiteral("back to back"))
            .arg(p * 1e3, 0, 'f', 3)
            .arg(c * 1e3, 0, 'f', 3)
            .arg(c > 0 ? p / c : 0, 0, 'f', 2)
            .arg(q * 1e3, 0, 'f', 3)
            .arg(c > 0 ? q / c : 0, 0, 'f', 2));
}

} // namespace

// 0: back to back; 1: at a user's pace (rounds of a few seconds each).
BENCHMARK(BM_StatusRoundTrip)->Arg(0)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusRoundTrip)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
