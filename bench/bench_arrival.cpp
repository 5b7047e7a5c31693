// A long receipt arriving as the window takes it: from the reply's bytes on the socket (a server
// on a thread of its own, answering at once with the receipt gzipped, as the server does) through
// the client, the journal's record and the document page, until the first screen is painted;
// beside its floor, a bare synchronous reading of the same bytes (inflate, parse, the record, the
// renderer). Figures: the time to the first screen and the longest the event loop stood still
// from sending the request to that first screen.
#include "auxkitcore.h"
#include "benchfigures.h"
#include "docviewwidget.h"
#include "docvisualizer.h"
#include "httpsaccessmanager.h"
#include "journalrecord.h"
#include "journalstore.h"
#include "receipts.h"
#include "stallwatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

namespace {

QByteArray gzipped(const QByteArray& data)
{
    z_stream stream {};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// Answers every request on its connection with the same reply, from a thread of its own.
class ReplyServer : public QThread {
public:
    explicit ReplyServer(QByteArray response)
        : response(std::move(response))
    {
    }
    quint16 port() const { return port_; }
    void waitListening()
    {
        while (port_ == 0)
            QThread::msleep(1);
    }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                auto* seen = new QByteArray;
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket, seen] {
                    seen->append(socket->readAll());
                    while (seen->contains("\r\n\r\n")) {
                        seen->remove(0, seen->indexOf("\r\n\r\n") + 4);
                        socket->write(response);
                    }
                });
                QObject::connect(socket, &QTcpSocket::disconnected, [socket, seen] {
                    delete seen;
                    socket->deleteLater();
                });
            }
        });
        port_ = server.serverPort();
        exec();
    }

private:
    QByteArray response;
    std::atomic<quint16> port_ { 0 };
};

QByteArray receiptReply(long n)
{
    const QByteArray body = gzipped(QByteArrayLiteral("{\"document\":")
        + QJsonDocument(QJsonObject::fromVariantMap(receiptWithItems(int(n)))).toJson(QJsonDocument::Compact)
        + QByteArrayLiteral("}"));
    return QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
                             "Connection: keep-alive\r\nContent-Length: ")
        + QByteArray::number(body.size()) + QByteArrayLiteral("\r\n\r\n") + body;
}

// The journal's record of a result, as the window makes it.
JournalRecord recordOf(const FsOutcome& outcome)
{
    return JournalRecord::fromDocument(outcome.document(), outcome.request().serial());
}

void BM_ReceiptArrival(benchmark::State& state)
{
    const long n = long(state.range(0));
    ReplyServer server(receiptReply(n));
    server.start();
    server.waitListening();
    QTemporaryDir dir;
    JournalStore journal(dir.filePath(QStringLiteral("journal.sqlite")));
    journal.open();
    HttpsAccessManager client;
    FsRequest request;
    request.setHost(QStringLiteral("127.0.0.1"));
    request.setPort(server.port());
    request.setScheme(QStringLiteral("HTTP"));
    request.setPath(QStringLiteral("/fiscaldoc.json"));
    request.setSerial(QStringLiteral("0001234567"));
    std::vector<double> times;
    std::vector<double> stalls;
    // The register the receipt names, whose copy is taken out again before the next arrival.
    QString stored;
    for (auto _ : state) {
        if (!stored.isEmpty())
            journal.clear(stored);
        DocViewWidget page;
        page.resize(900, 700);
        page.show();
        bool shown = false;
        // As the window: the journal's copy from the outcome, the page from receiptLoaded.
        const auto taken = QObject::connect(
            &client, qOverload<FsOutcome>(&HttpsAccessManager::finished), [&](const FsOutcome& outcome) {
                if (outcome.failed())
                    return;
                const JournalRecord record = recordOf(outcome);
                stored = record.serial;
                journal.add(record);
            });
        const auto loaded = QObject::connect(
            &client, &HttpsAccessManager::receiptLoaded, [&](const QVariantMap& doc) { page.showDoc(doc); });
        QObject::connect(&page, &DocViewWidget::docShown, [&] {
            page.grab();
            shown = true;
        });
        StallWatch watch;
        watch.start();
        client.getReceiptForReturn(request);
        while (!shown)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The journal's copy follows the page's signal: the window stands still for it too.
        while (client.pendingCount() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
        watch.stop();
        QObject::disconnect(taken);
        QObject::disconnect(loaded);
        times.push_back(watch.elapsed());
        stalls.push_back(watch.longestStall());
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    server.quit();
    server.wait();
    const double t = benchfigures::record(QStringLiteral("arrival"), n, benchfigures::median(times));
    const double stall = benchfigures::median(stalls);
    const double floor = benchfigures::value(QStringLiteral("arrival floor"), n);
    state.counters["stall_ms"] = stall * 1e3;
    benchfigures::note(QStringLiteral("arrival %1").arg(n),
        QStringLiteral("arrival, %1 items: %2 ms from the request to the first screen (the journal's copy "
                       "with it), longest stall %3 ms (min %4, max %5; goal: at most %6); floor %7 ms, "
                       "ratio %8")
            .arg(n)
            .arg(t * 1e3, 0, 'f', 1)
            .arg(stall * 1e3, 0, 'f', 1)
            .arg(*std::min_element(stalls.begin(), stalls.end()) * 1e3, 0, 'f', 1)
            .arg(*std::max_element(stalls.begin(), stalls.end()) * 1e3, 0, 'f', 1)
            .arg(n >= 10000 ? 50 : 20)
            .arg(floor > 0 ? QString::number(floor * 1e3, 'f', 1) : QStringLiteral("-"))
            .arg(floor > 0 ? QString::number(t / floor, 'f', 2) : QStringLiteral("-")));
}

// The same bytes read at once, on one thread: inflated, parsed into the record, the journal's
// values and the page's HTML.
void BM_ReceiptArrivalFloor(benchmark::State& state)
{
    const long n = long(state.range(0));
    const QByteArray response = receiptReply(n);
    const QByteArray body = response.mid(response.indexOf("\r\n\r\n") + 4);
    DocVisualizer visualizer;
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const QByteArray json = auxkit::GzipStreamWrapper::gzuncompress(body);
        const QJsonDocument parsed = QJsonDocument::fromJson(json);
        const QVariantMap doc = parsed.toVariant().toMap().value(QStringLiteral("document")).toMap();
        const JournalRecord record
            = JournalRecord::fromDocument(parsed.object().value(QStringLiteral("document")).toObject());
        const QString html = visualizer.parse(doc);
        benchmark::DoNotOptimize(html);
        benchmark::DoNotOptimize(record);
        times.push_back(clock.nsecsElapsed() / 1e9);
    }
    benchfigures::record(QStringLiteral("arrival floor"), n, benchfigures::median(times));
}

} // namespace

BENCHMARK(BM_ReceiptArrivalFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiptArrival)->Arg(1000)->Arg(10000)->Iterations(5)->Unit(benchmark::kMillisecond);
