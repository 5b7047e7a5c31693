// The real client against a loopback server that misbehaves on purpose, one way per row. Each
// row checks the one error record the user is shown, that nothing damaged reaches a result
// signal, and that the next request, to a healthy server, goes through.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QProcess>
#include <QPointer>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>
#include <QTimer>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <windows.h>
#else
#include <sys/socket.h>
#endif
#include <zlib.h>

#include "literals.h"
#include "peakmemory.h"
#include "httpsaccessmanager.h"
#include "wine.h"
#include "clientsignallog.h"

namespace {

const QByteArray HealthyBody = R"({"cashboxStatus":{"fsStatus":{"cycleIsOpen":false}},"healthy":true})"_b;

QVariantMap healthyMap()
{
    return QJsonDocument::fromJson(HealthyBody).toVariant().toMap();
}

// What the server does once the scripted bytes are out.
enum class After {
    Close, // a clean close, after everything written has gone
    Reset, // SO_LINGER 0 and close: the peer sees a reset
    Silent, // nothing more, the connection stays open
    Endless, // blanks (JSON white space) for as long as the peer reads them
    Trickle, // one blank every 200 ms, for as long as the peer stays
    EndlessHeaders, // header lines for as long as the peer reads them, never the blank line
};

struct Script {
    QByteArray bytes;
    After after = After::Close;
};

// Each connection reads one request head, then plays the next script of the queue (a healthy
// answer once the queue is empty).
class FaultServer : public QTcpServer {
public:
    QList<Script> scripts;
    int connections = 0;

    static QByteArray healthyReply()
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
            + QByteArray::number(HealthyBody.size()) + "\r\n\r\n" + HealthyBody;
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        ++connections;
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // One request per connection; whatever follows its head is not answered.
        connect(socket, &QTcpSocket::readyRead, socket,
            [this, socket, head = QByteArray(), answered = false]() mutable {
                head.append(socket->readAll());
                if (answered || !head.contains("\r\n\r\n"))
                    return;
                answered = true;
                play(socket,
                    scripts.isEmpty() ? Script { healthyReply(), After::Close } : scripts.takeFirst());
            });
    }

private:
    // A megabyte of short header lines.
    static QByteArray headerLines()
    {
        QByteArray lines;
        for (int i = 0; lines.size() < (1 << 20); ++i)
            lines += "X-Padding-" + QByteArray::number(i) + ": " + QByteArray(50, 'h') + "\r\n";
        return lines;
    }

    static void play(QTcpSocket* socket, const Script& script)
    {
        socket->write(script.bytes);
        switch (script.after) {
        case After::Endless:
        case After::EndlessHeaders: {
            const QByteArray blanks
                = script.after == After::Endless ? QByteArray(1 << 20, ' ') : headerLines();
            const auto more = [socket, blanks] {
                while (
                    socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < (4 << 20))
                    socket->write(blanks);
            };
            connect(socket, &QTcpSocket::bytesWritten, socket, more);
            more();
            break;
        }
        case After::Trickle: {
            auto* timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [socket] { socket->write(" "); });
            timer->start(200);
            break;
        }
        case After::Close:
            socket->disconnectFromHost();
            break;
        case After::Reset: {
            while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(2000)) { }
            const linger hard { 1, 0 };
            ::setsockopt(static_cast<decltype(::socket(0, 0, 0))>(socket->socketDescriptor()), SOL_SOCKET,
                SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
            socket->abort();
            break;
        }
        case After::Silent:
            break;
        }
    }
};

// A FaultServer in a thread of its own, so that it goes on sending while this thread is busy
// (or stuck).
class ThreadedFaultServer {
public:
    explicit ThreadedFaultServer(const QList<Script>& scripts)
    {
        server.scripts = scripts;
        server.moveToThread(&thread);
        thread.start();
        QMetaObject::invokeMethod(
            &server, [this] { listening = server.listen(QHostAddress::LocalHost); },
            Qt::BlockingQueuedConnection);
    }
    ~ThreadedFaultServer()
    {
        QMetaObject::invokeMethod(
            &server,
            [this] {
                qDeleteAll(server.findChildren<QTcpSocket*>());
                server.close();
                server.moveToThread(QCoreApplication::instance()->thread());
            },
            Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait(60000);
    }
    bool isListening() const { return listening; }
    quint16 port() const { return server.serverPort(); }

private:
    QThread thread;
    FaultServer server;
    bool listening = false;
};

// Streams |size| bytes from |fill| (called per chunk) through zlib in the format of |windowBits|
// (31 gzip, 15 zlib), so that a large plain text never sits in memory.
QByteArray deflateStream(
    qint64 size, int windowBits, const std::function<void(QByteArray&, qint64)>& fill, int level = 9)
{
    z_stream stream {};
    deflateInit2(&stream, level, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    QByteArray out;
    QByteArray chunk(1 << 20, '\0');
    QByteArray room(1 << 20, '\0');
    qint64 done = 0;
    int flush = Z_NO_FLUSH;
    do {
        const qint64 take = qMin<qint64>(chunk.size(), size - done);
        chunk.resize(int(take));
        fill(chunk, done);
        done += take;
        flush = done >= size ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_in = uInt(take);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(room.data());
            stream.avail_out = uInt(room.size());
            deflate(&stream, flush);
            out.append(room.constData(), room.size() - int(stream.avail_out));
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

QByteArray compressed(const QByteArray& data, int windowBits)
{
    return deflateStream(data.size(), windowBits,
        [&data](QByteArray& chunk, qint64 at) { chunk = data.mid(int(at), chunk.size()); });
}

QByteArray gzip(const QByteArray& data)
{
    return compressed(data, 31);
}

// 1 GiB of zeros: about 1 MiB on the wire.
QByteArray zeroBomb()
{
    return deflateStream(qint64(1) << 30, 31, [](QByteArray& chunk, qint64) { chunk.fill('\0'); });
}

// 96 MiB that compress only about 40 to 1 (a random byte every 48 zeros): the cap on the inflated
// size stops it as it stops the zeros.
QByteArray ratioKeepingBomb()
{
    return deflateStream(qint64(96) << 20, 31, [](QByteArray& chunk, qint64 at) {
        chunk.fill('\0');
        QRandomGenerator random(quint32(at >> 20));
        for (int i = 0; i < chunk.size(); i += 48)
            chunk[i] = char(random.bounded(1, 256));
    });
}

QByteArray response(const QByteArray& headers, const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + headers + "\r\n" + body;
}

QByteArray withLength(const QByteArray& extraHeaders, const QByteArray& body)
{
    return response("Content-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders, body);
}

QByteArray chunk(const QByteArray& data)
{
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

QByteArray nested(int depth)
{
    return "{\"cashboxStatus\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
}

const char* const BombChild = "PARVELIN_FAULT_BOMB_CHILD";

// What a bomb may add to peak memory: the inflation cap (64 MiB) and room for the wire bytes and
// the network layer's buffers. That room depends on how the network thread's pieces and the
// window's reads interleave, which a loaded machine changes: an endless body with the window busy
// peaked at +75 MB on a quiet machine and once at +107 MB of twenty runs on a loaded one. The
// bound is there to catch growth without end (an unbounded read went past +900 MB), so it leaves
// the allocator that room. AddressSanitizer keeps freed blocks in quarantine and pads every
// allocation, so the growing buffer's old copies still count there. Its quarantine (256 MiB by
// default) fills with every buffer the stream went through, which is more the longer a loaded
// machine takes to reach the cap; the child's is held to a size that leaves the bound meaningful.
#if defined(__SANITIZE_ADDRESS__)
#define PARVELIN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PARVELIN_ASAN 1
#endif
#endif
#ifdef PARVELIN_ASAN
constexpr long BombBoundKiB = 200 * 1024;
const char* const ChildAsanOptions = "quarantine_size_mb=32";
#else
constexpr long BombBoundKiB = 160 * 1024;
#endif

} // namespace

Q_DECLARE_METATYPE(Script)

class tst_FaultTable : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void table_data();
    void table();
    void notFooled_data();
    void notFooled();
    void deadline_data();
    void deadline();
    void connectionRefused();
    void returnClosedUnanswered();
    void endlessHeadersDoNotStall();
    void bombPeakMemory_data();
    void bombPeakMemory();

private:
    FsRequest request(quint16 port) const;
    // Sends a status request and waits (bounded) for its error or success.
    bool status(HttpsAccessManager& client, ClientSignalLog& log, quint16 port);
    void checkHealthyNext(HttpsAccessManager& client, ClientSignalLog& log);

    FaultServer server;
};

void tst_FaultTable::initTestCase()
{
    QVERIFY(server.listen(QHostAddress::LocalHost));
}

void tst_FaultTable::init()
{
    server.scripts.clear();
}

FsRequest tst_FaultTable::request(quint16 port) const
{
    FsAuth auth;
    auth.setCashier("79990000001"_s);
    auth.setPassword("fault-table-secret"_s);
    auth.setClient("fault-client"_s);
    FsRequest req;
    req.setHost("127.0.0.1"_s);
    req.setPort(port);
    req.setScheme("HTTP"_s);
    req.setAuth(auth);
    req.setSerial("00000000381001"_s);
    req.setPath("/cashboxstatus.json"_s);
    return req;
}

bool tst_FaultTable::status(HttpsAccessManager& client, ClientSignalLog& log, quint16 port)
{
    const int before = log.outcomes();
    client.getStatus(request(port));
    // Longer than any transfer timeout a row uses: a row that hangs fails here.
    return QTest::qWaitFor([&] { return log.outcomes() > before; }, 120000);
}

void tst_FaultTable::checkHealthyNext(HttpsAccessManager& client, ClientSignalLog& log)
{
    const int first = log.names.size();
    QVERIFY2(status(client, log, server.serverPort()), "the request after the fault got no answer");
    QCOMPARE(log.names.mid(first), (QStringList { "statusLoaded"_s, "success"_s }));
    QCOMPARE(log.maps.at(first), healthyMap());
}

void tst_FaultTable::table_data()
{
    QTest::addColumn<QList<Script>>("scripts");
    QTest::addColumn<int>("transferTimeout");
    // -2 for a row that must succeed (then "text" is unused and the healthy status is expected).
    QTest::addColumn<int>("code");
    // "%URL" stands for the request URL as the client sent it.
    QTest::addColumn<QString>("text");

    const QByteArray json = R"({"cashboxStatus":{"fsStatus":{"cycleIsOpen":true}}})"_b;
    const QString cutShort
        = "Ответ сервера пришёл не полностью: сжатые данные обрываются. Повторите запрос."_s;
    const QString notGzip
        = "Ответ сервера повреждён: сжатые данные не читаются. Повторите запрос; если ошибка повторится, сообщите администратору сервера."_s;
    const QString remoteClosed = "Connection closed"_s;
    const int parseError = JsonParseError;
    const int gzipError = GzipDecodeError;
    const QString tooLarge
        = "Ответ сервера слишком велик, программа его не принимает. Сообщите администратору сервера."_s;

    QTest::newRow("empty body, Content-Length 0")
        << QList<Script> { { withLength({}, {}) } } << 0 << parseError << "illegal value"_s;
    // Qt sends a request again, once, when the connection closes before any byte came back.
    QTest::newRow("no bytes at all, closed once (Qt retries; the retry succeeds)")
        << QList<Script> { { {} } } << 0 << -2 << QString();
    QTest::newRow("no bytes at all, closed twice (Qt retries once: RemoteHostClosedError)")
        << QList<Script> { { {} }, { {} } } << 0 << int(QNetworkReply::RemoteHostClosedError) << remoteClosed;
    // The part that did arrive is itself a whole JSON object: only the length tells it is cut.
    QTest::newRow("truncated under Content-Length, whole JSON prefix (Qt: RemoteHostClosedError)")
        << QList<Script> { { response("Content-Length: 500\r\n"_b, json) } } << 0
        << int(QNetworkReply::RemoteHostClosedError) << remoteClosed;
    QTest::newRow("truncated under Content-Length, half a JSON object (Qt: RemoteHostClosedError)")
        << QList<Script> { { response("Content-Length: 500\r\n"_b, json.left(20)) } } << 0
        << int(QNetworkReply::RemoteHostClosedError) << remoteClosed;
    QTest::newRow("chunked, closed before the last chunk (Qt: RemoteHostClosedError)")
        << QList<Script> { { response("Transfer-Encoding: chunked\r\n"_b, chunk(json)) } } << 0
        << int(QNetworkReply::RemoteHostClosedError) << remoteClosed;
    QTest::newRow("chunked, closed inside a chunk (Qt: RemoteHostClosedError)")
        << QList<Script> { { response("Transfer-Encoding: chunked\r\n"_b, "200\r\n" + json) } } << 0
        << int(QNetworkReply::RemoteHostClosedError) << remoteClosed;
    // Qt reads a chunk size it cannot parse as the last chunk: the body it delivers is empty.
    QTest::newRow("chunk size not hex (Qt: an empty body)") << QList<Script> {
        { response("Transfer-Encoding: chunked\r\n"_b, "zz\r\n" + json + "\r\n0\r\n\r\n") }
    } << 0 << parseError << "illegal value"_s;
    QTest::newRow("chunk size negative (Qt: an empty body)") << QList<Script> {
        { response("Transfer-Encoding: chunked\r\n"_b, "-10\r\n" + json + "\r\n0\r\n\r\n") }
    } << 0 << parseError << "illegal value"_s;
    QTest::newRow("chunk size past 64 bits (Qt: an empty body)") << QList<Script> {
        { response("Transfer-Encoding: chunked\r\n"_b, "1ffffffffffffffff\r\n" + json + "\r\n0\r\n\r\n") }
    } << 0 << parseError << "illegal value"_s;
    // Qt goes by the first of two lengths and ignores one that is not a number, reading the
    // body to the close instead; the client only sees the body that Qt hands over.
    const QByteArray healthyLength = QByteArray::number(HealthyBody.size());
    QTest::newRow("two Content-Length values, the short one first (Qt takes it: a cut body)")
        << QList<Script> { { response(
               "Content-Length: 10\r\nContent-Length: " + healthyLength + "\r\n", HealthyBody) } }
        << 0 << parseError << "unterminated string"_s;
    QTest::newRow("two Content-Length values, the right one first (Qt takes it: the whole body)")
        << QList<Script> { { response(
               "Content-Length: " + healthyLength + "\r\nContent-Length: 10\r\n", HealthyBody) } }
        << 0 << -2 << QString();
    QTest::newRow("non-numeric Content-Length (Qt reads to the close)")
        << QList<Script> { { response("Content-Length: abc\r\n"_b, HealthyBody) } } << 0 << -2 << QString();
    QTest::newRow("negative Content-Length (Qt reads to the close)")
        << QList<Script> { { response("Content-Length: -5\r\n"_b, HealthyBody) } } << 0 << -2 << QString();
    QTest::newRow("non-numeric Content-Length, closed inside the JSON (Qt reads to the close)")
        << QList<Script> { { response("Content-Length: abc\r\n"_b, HealthyBody.left(30)) } } << 0
        << parseError << "unterminated object"_s;

    QByteArray badMagic = gzip(json);
    badMagic[1] = char(0x8c);
    QTest::newRow("gzip header with a wrong magic number")
        << QList<Script> { { withLength("Content-Encoding: gzip\r\n"_b, badMagic) } } << 0 << gzipError
        << notGzip;
    QByteArray badMethod = gzip(json);
    badMethod[2] = char(7);
    QTest::newRow("gzip header with an unknown method")
        << QList<Script> { { withLength("Content-Encoding: gzip\r\n"_b, badMethod) } } << 0 << gzipError
        << notGzip;
    QTest::newRow("gzip header alone")
        << QList<Script> { { withLength("Content-Encoding: gzip\r\n"_b, gzip(json).left(10)) } } << 0
        << gzipError << cutShort;
    QTest::newRow("gzip body cut in the middle")
        << QList<Script> { { withLength("Content-Encoding: gzip\r\n"_b, gzip(json).left(30)) } } << 0
        << gzipError << cutShort;
    QByteArray badCrc = gzip(json);
    badCrc[badCrc.size() - 6] = char(badCrc.at(badCrc.size() - 6) ^ 0x55);
    QTest::newRow("gzip trailer with a wrong CRC")
        << QList<Script> { { withLength("Content-Encoding: gzip\r\n"_b, badCrc) } } << 0 << gzipError
        << notGzip;
    QTest::newRow("gzip members concatenated") << QList<Script> {
        { withLength("Content-Encoding: gzip\r\n"_b, gzip(HealthyBody.left(25)) + gzip(HealthyBody.mid(25))) }
    } << 0 << -2 << QString();
    QTest::newRow("decompression bomb, 1 GiB of zeros")
        << QList<Script> { { withLength("Content-Encoding: gzip\r\n"_b, zeroBomb()) } } << 0
        << int(ReplyTooLargeError)
        << "Ответ сервера слишком велик, программа его не принимает. Сообщите администратору сервера."_s;

    // A plain body is bounded as it arrives, as the inflated one is.
    QTest::newRow("endless plain body, read to the close")
        << QList<Script> { { response({}, "{\"cashboxStatus\":{}"), After::Endless } } << 0
        << int(ReplyTooLargeError) << tooLarge;
    QTest::newRow("endless plain body, a Content-Length of 1 TiB") << QList<Script> {
        { response("Content-Length: 1099511627776\r\n"_b, "{\"cashboxStatus\":{}"), After::Endless }
    } << 0 << int(ReplyTooLargeError) << tooLarge;

    // Well under the byte cap, but more properties than the record may be built of: refused as
    // too large while it is converted, not after the memory for all of them is taken.
    QByteArray tinyProperties = "{\"cashboxStatus\":{\"serial\":\"1\",\"tiny\":["_b;
    for (int i = 0; i < 1000000; ++i)
        tinyProperties += "{\"a\":0},";
    tinyProperties += "{}]}}";
    QTest::newRow("two million tiny properties, gzip")
        << QList<Script> { { withLength("Content-Encoding: gzip\r\n"_b, gzip(tinyProperties)) } } << 0
        << int(ReplyTooLargeError) << tooLarge;

    // Only gzip is asked for; the client inflates once whatever else the header stacks.
    QTest::newRow("Content-Encoding gzip, gzip: inflated once, the rest is not JSON")
        << QList<Script> { { withLength("Content-Encoding: gzip, gzip\r\n"_b, gzip(gzip(json))) } } << 0
        << parseError << "illegal value"_s;
    QTest::newRow("Content-Encoding deflate, gzip: inflated once, the rest is not JSON") << QList<Script> {
        { withLength("Content-Encoding: deflate, gzip\r\n"_b, gzip(compressed(json, 15))) }
    } << 0 << parseError << "illegal value"_s;
    QTest::newRow("Content-Encoding br: not inflated, not JSON") << QList<Script> {
        { withLength("Content-Encoding: br\r\n"_b, "\x1b\x2c\x00\xf8\x25\x00\x21\x85"_b) }
    } << 0 << parseError << "illegal value"_s;

    QTest::newRow("one header line of 1 MiB (Qt: accepted)")
        << QList<Script> { { withLength("X-Padding: " + QByteArray(1 << 20, 'a') + "\r\n", HealthyBody) } }
        << 0 << -2 << QString();
    QByteArray manyHeaders;
    for (int i = 0; manyHeaders.size() < (1 << 20); ++i)
        manyHeaders += "X-Padding-" + QByteArray::number(i) + ": " + QByteArray(50, 'b') + "\r\n";
    QTest::newRow("1 MiB of short header lines (Qt: accepted)")
        << QList<Script> { { withLength(manyHeaders, HealthyBody) } } << 0 << -2 << QString();

    const QString timedOut = "Сервер не ответил за 1,5 с. Проверьте связь с сервером и повторите запрос."_s;
    QTest::newRow("accepts and stays silent (transfer timeout)")
        << QList<Script> { { {}, After::Silent } } << 1500 << int(QNetworkReply::OperationCanceledError)
        << timedOut;
    QTest::newRow("stalls inside the body (transfer timeout)")
        << QList<Script> { { response("Content-Length: 500\r\n"_b, json), After::Silent } } << 1500
        << int(QNetworkReply::OperationCanceledError) << timedOut;
    QTest::newRow("reset inside the body (Qt: RemoteHostClosedError)")
        << QList<Script> { { response("Content-Length: 500\r\n"_b, json), After::Reset } } << 0
        << int(QNetworkReply::RemoteHostClosedError) << remoteClosed;
    QTest::newRow("reset before any answer, twice (Qt retries once: RemoteHostClosedError)")
        << QList<Script> { { {}, After::Reset }, { {}, After::Reset } } << 0
        << int(QNetworkReply::RemoteHostClosedError) << remoteClosed;

    QTest::newRow("401 with a Basic challenge (Qt: AuthenticationRequiredError)")
        << QList<Script> { { "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"fs\"\r\n"
                             "Content-Length: 0\r\n\r\n"_b } }
        << 0 << int(QNetworkReply::AuthenticationRequiredError) << "Host requires authentication"_s;
    QTest::newRow("401 without a challenge (Qt: AuthenticationRequiredError)")
        << QList<Script> { { "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"_b } } << 0
        << int(QNetworkReply::AuthenticationRequiredError) << "Host requires authentication"_s;
    const QByteArray serverError = R"({"result":12,"resultDescription":"internal"})"_b;
    QTest::newRow("HTTP 500 with a JSON error body (body not read)")
        << QList<Script> { { "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\n"
                             "Content-Length: "
               + QByteArray::number(serverError.size()) + "\r\n\r\n" + serverError } }
        << 0 << int(QNetworkReply::InternalServerError)
        << "Error transferring %URL - server replied: Internal Server Error"_s;
    // Only a 200 is the answer: a redirect is not followed (the credentials would go along), and
    // no other status passes, whatever body it brings.
    const auto withStatus
        = [](const QByteArray& statusLine, const QByteArray& headers, const QByteArray& body) {
              return "HTTP/1.1 " + statusLine + "\r\nContent-Type: application/json\r\nContent-Length: "
                  + QByteArray::number(body.size()) + "\r\n" + headers + "\r\n" + body;
          };
    const QString redirected = "Сервер не ответил, а перенаправил запрос (код %1): %2. Программа по "
                               "перенаправлениям не переходит. Проверьте адрес и порт сервера."_s;
    const QString otherStatus = "Сервер ответил кодом %1 вместо 200; ответ не принят. Повторите запрос; если "
                                "ошибка повторится, сообщите администратору сервера."_s;
    QTest::newRow("301 with a JSON body, to another host (not followed)") << QList<Script> {
        { withStatus("301 Moved Permanently"_b, "Location: http://elsewhere.example/x\r\n"_b, HealthyBody) }
    } << 0 << int(RedirectError) << redirected.arg(301).arg("по адресу http://elsewhere.example/x"_s);
    // Followed, this would reach the healthy answer queued behind it.
    QTest::newRow("302 with a JSON body, to a path here (not followed)")
        << QList<Script> { { withStatus("302 Found"_b, "Location: /cashboxstatus.json\r\n"_b, HealthyBody) } }
        << 0 << int(RedirectError)
        << redirected.arg(302).arg("по адресу http://127.0.0.1:%PORT/cashboxstatus.json"_s);
    QTest::newRow("307 without a Location")
        << QList<Script> { { withStatus("307 Temporary Redirect"_b, {}, HealthyBody) } } << 0
        << int(RedirectError) << redirected.arg(307).arg("адрес не указан"_s);
    QTest::newRow("201 with a JSON body")
        << QList<Script> { { withStatus("201 Created"_b, {}, HealthyBody) } } << 0
        << int(UnexpectedStatusError) << otherStatus.arg(201);
    QTest::newRow("206 with a JSON body") << QList<Script> {
        { withStatus("206 Partial Content"_b, "Content-Range: bytes 0-9/100\r\n"_b, HealthyBody) }
    } << 0 << int(UnexpectedStatusError) << otherStatus.arg(206);
    QTest::newRow("299 with a JSON body")
        << QList<Script> { { withStatus("299 Whatever"_b, {}, HealthyBody) } } << 0
        << int(UnexpectedStatusError) << otherStatus.arg(299);
    QTest::newRow("JSON nested 10,000 deep") << QList<Script> { { withLength({}, nested(10000)) } } << 0
                                             << parseError << "too deeply nested document"_s;
    QTest::newRow("JSON nested 10,000 deep, gzip")
        << QList<Script> { { withLength("Content-Encoding: gzip\r\n"_b, gzip(nested(10000))) } } << 0
        << parseError << "too deeply nested document"_s;
}

void tst_FaultTable::table()
{
    if (runningUnderWine() && QByteArray(QTest::currentDataTag()).contains("(Qt: accepted)"))
        QSKIP("under Wine a megabyte of header lines reaches the client slower than its 30 s deadline");
    QFETCH(QList<Script>, scripts);
    QFETCH(int, transferTimeout);
    QFETCH(int, code);
    QFETCH(QString, text);

    HttpsAccessManager client;
    if (transferTimeout > 0)
        client.setTransferTimeout(transferTimeout);
    ClientSignalLog log(client);
    server.scripts = scripts;

    const int connectionsBefore = server.connections;
    QVERIFY2(status(client, log, server.serverPort()), "no answer: the client hangs");
    text.replace("%URL"_s,
        "http://127.0.0.1:%1/cashboxstatus.json?brief=0&clientid=fault-client&frmodel=200&frserial=00000000381001"_s
            .arg(server.serverPort()));
    text.replace("%PORT"_s, QString::number(server.serverPort()));
    if (code == -2) {
        QCOMPARE(log.names, (QStringList { "statusLoaded"_s, "success"_s }));
        QCOMPARE(log.maps.first(), healthyMap());
    } else {
        const QVariantMap record = log.maps.value(0);
        qInfo().noquote() << "record:" << record.value("result"_s).toInt()
                          << record.value("resultDescription"_s).toString()
                          << "connections:" << server.connections - connectionsBefore;
        QCOMPARE(log.names, QStringList { "error"_s });
        QCOMPARE(record.keys(), (QStringList { "result"_s, "resultDescription"_s }));
        // A connection that closes inside the body is reported by the network layer, or, when it
        // ends the reply without an error, by the client's length check.
        if (code == int(QNetworkReply::RemoteHostClosedError)
            && record.value("result"_s).toInt() == int(TruncatedBodyError)) {
            QVERIFY(record.value("resultDescription"_s)
                        .toString()
                        .startsWith("Ответ сервера пришёл не полностью: "_s));
        } else if (runningUnderWine()
            && QByteArray(QTest::currentDataTag()).contains("reset before any answer")
            && record.value("result"_s).toInt() == int(QNetworkReply::OperationCanceledError)) {
            // Wine loses a reset that comes while the socket's events are off between two
            // notifications (Qt turns them on again with the close event asked for, and Wine
            // never posts it), so the client learns of it by its transfer timeout only. It ends
            // the request all the same, with its timeout text, and the next request goes through.
            qInfo("under Wine the reset went unreported; the transfer timeout ended the request");
            QCOMPARE(record.value("resultDescription"_s).toString(),
                "Сервер не ответил за 30 с. Проверьте связь с сервером и повторите запрос."_s);
        } else if (code == int(JsonParseError)) {
            // The parser's own words, inside the text that tells the user what to do.
            QCOMPARE(record.value("result"_s).toInt(), code);
            const QString description = record.value("resultDescription"_s).toString();
            QVERIFY2(description.startsWith("Ответ сервера не читается ("_s + text + " в позиции "_s),
                qPrintable(description));
        } else {
            QCOMPARE(record.value("result"_s).toInt(), code);
            QCOMPARE(record.value("resultDescription"_s).toString(), text);
        }
    }

    const int before = log.names.size();
    checkHealthyNext(client, log);
    // The fault answered once and only once: nothing of it turned up late.
    QCOMPARE(log.names.size(), before + 2);
    QVERIFY(server.scripts.isEmpty());
}

void tst_FaultTable::notFooled_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QByteArray>("body");
    // The signals after the request; a failed reply has "error" alone, a result slot's failure
    // "error" and then "success".
    QTest::addColumn<QStringList>("names");
    // The record's "result" in JSON and its "resultDescription" (unused for a loaded document).
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("text");

    const QStringList slotError { "error"_s, "success"_s };
    const QStringList failed { "error"_s };
    const auto doc = [](const QByteArray& result) {
        return R"({"document":{"result":)" + result
            + R"(,"message":{"resultDescription":"отказ"},"data":{"docType":3}}})";
    };
    // A document's "result" other than the whole number 0 is an error, shown with its code as sent.
    QTest::newRow("document result 4294967296 (0 as a 32-bit int)")
        << "docGetRequest"_b << doc("4294967296") << slotError << "4294967296"_s
        << "[4294967296] : отказ"_s;
    QTest::newRow("document result 1e300") << "docGetRequest"_b << doc("1e300") << slotError << "1e+300"_s
                                           << "[1e+300] : отказ"_s;
    QTest::newRow("document result 0.4") << "docGetRequest"_b << doc("0.4") << slotError << "0.4"_s
                                         << "[0.4] : отказ"_s;
    QTest::newRow("document result \"abc\"")
        << "getReceiptForReturn"_b << doc(R"("abc")") << slotError << R"("abc")"_s
        << R"(["abc"] : отказ)"_s;
    QTest::newRow("document result \"0\" (text)")
        << "docGetRequest"_b << doc(R"("0")") << slotError << R"("0")"_s
        << R"(["0"] : отказ)"_s;
    QTest::newRow("document result, 1 MB of text: cut")
        << "docGetRequest"_b << doc('"' + QByteArray(1 << 20, 'x') + '"') << slotError
        << QString(QLatin1Char('"') + QString(1 << 20, QLatin1Char('x')) + QLatin1Char('"'))
        << QString(QStringLiteral("[\"") + QString(98, QLatin1Char('x')) + QChar(0x2026)
               + QStringLiteral("] : отказ"));
    QTest::newRow("document result null") << "docGetRequest"_b << doc("null") << slotError << "null"_s
                                          << "[null] : отказ"_s;
    QTest::newRow("document result []") << "docGetRequest"_b << doc("[]") << slotError << "[]"_s
                                        << "[[]] : отказ"_s;
    QTest::newRow("document result false") << "docGetRequest"_b << doc("false") << slotError << "false"_s
                                           << "[false] : отказ"_s;
    QTest::newRow("document result -1") << "docGetRequest"_b << doc("-1") << slotError << "-1"_s
                                        << "[-1] : отказ"_s;
    QTest::newRow("document result 0")
        << "docGetRequest"_b << doc("0") << QStringList { "docLoaded"_s, "success"_s } << "0"_s << QString();
    QTest::newRow("document result 0.0 (the same number)")
        << "docGetRequest"_b << doc("0.0") << QStringList { "docLoaded"_s, "success"_s } << "0"_s
        << QString();
    QTest::newRow("document without result")
        << "getReceiptForReturn"_b
        << R"({"document":{"data":{"docType":3}}})"_b << QStringList { "receiptLoaded"_s, "success"_s }
        << QString() << QString();

    // A document or a status that is no object would show as a blank page.
    const QString badDocument
        = "Сервер прислал документ в неверном виде, показать его нельзя. Повторите запрос; "
          "если ошибка повторится, сообщите администратору сервера."_s;
    QTest::newRow("document [1,2,3]") << "docGetRequest"_b
                                      << R"({"document":[1,2,3]})"_b << slotError << "-1"_s << badDocument;
    QTest::newRow("document 17") << "getReceiptForReturn"_b
                                 << R"({"document":17})"_b << slotError << "-1"_s << badDocument;
    QTest::newRow("document null") << "docGetRequest"_b
                                   << R"({"document":null})"_b << slotError << "-1"_s << badDocument;
    QTest::newRow("cashboxStatus 17") << "getStatus"_b
                                      << R"({"cashboxStatus":17})"_b << slotError << "-1"_s
                                      << "Сервер прислал состояние кассы в неверном виде, показать его "
                                         "нельзя. Повторите запрос; если ошибка "
                                         "повторится, сообщите администратору сервера."_s;

    // A top-level "result" is the server's error reply; only a whole number in its range is moved
    // up, anything else stays as sent.
    QTest::newRow("top-level result 0.4")
        << "getStatus"_b
        << R"({"result":0.4,"resultDescription":"x"})"_b << failed << "0.4"_s
        << "x"_s;
    QTest::newRow("top-level result 4294967296")
        << "getStatus"_b
        << R"({"result":4294967296,"resultDescription":"x"})"_b << failed << "4294967296"_s
        << "x"_s;
    QTest::newRow("top-level result \"12\" (text)")
        << "getStatus"_b
        << R"({"result":"12","resultDescription":"x"})"_b << failed << R"("12")"_s
        << "x"_s;
    QTest::newRow("top-level result 12")
        << "docGetRequest"_b
        << R"({"result":12,"resultDescription":"x"})"_b << failed << "2130706444"_s
        << "x"_s;
}

// Replies that are well-formed JSON but must not pass for a success.
void tst_FaultTable::notFooled()
{
    QFETCH(QByteArray, slot);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, names);
    QFETCH(QString, result);
    QFETCH(QString, text);

    HttpsAccessManager client;
    ClientSignalLog log(client);
    server.scripts = { { withLength({}, body) } };
    FsRequest req = request(server.serverPort());
    req.setPath("/cycleopen.json"_s);
    QVERIFY(QMetaObject::invokeMethod(&client, slot.constData(), Q_ARG(FsRequest, req)));
    QVERIFY(QTest::qWaitFor(
        [&] { return log.outcomes() >= names.count("error"_s) + names.count("success"_s); }, 120000));
    QCOMPARE(log.names, names);
    const QVariantMap record = log.maps.first();
    if (names.first() == "error"_s) {
        const QByteArray json
            = QJsonDocument(QJsonArray { QJsonValue::fromVariant(record.value("result"_s)) })
                  .toJson(QJsonDocument::Compact);
        QCOMPARE(QString::fromUtf8(json.mid(1, json.size() - 2)), result);
        QCOMPARE(record.value("resultDescription"_s).toString(), text);
    } else {
        QCOMPARE(record.value("data"_s).toMap().value("docType"_s).toInt(), 3);
    }
    checkHealthyNext(client, log);
}

void tst_FaultTable::deadline_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("deadline");
    QTest::addColumn<bool>("passes");

    // A byte every 200 ms never leaves the transfer timeout waiting, and the 500 bytes would take
    // 100 s: only the whole request's deadline ends it.
    QTest::newRow("a byte every 200 ms, past a 2 s deadline")
        << Script { response("Content-Length: 500\r\n"_b, "{\"cashboxStatus\":{}"), After::Trickle } << 2000
        << false;
    // A deadline no busy machine reaches for a whole answer at once.
    QTest::newRow("a whole answer within the deadline")
        << Script { FaultServer::healthyReply() } << 60000 << true;
}

void tst_FaultTable::deadline()
{
    QFETCH(Script, script);
    QFETCH(int, deadline);
    QFETCH(bool, passes);

    HttpsAccessManager client;
    // Longer than the deadline, so that only the deadline can end the trickle, and far longer
    // than a pause between two bytes on a busy machine.
    client.setTransferTimeout(30000);
    client.setDeadline(deadline);
    ClientSignalLog log(client);
    server.scripts = { script };
    QElapsedTimer clock;
    clock.start();
    QVERIFY(status(client, log, server.serverPort()));
    const qint64 took = clock.elapsed();
    qInfo() << "ended after" << took << "ms";
    if (passes) {
        QCOMPARE(log.names, (QStringList { "statusLoaded"_s, "success"_s }));
    } else {
        QCOMPARE(log.names, QStringList { "error"_s });
        const QVariantMap record = log.maps.first();
        QCOMPARE(record.value("result"_s).toInt(), int(QNetworkReply::OperationCanceledError));
        QCOMPARE(record.value("resultDescription"_s).toString(),
            "Сервер не передал ответ целиком за 2 с. Проверьте связь с сервером и повторите запрос."_s);
        // Not before the deadline (the transfer timeout did not end it either).
        QVERIFY(took >= deadline);
    }
    checkHealthyNext(client, log);
}

void tst_FaultTable::connectionRefused()
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    HttpsAccessManager client;
    ClientSignalLog log(client);
    QVERIFY(status(client, log, closedPort));
    QCOMPARE(log.names, QStringList { "error"_s });
    QCOMPARE(log.maps.first().value("result"_s).toInt(), int(QNetworkReply::ConnectionRefusedError));
    QCOMPARE(log.maps.first().value("resultDescription"_s).toString(), "Connection refused"_s);
    checkHealthyNext(client, log);
}

// The return receipt is the one request that changes the server's books. A connection that
// closes before any answer may have carried it there already, so how often it goes out decides
// whether a closed connection can make a second return.
void tst_FaultTable::returnClosedUnanswered()
{
    const QByteArray receipt = R"({"document":{"result":0,"data":{"docType":3,"docNumber":17}}})"_b;
    server.scripts = { { {} }, { withLength({}, receipt) } };
    HttpsAccessManager client;
    ClientSignalLog log(client);
    FsRequest req = request(server.serverPort());
    req.setPath("/fiscalcheck.json"_s);
    req.setMethod(1);
    req.setParams({ { "document"_s, QVariantMap { { "sessionId"_s, "RET-1"_s } } } });
    const int connectionsBefore = server.connections;
    client.makeReturn(req);
    QVERIFY(QTest::qWaitFor([&] { return log.outcomes() > 0; }, 120000));
    const int posts = server.connections - connectionsBefore;
    qInfo() << "return sent on" << posts << "connections; signals" << log.names;
    // Qt sends it again, once, on a fresh connection, and the second answer is taken.
    QCOMPARE(posts, 2);
    QCOMPARE(log.names, (QStringList { "receiptLoaded"_s, "success"_s }));
}

// Headers that never end are cut by the deadline. The manager that read them is thrown away,
// and Qt's destructor of a manager waits for its network thread, which is still reading them:
// the window must not wait with it.
void tst_FaultTable::endlessHeadersDoNotStall()
{
    ThreadedFaultServer endless({ { "HTTP/1.1 200 OK\r\n"_b, After::EndlessHeaders } });
    QVERIFY(endless.isListening());
    HttpsAccessManager client;
    client.setDeadline(1000);
    ClientSignalLog log(client);
    const QPointer<QNetworkAccessManager> manager = client.accessManager();

    // The longest the event loop went without the tick of a 10 ms timer, from the request until
    // that manager is gone.
    qint64 longest = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    connect(&ticker, &QTimer::timeout, &ticker, [&] { longest = qMax(longest, sinceTick.restart()); });
    sinceTick.start();
    ticker.start(10);
    client.getStatus(request(endless.port()));
    QTRY_VERIFY_WITH_TIMEOUT(log.outcomes() > 0, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(manager.isNull(), 60000);
    ticker.stop();
    qInfo("endless headers: longest stall of the event loop %lld ms", longest);

    QCOMPARE(log.names, QStringList { "error"_s });
    QCOMPARE(log.maps.first().value("result"_s).toInt(), int(QNetworkReply::OperationCanceledError));
}

// Peak memory is a property of a whole process, so the bombs go off in a child that runs just
// this function; the parent only reads its figures.
void tst_FaultTable::bombPeakMemory_data()
{
    QTest::addColumn<QString>("bomb");
    QTest::newRow("1 GiB of zeros") << "zeros"_s;
    QTest::newRow("96 MiB that keep under the ratio bound") << "ratio"_s;
    QTest::newRow("endless plain body") << "plain"_s;
    // The window is busy for a while just after sending (drawing a long receipt, say) while the
    // server goes on sending from a thread of its own.
    QTest::newRow("endless plain body, client busy") << "busy"_s;
}

// Peak memory is a property of a whole process, so each bomb goes off in a child that runs just
// this function for it; the parent only reads the figures.
void tst_FaultTable::bombPeakMemory()
{
    QFETCH(QString, bomb);
    const QString childBomb = qEnvironmentVariable(BombChild);
    if (childBomb.isEmpty()) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(BombChild), bomb);
#ifdef PARVELIN_ASAN
        // Later options win: appended, this one overrides a quarantine size given before.
        const QString asan = env.value("ASAN_OPTIONS"_s);
        env.insert("ASAN_OPTIONS"_s,
            (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QString::fromLatin1(ChildAsanOptions));
#endif
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The child's report goes to a file: a Windows child's standard output may not reach
        // the parent (under Wine it does not), and the report says why a bomb failed.
        QTemporaryDir reportDir;
        QVERIFY(reportDir.isValid());
        const QString report = reportDir.filePath("bomb-report.txt"_s);
        child.start(QCoreApplication::applicationFilePath(),
            { "bombPeakMemory:"_s + QString::fromLatin1(QTest::currentDataTag()), "-o"_s,
                QDir::toNativeSeparators(report) + ",txt"_s });
        const bool finished = child.waitForFinished(240000);
        if (!finished)
            child.kill();
        QFile reportFile(report);
        const QByteArray output
            = child.readAll() + (reportFile.open(QIODevice::ReadOnly) ? reportFile.readAll() : QByteArray());
        for (const QByteArray& line : output.split('\n'))
            if (line.contains("bomb peak:"))
                qInfo().noquote() << QString::fromUtf8(line.mid(line.indexOf("bomb peak:")).trimmed());
        QVERIFY2(finished, output.constData());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        return;
    }
    if (childBomb != bomb)
        QSKIP("another bomb's child");

    HttpsAccessManager client;
    ClientSignalLog log(client);
    // The network stack's own first-use memory counts as the baseline.
    QVERIFY(status(client, log, server.serverPort()));
    QCOMPARE(log.names.first(), "statusLoaded"_s);
    log.names.clear();
    log.maps.clear();

    if (bomb == "plain"_s || bomb == "busy"_s) {
        // The server's side runs in this process too: at most 5 MiB of it wait to be written.
        const Script endless { response({}, "{\"cashboxStatus\":{}"), After::Endless };
        std::unique_ptr<ThreadedFaultServer> busyServer;
        quint16 port = server.serverPort();
        if (bomb == "plain"_s) {
            server.scripts = { endless };
        } else {
            busyServer = std::make_unique<ThreadedFaultServer>(QList<Script> { endless });
            QVERIFY(busyServer->isListening());
            port = busyServer->port();
        }
        const long before = long(peakmemory::peakKiB());
        QElapsedTimer clock;
        clock.start();
        const int outcomes = log.outcomes();
        client.getStatus(request(port));
        if (bomb == "busy"_s) {
            // Long enough for the network thread to read gigabytes from loopback unchecked.
            QTest::qWait(50);
            QThread::msleep(1500);
        }
        QVERIFY(QTest::qWaitFor([&] { return log.outcomes() > outcomes; }, 60000));
        const long after = long(peakmemory::peakKiB());
        QCOMPARE(log.names, QStringList { "error"_s });
        QCOMPARE(log.maps.first().value("result"_s).toInt(), int(ReplyTooLargeError));
        qInfo("bomb peak: %s, stopped after %lld ms: RSS high-water %ld KiB before, %ld KiB after, +%ld KiB "
              "(bound +%ld KiB)",
            QTest::currentDataTag(), clock.elapsed(), before, after, after - before, BombBoundKiB);
        QVERIFY2(after - before < BombBoundKiB, "an endless body raised peak memory past the bound");
        return;
    }
    const qint64 plainSize = bomb == "zeros"_s ? qint64(1) << 30 : qint64(96) << 20;
    const QByteArray body = bomb == "zeros"_s ? zeroBomb() : ratioKeepingBomb();
    server.scripts = { { withLength("Content-Encoding: gzip\r\n"_b, body) } };
    const long before = long(peakmemory::peakKiB());
    QVERIFY(status(client, log, server.serverPort()));
    const long after = long(peakmemory::peakKiB());
    QCOMPARE(log.names, QStringList { "error"_s });
    QCOMPARE(log.maps.first().value("result"_s).toInt(), int(ReplyTooLargeError));
    qInfo("bomb peak: %s, %lld KiB on the wire for %lld MiB (%.0f to 1): RSS high-water %ld KiB before, "
          "%ld KiB after, +%ld KiB (bound +%ld KiB)",
        QTest::currentDataTag(), qint64(body.size()) / 1024, plainSize >> 20, double(plainSize) / body.size(),
        before, after, after - before, BombBoundKiB);
    QVERIFY2(after - before < BombBoundKiB, "a decompression bomb raised peak memory past the bound");
}

QTEST_GUILESS_MAIN(tst_FaultTable)

#include "tst_faulttable.moc"
