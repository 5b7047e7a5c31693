// The metrics endpoint over loopback, as a scraper and as a misbehaving client see it: the
// answers to each kind of request, and the limits that keep a client from holding it.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTimer>
#include <QTest>

#include "auxkitcore.h"
#include "metricsserver.h"

#include <atomic>
#include <functional>
#include <thread>

namespace {

// A reply cut into its parts. The status stays 0 when the connection failed or no number stood in
// the status line; head and body stay empty when the blank line between them never came.
struct Answer {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// Uses only the blocking waitFor calls, so it needs no event loop of its own, but the server's
// loop has to run in another thread meanwhile. The reply's end is the server closing the
// connection, not its Content-Length, so a server that kept it open would cost a full 60 s wait.
Answer blockingExchange(quint16 port, const QByteArray& request)
{
    Answer answer;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(60000))
        return answer;
    socket.write(request);
    QByteArray all;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(60000))
        all += socket.readAll();
    // The socket can leave the connected state with bytes still in its buffer; without this read
    // the tail of the reply would be lost.
    all += socket.readAll();
    const int end = all.indexOf("\r\n\r\n");
    answer.head = all.left(end);
    answer.body = end < 0 ? QByteArray() : all.mid(end + 4);
    // In "HTTP/1.1 200 OK" the version and the space take nine characters, so the three from index
    // 9 are "200".
    answer.status = all.mid(9, 3).toInt();
    return answer;
}

// Sends |request| as it stands and reads until the server closes, in a thread of its own while
// this one runs the server's event loop.
Answer exchange(quint16 port, const QByteArray& request)
{
    Answer answer;
    std::atomic<bool> done { false };
    // The server lives in the calling thread: a blocking exchange made there would wait for an
    // answer nobody is running to give. The lambda holds references to this function's locals, so
    // the thread must be joined before they go.
    std::thread client([&] {
        answer = blockingExchange(port, request);
        done = true;
    });
    QDeadlineTimer guard(120000);
    while (!done && !guard.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The loop may have ended on the guard with the client still busy, so the join, not the flag,
    // is what makes the answer complete to read. The client's own 60 s waits let it end even
    // though the server's loop has stopped running.
    client.join();
    return answer;
}

} // namespace

class tst_MetricsServer : public QObject {
    Q_OBJECT

private slots:
    void init();
    void answers_data();
    void answers();
    void gzipWhereAccepted_data();
    void gzipWhereAccepted();
    void headTooLarge();
    void headAtTheBound_data();
    void headAtTheBound();
    void slowClientDropped();
    void oldestWaitingMakesRoom();
    void idleConnectionsAndAFloodLeaveTheScraper_data();
    void idleConnectionsAndAFloodLeaveTheScraper();

private:
    std::unique_ptr<MetricsServer> server;
};

// Qt Test calls this before each test function and again before each data row, so limits and
// routes set by one row never reach the next. Port 0 lets the system choose a free port, which the
// tests read back through port().
void tst_MetricsServer::init()
{
    server = std::make_unique<MetricsServer>();
    server->route(QStringLiteral("/metrics"), [] {
        return MetricsServer::Response { 200, "text/plain; version=0.0.4; charset=utf-8", "parvelin_up 1\n" };
    });
    server->route(QStringLiteral("/healthz"), [] {
        return MetricsServer::Response { 200, "text/plain", "ok\n" };
    });
    QVERIFY(server->listen(QHostAddress::LocalHost, 0));
}

// The header column is a piece the answer's head has to contain; an empty one asks for nothing, as
// every head contains it.
void tst_MetricsServer::answers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("GET /metrics") << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n") << 200
                                  << QByteArray("parvelin_up 1\n")
                                  << QByteArray("Content-Type: text/plain; version=0.0.4");
    QTest::newRow("with a query") << QByteArray("GET /metrics?x=1 HTTP/1.1\r\n\r\n") << 200
                                  << QByteArray("parvelin_up 1\n") << QByteArray("Content-Length: 14");
    QTest::newRow("HTTP/1.0") << QByteArray("GET /healthz HTTP/1.0\r\n\r\n") << 200 << QByteArray("ok\n")
                              << QByteArray();
    // The length is still that of the page a GET would bring: "parvelin_up 1\n" is 14 bytes,
    // though none of them follow.
    QTest::newRow("HEAD: no body") << QByteArray("HEAD /metrics HTTP/1.1\r\n\r\n") << 200 << QByteArray()
                                   << QByteArray("Content-Length: 14");
    QTest::newRow("another path") << QByteArray("GET /admin HTTP/1.1\r\n\r\n") << 404
                                  << QByteArray("not found\n") << QByteArray();
    QTest::newRow("path without the slash")
        << QByteArray("GET metrics HTTP/1.1\r\n\r\n") << 400 << QByteArray("bad request\n") << QByteArray();
    QTest::newRow("POST") << QByteArray("POST /metrics HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}") << 405
                          << QByteArray("method not allowed\n") << QByteArray("Allow: GET, HEAD");
    QTest::newRow("DELETE on health") << QByteArray("DELETE /healthz HTTP/1.1\r\n\r\n") << 405
                                      << QByteArray("method not allowed\n") << QByteArray("Allow: GET, HEAD");
    // The length is given because the fifth byte is zero: a plain C string would end there and
    // lose the blank line that completes the head.
    QTest::newRow("garbage line") << QByteArray("\x16\x03\x01\x02\x00\x01\r\n\r\n", 10) << 400
                                  << QByteArray("bad request\n") << QByteArray();
    // Expected as a bad request and not as a wrong version: its target is "*", not a path. The
    // next row has a valid path, so there the version decides.
    QTest::newRow("HTTP/2 preface") << QByteArray("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") << 400
                                    << QByteArray("bad request\n") << QByteArray();
    QTest::newRow("HTTP/3.0") << QByteArray("GET /metrics HTTP/3.0\r\n\r\n") << 505
                              << QByteArray("HTTP/1.x only\n") << QByteArray();
    QTest::newRow("bare LF line ends") << QByteArray("GET /metrics HTTP/1.1\nHost: x\n\n") << 200
                                       << QByteArray("parvelin_up 1\n") << QByteArray("Content-Length: 14");
}

void tst_MetricsServer::answers()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, header);
    const Answer answer = exchange(server->port(), request);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.body, body);
    QVERIFY2(answer.head.contains(header), answer.head);
    // blockingExchange() reads until the connection closes, so every answer, errors included, has
    // to announce and carry out the close.
    QVERIFY(answer.head.contains("Connection: close"));
}

void tst_MetricsServer::gzipWhereAccepted_data()
{
    QTest::addColumn<QByteArray>("acceptEncoding");
    QTest::addColumn<bool>("compressed");
    QTest::newRow("as a scraper asks") << QByteArray("Accept-Encoding: gzip\r\n") << true;
    QTest::newRow("among others, any case") << QByteArray("accept-encoding: br, GZIP;q=0.5, deflate\r\n") << true;
    // In HTTP a weight of zero means "not acceptable", so finding the word gzip in the header is
    // not enough.
    QTest::newRow("refused with q=0") << QByteArray("Accept-Encoding: gzip;q=0, identity\r\n") << false;
    QTest::newRow("not asked for") << QByteArray() << false;
    QTest::newRow("another encoding only") << QByteArray("Accept-Encoding: br\r\n") << false;
}

void tst_MetricsServer::gzipWhereAccepted()
{
    QFETCH(QByteArray, acceptEncoding);
    QFETCH(bool, compressed);
    QByteArray page;
    // Large and repetitive on purpose, so that compression is worth it and the one-fifth bound
    // below holds with room to spare.
    for (int i = 0; i < 2000; ++i)
        page += "parvelin_up{server=\"10.0.0.1:8180\",serial=\"049100000" + QByteArray::number(i) + "\"} 1\n";
    // The page is captured by value because the route stays in the server after this function's
    // locals are gone.
    server->route(QStringLiteral("/big"), [page] { return MetricsServer::Response { 200, "text/plain", page }; });
    // Each row's header brings its own line end, so the empty row leaves just the request line and
    // the blank line.
    const Answer answer = exchange(server->port(), "GET /big HTTP/1.1\r\n" + acceptEncoding + "\r\n");
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.head.contains("Content-Encoding: gzip"), compressed);
    // The length must count the bytes sent, which for a compressed answer is the compressed size
    // and not the page's.
    QVERIFY(answer.head.contains("Content-Length: " + QByteArray::number(answer.body.size())));
    if (!compressed) {
        QCOMPARE(answer.body, page);
        return;
    }
    QVERIFY(answer.body.size() < page.size() / 5);
    QCOMPARE(auxkit::GzipStreamWrapper::gzuncompress(answer.body), page);
}

void tst_MetricsServer::headTooLarge()
{
    MetricsServer::Limits limits;
    // The request below is 4130 bytes with its blank line, about four times this bound.
    limits.maxHeadBytes = 1024;
    server->setLimits(limits);
    // Header lines without end: answered once past the bound, not read on.
    const QByteArray request
        = "GET /metrics HTTP/1.1\r\n" + QByteArray("X-Pad: ") + QByteArray(4096, 'p') + "\r\n\r\n";
    const Answer answer = exchange(server->port(), request);
    QCOMPARE(answer.status, 431);
    // The server still serves the next client.
    QCOMPARE(exchange(server->port(), "GET /healthz HTTP/1.1\r\n\r\n").status, 200);
}

void tst_MetricsServer::headAtTheBound_data()
{
    // The head's length without the empty line that ends it; the bound is 1024.
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("status");
    // With the four bytes of the blank line this head ends at 1026, past the bound, yet it is
    // accepted: the terminator does not count towards the limit.
    QTest::newRow("its end reaching past the bound") << 1022 << 200;
    QTest::newRow("exactly the bound") << 1024 << 200;
    QTest::newRow("a byte over") << 1025 << 431;
}

void tst_MetricsServer::headAtTheBound()
{
    QFETCH(int, length);
    QFETCH(int, status);
    MetricsServer::Limits limits;
    limits.maxHeadBytes = 1024;
    server->setLimits(limits);
    QByteArray head = "GET /healthz HTTP/1.1\r\nX-Pad: ";
    // The fixed part is 30 bytes, so a length of 1024 takes 994 bytes of padding; the next line
    // checks that sum.
    head += QByteArray(length - head.size(), 'p');
    QCOMPARE(head.size(), length);
    QCOMPARE(exchange(server->port(), head + "\r\n\r\n").status, status);
}

// A row about a timeout: the bound is short on purpose.
void tst_MetricsServer::slowClientDropped()
{
    MetricsServer::Limits limits;
    limits.headTimeoutMs = 300;
    server->setLimits(limits);
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, server->port());
    // The system completes the connection for a listening socket by itself, so this succeeds
    // although the server's loop is not running yet.
    QVERIFY(slow.waitForConnected(60000));
    slow.write("GET /metrics HTTP/1.1\r\n"); // and never the end of the head
    // Made before the loop runs again: the server shares this thread and cannot close the
    // connection until closed.wait(), so the signal is not missed.
    QSignalSpy closed(&slow, &QTcpSocket::disconnected);
    QVERIFY(closed.wait(60000));
    // The client may see the close before the server has dropped the connection from its count,
    // hence the retry.
    QTRY_COMPARE_WITH_TIMEOUT(server->openConnections(), 0, 60000);
}

void tst_MetricsServer::oldestWaitingMakesRoom()
{
    MetricsServer::Limits limits;
    limits.maxConnections = 2;
    // Longer than any wait below: a connection closed here made room, it did not time out.
    limits.headTimeoutMs = 3600000;
    server->setLimits(limits);
    QTcpSocket first;
    QTcpSocket second;
    for (QTcpSocket* s : { &first, &second }) {
        s->connectToHost(QHostAddress::LocalHost, server->port());
        QVERIFY(s->waitForConnected(60000));
        // Waiting for the count after each connect makes sure the server took them in this order,
        // which decides which one is the oldest.
        QTRY_COMPARE_WITH_TIMEOUT(server->openConnections(), s == &first ? 1 : 2, 60000);
    }
    // A third client is served: the oldest one still sending nothing goes.
    QSignalSpy firstClosed(&first, &QTcpSocket::disconnected);
    QCOMPARE(exchange(server->port(), "GET /healthz HTTP/1.1\r\n\r\n").status, 200);
    // The signal may already have come while exchange() ran the loop; wait() sees only new ones,
    // so the count is looked at first.
    QVERIFY(firstClosed.count() > 0 || firstClosed.wait(60000));
    QCOMPARE(second.state(), QAbstractSocket::ConnectedState);
    // A request that came whole is answered, not dropped for a newcomer.
    second.write("GET /healthz HTTP/1.1\r\n\r\n");
    // Hands the request to the system now, without running the server's loop, so that it is on its
    // way before the next client connects.
    QVERIFY(second.waitForBytesWritten(60000));
    QCOMPARE(exchange(server->port(), "GET /metrics HTTP/1.1\r\n\r\n").status, 200);
    // Either outcome ends the wait, since a closed socket keeps what it had received; the next
    // line tells an answer from a bare drop, which leaves nothing to read.
    QTRY_VERIFY_WITH_TIMEOUT(
        second.bytesAvailable() > 0 || second.state() != QAbstractSocket::ConnectedState, 60000);
    QVERIFY(second.readAll().startsWith("HTTP/1.1 200 OK"));
}

void tst_MetricsServer::idleConnectionsAndAFloodLeaveTheScraper_data()
{
    // Connections that send half a head and wait; a flood opens a new one as each is closed.
    QTest::addColumn<int>("idle");
    QTest::addColumn<bool>("flood");
    QTest::newRow("200 idle connections") << 200 << false;
    QTest::newRow("a flood of 64 clients") << 64 << true;
}

void tst_MetricsServer::idleConnectionsAndAFloodLeaveTheScraper()
{
    QFETCH(int, idle);
    QFETCH(bool, flood);
    // The server's own limits: 64 connections, 2 s for a head.
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    // The write is queued until the connection is made. These sockets share the server's thread,
    // so they move on only while a retry macro or exchange() runs the loop.
    std::function<void(QTcpSocket*)> open = [&](QTcpSocket* socket) {
        socket->connectToHost(QHostAddress::LocalHost, server->port());
        socket->write("GET /metr");
    };
    for (int i = 0; i < idle; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket* socket = clients.back().get();
        if (flood) {
            // The new connection is put off to the next turn of the loop, so that it does not
            // start inside the signal of the one still closing. With the socket as context, a
            // pending reopen dies with it.
            QObject::connect(socket, &QTcpSocket::disconnected, socket,
                [socket, &open] { QTimer::singleShot(0, socket, [socket, &open] { open(socket); }); });
        }
        open(socket);
    }
    // The scrapes start only once every place is taken: 200 idle clients still count as 64 open
    // connections.
    QTRY_COMPARE_WITH_TIMEOUT(server->openConnections(), std::min(idle, 64), 60000);
    int answered = 0;
    for (int scrape = 0; scrape < 20; ++scrape) {
        const Answer answer
            = exchange(server->port(), "GET /metrics HTTP/1.1\r\nAccept-Encoding: gzip\r\n\r\n");
        // The body is compared undecoded: a page of 14 bytes is expected to come plain even though
        // the scraper accepts gzip.
        if (answer.status == 200 && answer.body == "parvelin_up 1\n")
            ++answered;
    }
    QCOMPARE(answered, 20);
    // This is QObject's disconnect(), which drops the signal connections and does not close the
    // socket. The reopening handlers refer to the local open, which is destroyed before the
    // sockets, so they must be gone before a socket's destruction can report a disconnect.
    for (auto& client : clients)
        client->disconnect();
}

QTEST_GUILESS_MAIN(tst_MetricsServer)
#include "tst_metricsserver.moc"
