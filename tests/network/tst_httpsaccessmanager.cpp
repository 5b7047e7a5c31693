// The client against an in-process loopback server that records what it got and answers
// what each test scripts.

#include <QCryptographicHash>
#include <QHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTest>

#include <zlib.h>

#include "literals.h"
#include "longreceipt.h"
#include "httpsaccessmanager.h"
#include "wine.h"
#include "clientsignallog.h"
#include "httpsworker.h"
#include "logcapture.h"
#include "minihttpserver.h"
#include "servedreply.h"
#include "tlstrust.h"

namespace {

// noUserInfo() searches targets, error texts and log lines for this text. It has only characters
// that percent-encoding leaves alone, so a copy placed in a URL would read the same and still be
// found.
const QString Password = QStringLiteral("s3cret-Pw");
const QString Cashier = QStringLiteral("79001234567");

// Gives a complete request by value, so a test can change one field without touching another
// test's copy. The scheme is in capitals, while urlOf() builds the expected URL with "http", so
// the client has to accept either case. The method is not set here: the POST tests set it to 1.
FsRequest makeRequest(quint16 port, const QString& path = QStringLiteral("/cashboxstatus.json"))
{
    FsAuth auth;
    auth.setCashier(Cashier);
    auth.setPassword(Password);
    auth.setClient(QStringLiteral("client-7"));
    FsRequest req;
    req.setHost(QStringLiteral("127.0.0.1"));
    req.setPort(port);
    req.setScheme(QStringLiteral("HTTP"));
    req.setAuth(auth);
    req.setSerial(QStringLiteral("0001234567"));
    req.setPath(path);
    return req;
}

// Compresses the whole input in one deflate() call. That works because the output buffer is sized
// by deflateBound(), the most the stream can need, so Z_FINISH can write everything including the
// gzip trailer without a loop.
QByteArray gzip(const QByteArray& data)
{
    z_stream stream {};
    // 16 + MAX_WBITS: a gzip wrapper, as a server writes it.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound() reads the settings of the stream, so it has to come after deflateInit2(); the
    // gzip wrapper chosen there counts towards the bound.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    // The cast drops const only because zlib declares next_in as a pointer to non-const; deflate()
    // reads the input and does not write to it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // The buffer has the size of the bound and is uninitialized past the compressed data. Without
    // this cut the stray tail would be sent after the gzip trailer, and the tests that announce
    // gzip(json).size() as the length would announce too much.
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// Rebuilds the absolute URL from the target the server recorded, so it is in the escaped form that
// travelled. The target is put in last: an escape in it such as %20 would be taken for a place
// marker by a later arg().
QString urlOf(const MiniHttpServer& server, const RecordedRequest& request)
{
    return QStringLiteral("http://127.0.0.1:%1%2")
        .arg(server.serverPort())
        .arg(QString::fromLatin1(request.target));
}

// A TLS server with a certificate that nobody trusts.
class SelfSignedServer : public MiniHttpServer {
public:
    using MiniHttpServer::MiniHttpServer;

protected:
    // Replaces the plain socket by one that speaks TLS as the server side. It returns while the
    // handshake is still to come, since startServerEncryption() only begins it; the event loop of
    // the test thread carries it on. The client judges the certificate during that handshake,
    // before any HTTP request is sent.
    QTcpSocket* createSocket(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        // The descriptor has to be adopted before startServerEncryption(), which works only on a
        // connected socket.
        socket->setSocketDescriptor(descriptor);
        QFile cert(QFINDTESTDATA("../data/network/selfsigned.crt"));
        QFile key(QFINDTESTDATA("../data/network/selfsigned.key"));
        cert.open(QIODevice::ReadOnly);
        key.open(QIODevice::ReadOnly);
        // Certificate and key belong together and both have to be set before the handshake starts,
        // because the server proves with the key that the certificate is its own.
        // selfSignedFingerprint() reads the same certificate file, so the expected fingerprint
        // follows the fixture if that is replaced.
        socket->setLocalCertificate(QSslCertificate(&cert));
        socket->setPrivateKey(QSslKey(&key, QSsl::Rsa));
        socket->startServerEncryption();
        return socket;
    }
};

// Pins kept in memory by "host:port", changed by the test between handshakes.
class PinTable final : public TlsTrust {
public:
    QByteArray pinnedFingerprint(const QString& server) const override { return pins.value(server); }
    QHash<QString, QByteArray> pins;
};

// The SHA-256 digest as raw bytes, the form in which pins are stored. For comparison with what the
// user is shown it first goes through HttpsAccessManager::fingerprintText().
QByteArray selfSignedFingerprint()
{
    QFile cert(QFINDTESTDATA("../data/network/selfsigned.crt"));
    cert.open(QIODevice::ReadOnly);
    return QSslCertificate(&cert).digest(QCryptographicHash::Sha256);
}

// The smallest worker that can be created: starting and stopping do nothing, and applySettings()
// counts its calls so that errorWorker() can see onSettingsChanged() arrive there.
class TestWorker final : public HttpsWorker {
public:
    void start() override { }
    void stop() override { }
    void applySettings() override { ++applied; }
    int applied = 0;
};

} // namespace

// Qt Test runs each private slot as a test, and a slot named with _data first fills the table
// whose rows the slot of the same name then runs through. The class has no fields, so nothing
// passes from one row to the next. Client and server share this thread: waiting has to spin the
// event loop, as QTRY_* and QSignalSpy::wait() do, because a blocking wait would stop the server
// too.
class tst_HttpsAccessManager : public QObject {
    Q_OBJECT

private slots:
    void documentIsReadOnce_data();
    void documentIsReadOnce();
    void queryItems_data();
    void queryItems();
    void queryValuesAsTyped_data();
    void queryValuesAsTyped();
    void headers_data();
    void headers();
    void noUserInfo();
    void postBody_data();
    void postBody();
    void replies_data();
    void replies();
    void documentAsJsonReadsAsDocument_data();
    void documentAsJsonReadsAsDocument();
    void bodyShorterThanAnnounced_data();
    void bodyShorterThanAnnounced();
    void transportFailures_data();
    void transportFailures();
    void cookiesAcrossManagers();
    void twoRequestsInFlight();
    void failureLeavesPendingRequestsToEnd_data();
    void failureLeavesPendingRequestsToEnd();
    void abortEndsEveryPendingRequest();
    void outcomeUnknown_data();
    void outcomeUnknown();
    void tlsErrorsAreReported();
    void pinnedCertificate_data();
    void pinnedCertificate();
    void pinAskedAtEachHandshake();
    void calcProgress_data();
    void calcProgress();
    void errorCodeSlotAndMetaTypes();
    void finishedWithoutReply();
    void errorWorker();
};

// The rows build on one another: most copy an earlier request and change one thing, so an edit to
// "serial" also reaches "blank", "regInn" and "regOnly". The expected items are in the order they
// are sent, and queryItems() compares that order too.
void tst_HttpsAccessManager::queryItems_data()
{
    QTest::addColumn<FsRequest>("request");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QStringList>("items");

    // Port 0 stands in until queryItems() puts in the real one, since the server exists only while
    // a row runs.
    const FsRequest base = makeRequest(0);

    FsRequest serial = base;
    // The leading zeros have to survive, so the serial is text and not a number, while the blanks
    // and the tab around it go. The registration number and INN are set as well but missing from
    // the expected items: a serial takes precedence over them.
    serial.setSerial(QStringLiteral("  0001234567 \t"));
    serial.setRegNumber(QStringLiteral("0000000001012345"));
    serial.setInn(QStringLiteral("7700000000"));
    QTest::addRow("serial wins, trimmed")
        << serial << QByteArray("/cashboxstatus.json")
        << QStringList { "brief=0"_s, "clientid=client-7"_s, "frmodel=200"_s, "frserial=0001234567"_s };

    FsRequest blank = serial;
    // Three blanks are not an empty serial. The row expects "frserial=" with nothing after it, and
    // no fallback to the registration number that is still set; the fallback comes only with the
    // empty text of the next row. The choice therefore has to be made before the serial is
    // trimmed.
    blank.setSerial(QStringLiteral("   "));
    QTest::addRow("blank serial") << blank << QByteArray("/cashboxstatus.json")
                                  << QStringList { "brief=0"_s, "clientid=client-7"_s, "frmodel=200"_s,
                                         "frserial="_s };

    FsRequest regInn = serial;
    // Without a serial the registration number identifies the cash register, and frmodel
    // disappears along with frserial.
    regInn.setSerial(QString());
    QTest::addRow("regnum and inn") << regInn << QByteArray("/cashboxstatus.json")
                                    << QStringList { "brief=0"_s, "clientid=client-7"_s,
                                           "frregnum=0000000001012345"_s, "inn=7700000000"_s };

    FsRequest regOnly = regInn;
    regOnly.setInn(QString());
    QTest::addRow("regnum without inn")
        << regOnly << QByteArray("/cashboxstatus.json")
        << QStringList { "brief=0"_s, "clientid=client-7"_s, "frregnum=0000000001012345"_s };

    FsRequest noClient = base;
    // auth() is copied, changed and set back; changing the local copy alone would leave the
    // request as it was.
    FsAuth auth = noClient.auth();
    auth.setClient(QString());
    noClient.setAuth(auth);
    QTest::addRow("no client id") << noClient << QByteArray("/cashboxstatus.json")
                                  << QStringList { "brief=0"_s, "frmodel=200"_s, "frserial=0001234567"_s };

    FsRequest nothing = noClient;
    // The base request has no registration number, so with the serial gone too there is nothing
    // left to identify the cash register, and only brief=0 is expected.
    nothing.setSerial(QString());
    QTest::addRow("no identity at all")
        << nothing << QByteArray("/cashboxstatus.json") << QStringList { "brief=0"_s };

    FsRequest document = base;
    document.setPath(QStringLiteral("/fiscaldoc.json"));
    // A number among the parameters is sent as its decimal text, after the identity items.
    document.setParams({ { QStringLiteral("number"), 5 } });
    QTest::addRow("document number last") << document << QByteArray("/fiscaldoc.json")
                                          << QStringList { "brief=0"_s, "clientid=client-7"_s,
                                                 "frmodel=200"_s, "frserial=0001234567"_s, "number=5"_s };

    FsRequest many = document;
    // Parameters live in a map sorted by key, so alpha goes out before zeta although it is listed
    // second. The value a&b=c has to be escaped on the way: sent raw, its ampersand would split it
    // into the items "zeta=a" and "b=c". A parameter of 0 is still sent.
    many.setParams({ { QStringLiteral("zeta"), QStringLiteral("a&b=c") }, { QStringLiteral("alpha"), 0 } });
    QTest::addRow("params in key order") << many << QByteArray("/fiscaldoc.json")
                                         << QStringList { "brief=0"_s, "clientid=client-7"_s, "frmodel=200"_s,
                                                "frserial=0001234567"_s, "alpha=0"_s, "zeta=a&b=c"_s };

    FsRequest post = document;
    post.setPath(QStringLiteral("/fiscalcheck.json"));
    // Method 1 is POST. The request still holds number=5 from the document row, and that must not
    // show up in the query.
    post.setMethod(1);
    QTest::addRow("post keeps params out of the query")
        << post << QByteArray("/fiscalcheck.json")
        << QStringList { "brief=0"_s, "clientid=client-7"_s, "frmodel=200"_s, "frserial=0001234567"_s };
}

// Sends every row through getReceiptForReturn(), even those with the status path: the path on the
// wire comes from the request, not from the slot called. The scripted reply holds a document with
// result 0, which is what this slot needs to end in receiptLoaded() and success().
void tst_HttpsAccessManager::queryItems()
{
    QFETCH(FsRequest, request);
    QFETCH(QByteArray, path);
    QFETCH(QStringList, items);

    MiniHttpServer server(
        [](const RecordedRequest&) { return MiniHttpServer::okJson(R"({"document":{"result":0}})"); });
    QVERIFY(server.isListening());
    request.setPort(server.serverPort());

    // Created before the client, so that it also catches what the client logs from its
    // construction on.
    LogCapture log;
    HttpsAccessManager client;
    ClientSignalLog signalLog(client);
    client.getReceiptForReturn(request);
    QTRY_VERIFY_WITH_TIMEOUT(signalLog.done(), 60000);

    QCOMPARE(server.requests.size(), 1);
    const RecordedRequest& got = server.requests.first();
    QCOMPARE(got.method, request.method() ? QByteArray("POST") : QByteArray("GET"));
    QCOMPARE(got.path(), path);
    QCOMPARE(got.queryItems(), items);
    // The extra parentheses are needed: the preprocessor would otherwise split the braced list at
    // its commas and hand QCOMPARE too many arguments. The same form recurs wherever a list or map
    // is written inside a check.
    QCOMPARE(signalLog.names, (QStringList { "receiptLoaded"_s, "success"_s }));

    // The URL goes to the log once, from the client's own source file, and only as a debug line:
    // a poller sends thousands of requests an hour.
    int urlLines = 0;
    for (const LogCapture::Line& line : log.lines()) {
        if (line.text.contains(urlOf(server, got))) {
            ++urlLines;
            QCOMPARE(line.text, QString(QLatin1String(got.method) + QLatin1Char(' ') + urlOf(server, got)));
            QCOMPARE(int(line.type), int(QtDebugMsg));
            QCOMPARE(line.file, QStringLiteral("src/network/httpsaccessmanager.cpp"));
            QCOMPARE(line.category, QStringLiteral("default"));
        }
    }
    QCOMPARE(urlLines, 1);
}

// Values that change if left unescaped. Sent raw, "a+b" would be read as "a b", "50%41" as "50A",
// "a&b=c#d" would end at the ampersand, and the Cyrillic text has to travel as escaped UTF-8
// bytes.
void tst_HttpsAccessManager::queryValuesAsTyped_data()
{
    QTest::addColumn<QString>("client");
    QTest::addRow("plus") << QStringLiteral("a+b");
    QTest::addRow("percent and hex digits") << QStringLiteral("50%41");
    QTest::addRow("lone percent") << QStringLiteral("100%");
    QTest::addRow("delimiters") << QStringLiteral("a&b=c#d");
    QTest::addRow("blank") << QStringLiteral("a b");
    QTest::addRow("cyrillic") << QStringLiteral("касса+1");
}

// A server decodes the query as a form does ("+" is a blank, "%xx" an escape): whatever the
// user typed must come out of that decoding unchanged.
void tst_HttpsAccessManager::queryValuesAsTyped()
{
    QFETCH(QString, client);

    MiniHttpServer server(
        [](const RecordedRequest&) { return MiniHttpServer::okJson(R"({"document":{"result":0}})"); });
    QVERIFY(server.isListening());
    FsRequest request = makeRequest(server.serverPort());
    FsAuth auth = request.auth();
    auth.setClient(client);
    request.setAuth(auth);

    HttpsAccessManager client_;
    ClientSignalLog signalLog(client_);
    client_.getReceiptForReturn(request);
    QTRY_VERIFY_WITH_TIMEOUT(signalLog.done(), 60000);

    QCOMPARE(server.requests.size(), 1);
    // Works on the recorded raw target and decodes by hand, so the result does not depend on how
    // the test server splits and decodes a query.
    const QByteArray target = server.requests.first().target;
    const int from = target.indexOf("clientid=");
    QVERIFY(from >= 0);
    // 9 is the length of "clientid=". The value ends at the next ampersand, which is there because
    // makeRequest() sets a serial and frmodel and frserial follow the client id.
    QByteArray raw = target.mid(from + 9);
    raw = raw.left(raw.indexOf('&'));
    // Plus signs become blanks before the escapes are decoded. The other way round, "a%2Bb" would
    // first turn into "a+b" and then wrongly into "a b".
    raw.replace('+', ' ');
    QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(raw)), client);
}

// Empty credentials still give a header: "Og==" is the Base64 of the lone colon between user and
// password. The last row has a colon inside the password and Cyrillic letters, so the text has to
// be encoded as UTF-8 first and the password's own colon kept as it is.
void tst_HttpsAccessManager::headers_data()
{
    QTest::addColumn<QString>("cashier");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("authorization");

    QTest::addRow("empty credentials") << QString() << QString() << QByteArray("Basic Og==");
    QTest::addRow("ascii") << QStringLiteral("Aladdin") << QStringLiteral("open sesame")
                           << QByteArray("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    QTest::addRow("utf-8 password") << QStringLiteral("79001234567") << QStringLiteral("пароль:1")
                                    << "Basic " + QByteArray("79001234567:пароль:1").toBase64();
}

void tst_HttpsAccessManager::headers()
{
    QFETCH(QString, cashier);
    QFETCH(QString, password);
    QFETCH(QByteArray, authorization);

    MiniHttpServer server(
        [](const RecordedRequest&) { return MiniHttpServer::okJson(R"({"cashboxStatus":{}})"); });
    FsRequest req = makeRequest(server.serverPort());
    FsAuth auth = req.auth();
    auth.setCashier(cashier);
    auth.setPassword(password);
    req.setAuth(auth);

    HttpsAccessManager client;
    // Waits for success() alone: if the client reports an error instead, the wait runs out and the
    // test fails before it looks at the headers.
    QSignalSpy success(&client, &HttpsAccessManager::success);
    client.getStatus(req);
    QVERIFY(success.wait(60000));

    const RecordedRequest& got = server.requests.first();
    QCOMPARE(got.header("Authorization"), authorization);
    QCOMPARE(got.header("Accept-Encoding"), QByteArray("gzip"));
    // Set by the program in this order, and so written in this order.
    QVERIFY(got.raw.indexOf("Authorization:") < got.raw.indexOf("Accept-Encoding:"));
    QVERIFY(!got.hasHeader("Cookie"));
}

// Sends credentials that are easy to recognize and looks for them wherever they could leak: the
// request target, the error text and the log. The server answers 500 because the network layer's
// text for such an error quotes the URL, so anything hidden in the URL would surface there.
void tst_HttpsAccessManager::noUserInfo()
{
    MiniHttpServer server(
        [](const RecordedRequest&) { return MiniHttpServer::reply(500, "Internal Server Error", "{}"); });
    // Lives through both requests, so the loop at the end covers the log lines of the normal one
    // and of the one with the odd host.
    LogCapture log;
    HttpsAccessManager client;
    ClientSignalLog signalLog(client);

    // A plain request: the credentials reach the server only in the header.
    client.getStatus(makeRequest(server.serverPort()));
    QTRY_VERIFY_WITH_TIMEOUT(signalLog.done(), 60000);
    QCOMPARE(server.requests.size(), 1);
    QVERIFY(!server.requests.first().target.contains('@'));
    QVERIFY(!server.requests.first().target.contains(Password.toUtf8()));
    QVERIFY(!signalLog.payload().value("resultDescription"_s).toString().contains(Password));

    // A host text that smuggles user-info in never becomes part of a URL either.
    FsRequest smuggled = makeRequest(server.serverPort());
    smuggled.setHost(Cashier + QLatin1Char(':') + Password + QStringLiteral("@127.0.0.1"));
    // A second log on the same client, so that its names hold the outcome of this request only;
    // the first log already holds the earlier error.
    ClientSignalLog second(client);
    client.getStatus(smuggled);
    QTRY_VERIFY_WITH_TIMEOUT(second.done(), 60000);
    QCOMPARE(second.names, QStringList { "error"_s });
    QCOMPARE(server.requests.size(), 1);
    QVERIFY(!second.payload().value("resultDescription"_s).toString().contains(Password));

    // The credentials as the Basic header would carry them. Looking for the plain password alone
    // would miss a logged header, where it is visible only in this encoded form.
    const QByteArray basic = (Cashier + QLatin1Char(':') + Password).toUtf8().toBase64();
    // With an empty log the loop below would pass without checking anything.
    QVERIFY(!log.lines().isEmpty());
    for (const LogCapture::Line& line : log.lines()) {
        QVERIFY2(!line.text.contains(Password), qPrintable(line.text));
        QVERIFY2(!line.text.contains(QString::fromLatin1(basic)), qPrintable(line.text));
        QVERIFY2(!line.text.contains(QStringLiteral("Authorization")), qPrintable(line.text));
        QVERIFY2(!line.text.contains(QLatin1Char('@')), qPrintable(line.text));
    }
}

// An empty map has to be sent as "{}", a valid JSON object, and not as an empty body.
void tst_HttpsAccessManager::postBody_data()
{
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<QByteArray>("body");

    QTest::addRow("empty") << QVariantMap() << QByteArray("{}");
    const QVariantMap receipt { { QStringLiteral("document"),
        QVariantMap { { QStringLiteral("sessionId"), QStringLiteral("s-1") },
            { QStringLiteral("data"),
                QVariantMap { { QStringLiteral("docType"), 3 },
                    { QStringLiteral("fiscprops"),
                        QVariantList {
                            QVariantMap { { QStringLiteral("tag"), 1054 }, { QStringLiteral("value"), 2 } },
                            QVariantMap { { QStringLiteral("tag"), 1030 },
                                { QStringLiteral("value"), QStringLiteral("Хлеб") } } } } } } } } };
    QFile fixture(QFINDTESTDATA("../data/network/return-body.json"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    // The fixture is parsed and written out again for the expected body, so neither its layout nor
    // its key order matters. If it did not parse, the map would be empty and the row would merely
    // repeat "empty"; the check that follows prevents that.
    const QVariantMap large = QJsonDocument::fromJson(fixture.readAll()).toVariant().toMap();
    QVERIFY(!large.isEmpty());
    QTest::addRow("full return document")
        << large << QJsonDocument::fromVariant(large).toJson(QJsonDocument::Compact);
    QTest::addRow("return receipt") << receipt
                                    << QByteArray(
                                           R"({"document":{"data":{"docType":3,"fiscprops":[{"tag":1054,)"
                                           R"("value":2},{"tag":1030,"value":"Хлеб"}]},"sessionId":"s-1"}})");
}

void tst_HttpsAccessManager::postBody()
{
    QFETCH(QVariantMap, params);
    QFETCH(QByteArray, body);

    MiniHttpServer server(
        [](const RecordedRequest&) { return MiniHttpServer::okJson(R"({"document":{"result":0}})"); });
    FsRequest req = makeRequest(server.serverPort(), QStringLiteral("/fiscalcheck.json"));
    req.setMethod(1);
    req.setParams(params);

    HttpsAccessManager client;
    ClientSignalLog signalLog(client);
    client.makeReturn(req);
    QTRY_VERIFY_WITH_TIMEOUT(signalLog.done(), 60000);

    const RecordedRequest& got = server.requests.first();
    QCOMPARE(got.method, QByteArray("POST"));
    QCOMPARE(got.body, body);
    // The length counts bytes, not letters: each Cyrillic letter takes two in UTF-8, so "Хлеб"
    // adds 8. A length counted in characters would cut the body short at the server.
    QCOMPARE(got.header("Content-Length"), QByteArray::number(body.size()));
    QCOMPARE(got.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(got.header("Authorization").left(6), QByteArray("Basic "));
    QCOMPARE(signalLog.names, (QStringList { "receiptLoaded"_s, "success"_s }));
}

// Each row names the slot to call, the complete HTTP reply, the signals expected in order and the
// map they carry. %URL% stands for the request's address, which replies() fills in, since the port
// is unknown while the table is built.
void tst_HttpsAccessManager::replies_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("signalNames");
    QTest::addColumn<QVariantMap>("payload");

    // The extra "other" member shows that statusLoaded() carries the whole reply and not just the
    // cashboxStatus part.
    const QByteArray status = R"({"cashboxStatus":{"fsStatus":{"cycleIsOpen":true}},"other":1})";
    const QVariantMap statusMap = QJsonDocument::fromJson(status).toVariant().toMap();
    const QStringList failed { "error"_s };
    // The code is passed as a QVariant so that its type stays as the row gives it: replies() tells
    // an unsigned code from a signed one.
    auto record = [](const QVariant& code, const QString& text) {
        return QVariantMap { { QStringLiteral("result"), code },
            { QStringLiteral("resultDescription"), text } };
    };
    // Runs Qt's own parser over the same bytes to get the error text and offset, so the
    // expectation follows the wording of the Qt in use. The body has to be what the client hands
    // to its parser, which in "gzip without header" is the compressed data itself.
    auto parseError = [](const QByteArray& body) {
        QJsonParseError error;
        QJsonDocument::fromJson(body, &error);
        return QStringLiteral("Ответ сервера не читается (%1 в позиции %2). Повторите запрос; если ошибка "
                              "повторится, сообщите администратору сервера.")
            .arg(error.errorString())
            .arg(error.offset);
    };

    // HTTP statuses: the network layer's code and text; the JSON body is never read.
    QTest::addRow("http 404 with json")
        << QByteArray("getStatus") << MiniHttpServer::reply(404, "Not Found", R"({"result":5,"x":1})")
        << failed
        << record(int(QNetworkReply::ContentNotFoundError),
               QStringLiteral("Error transferring %URL% - server replied: Not Found"));
    QTest::addRow("http 500 with json")
        << QByteArray("docGetRequest")
        << MiniHttpServer::reply(500, "Internal Server Error", R"({"resultDescription":"boom"})") << failed
        << record(int(QNetworkReply::InternalServerError),
               QStringLiteral("Error transferring %URL% - server replied: Internal Server Error"));

    // Bodies that are not JSON.
    QTest::addRow("empty body") << QByteArray("getStatus") << MiniHttpServer::okJson("") << failed
                                << record(1593835521, parseError(""));
    // Cut off after the colon, so the parser runs out of input. The empty body above gets the same
    // kind of text, with its code written as a number: 1593835521 is 0x5F000001.
    QTest::addRow("bad json") << QByteArray("getStatus") << MiniHttpServer::okJson(R"({"cashboxStatus":)")
                              << failed << record(int(JsonParseError), parseError(R"({"cashboxStatus":)"));

    // Gzip: inflated only when the header says so.
    QTest::addRow("gzip with header")
        << QByteArray("getStatus")
        << MiniHttpServer::reply(200, "OK", gzip(status), { "Content-Encoding: gzip" })
        << QStringList { "statusLoaded"_s, "success"_s } << statusMap;
    // The header does not have to equal "gzip": "x-gzip" contains the word and is inflated as
    // well.
    QTest::addRow("gzip named inside the header")
        << QByteArray("getStatus")
        << MiniHttpServer::reply(200, "OK", gzip(status), { "Content-Encoding: x-gzip" })
        << QStringList { "statusLoaded"_s, "success"_s } << statusMap;
    QTest::addRow("gzip without header") << QByteArray("getStatus") << MiniHttpServer::okJson(gzip(status))
                                         << failed << record(int(JsonParseError), parseError(gzip(status)));
    // The header promises gzip, but the body starts with a brace. The reply is refused as damaged
    // and not parsed as JSON, although it would parse.
    QTest::addRow("gzip header, plain body")
        << QByteArray("getStatus") << MiniHttpServer::reply(200, "OK", status, { "Content-Encoding: gzip" })
        << failed
        << record(int(GzipDecodeError),
               QStringLiteral("Ответ сервера повреждён: сжатые данные не читаются. Повторите запрос; если "
                              "ошибка повторится, сообщите администратору сервера."));
    // 20 bytes are the 10-byte gzip header and the first 10 bytes of compressed data, so the
    // stream starts well but does not reach its end. The code is the same as for damaged data; the
    // text tells the user that the reply was incomplete.
    QTest::addRow("gzip cut short")
        << QByteArray("getStatus")
        << MiniHttpServer::reply(200, "OK", gzip(status).left(20), { "Content-Encoding: gzip" }) << failed
        << record(int(GzipDecodeError),
               QStringLiteral(
                   "Ответ сервера пришёл не полностью: сжатые данные обрываются. Повторите запрос."));
    // Blank space is valid JSON around an object, so only the size bound can refuse this: past
    // the reply's cap, whatever it compresses to.
    const QByteArray huge = QByteArray(65 * 1024 * 1024, ' ') + "{\"cashboxStatus\":{}}";
    // The padding is 65 * 1024 * 1024 = 68157440 bytes inflated, but a run of blanks shrinks to a
    // tiny fraction of that on the wire. What gets refused is therefore the inflated size, not the
    // number of bytes received.
    QTest::addRow("gzip too large") << QByteArray(
        "getStatus") << MiniHttpServer::reply(200, "OK", gzip(huge), { "Content-Encoding: gzip" })
                                    << failed
                                    << record(0x5F000002,
                                           QStringLiteral("Ответ сервера слишком велик, программа его не "
                                                          "принимает. Сообщите администратору сервера."));

    // A top-level "result" is the server's own error reply.
    QTest::addRow("server result 0") << QByteArray("getStatus")
                                     << MiniHttpServer::okJson(R"({"result":0,"cashboxStatus":{}})") << failed
                                     << QVariantMap { { "result"_s, QVariant(uint(0x7F000000)) },
                                            { "cashboxStatus"_s, QVariantMap() } };
    // Codes from the server are moved up by 0x7F000000 = 2130706432, so 12 becomes 2130706444.
    // This keeps them apart from the network layer's small codes and from the client's own, which
    // start at 0x5F000000.
    QTest::addRow("server result 12")
        << QByteArray("docGetRequest")
        << MiniHttpServer::okJson(R"({"result":12,"resultDescription":"Касса не найдена"})") << failed
        << record(QVariant(uint(2130706444)), QStringLiteral("Касса не найдена"));
    // A negative code is not moved and stays a signed number.
    QTest::addRow("server result -1 stays")
        << QByteArray("getStatus") << MiniHttpServer::okJson(R"({"result":-1,"resultDescription":"x"})")
        << failed << record(-1, QStringLiteral("x"));
    // The highest code that is still moved: 1593835519 is 0x5EFFFFFF, and adding 0x7F000000 gives
    // 0xDDFFFFFF. That is too large for a signed 32-bit number, hence the unsigned type.
    QTest::addRow("server limit") << QByteArray("getStatus")
                                  << MiniHttpServer::okJson(R"({"result":1593835519})") << failed
                                  << QVariantMap { { "result"_s, QVariant(uint(0xDDFFFFFF)) } };
    // One more than the limit, 0x5F000000, is passed on unchanged and signed.
    QTest::addRow("server above limit")
        << QByteArray("getStatus") << MiniHttpServer::okJson(R"({"result":1593835520})") << failed
        << QVariantMap { { "result"_s, 1593835520 } };

    // The whole reply has to be an object. The array is valid JSON, so this is refused by its type
    // after parsing, with code -1.
    QTest::addRow("top-level array")
        << QByteArray("getStatus") << MiniHttpServer::okJson(R"([{"cashboxStatus":{}}])") << failed
        << record(-1,
               QStringLiteral("Сервер прислал ответ не того вида: QVariantList вместо QVariantMap. Сообщите "
                              "администратору сервера."));

    // Replies that passed the checks: the result slots decide, and success() follows.
    QTest::addRow("status") << QByteArray("getStatus") << MiniHttpServer::okJson(status)
                            << QStringList { "statusLoaded"_s, "success"_s } << statusMap;
    // Both signals come: the reply as such was sound, so success() follows even though
    // statusLoaded() was replaced by error(). replies() therefore does not count this row as a
    // failed reply.
    QTest::addRow("status without cashboxStatus")
        << QByteArray("getStatus") << MiniHttpServer::okJson(R"({"answer":"none"})")
        << QStringList { "error"_s, "success"_s } << QVariantMap { { "answer"_s, QStringLiteral("none") } };
    QTest::addRow("document") << QByteArray("docGetRequest")
                              << MiniHttpServer::okJson(R"({"document":{"result":0,"name":"Отчёт"}})")
                              << QStringList { "docLoaded"_s, "success"_s }
                              << QVariantMap { { "result"_s, 0 }, { "name"_s, QStringLiteral("Отчёт") } };
    // Unlike a status without its cashboxStatus, a missing document is no error: docLoaded() comes
    // with an empty map.
    QTest::addRow("document missing")
        << QByteArray("docGetRequest") << MiniHttpServer::okJson(R"({"other":{}})")
        << QStringList { "docLoaded"_s, "success"_s } << QVariantMap();
    // The result inside the document is not moved up as a top-level one is: it stays 3. The
    // description is lifted out of the nested message and put next to it as "[3] : Смена открыта".
    QTest::addRow("document with error")
        << QByteArray("docGetRequest")
        << MiniHttpServer::okJson(
               R"({"document":{"result":3,"message":{"resultDescription":"Смена открыта"}}})")
        << QStringList { "error"_s, "success"_s }
        << QVariantMap { { "result"_s, 3 },
               { "message"_s, QVariantMap { { "resultDescription"_s, QStringLiteral("Смена открыта") } } },
               { "resultDescription"_s, QStringLiteral("[3] : Смена открыта") } };
    QTest::addRow("receipt") << QByteArray("getReceiptForReturn")
                             << MiniHttpServer::okJson(R"({"document":{"result":0,"data":{"docType":3}}})")
                             << QStringList { "receiptLoaded"_s, "success"_s }
                             << QVariantMap { { "result"_s, 0 },
                                    { "data"_s, QVariantMap { { "docType"_s, 3 } } } };
    // Without a message there is nothing to lift, and the description is just the code with an
    // empty text after it.
    QTest::addRow("receipt with error")
        << QByteArray("getReceiptForReturn") << MiniHttpServer::okJson(R"({"document":{"result":7}})")
        << QStringList { "error"_s, "success"_s }
        << QVariantMap { { "result"_s, 7 }, { "resultDescription"_s, QStringLiteral("[7] : ") } };
}

// Calls the slot by its name from the row, and besides the signals checks what is left behind: a
// failed reply has to take the access manager down, a good one has to leave the same manager in
// use. Reply handlers have to be gone in both cases.
void tst_HttpsAccessManager::replies()
{
    QFETCH(QByteArray, slot);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, signalNames);
    QFETCH(QVariantMap, payload);

    MiniHttpServer server([reply](const RecordedRequest&) { return reply; });
    HttpsAccessManager client;
    ClientSignalLog signalLog(client);
    const FsRequest req = makeRequest(server.serverPort());
    QVERIFY(QMetaObject::invokeMethod(&client, slot.constData(), Q_ARG(FsRequest, req)));
    // Taken right after the call, so it is the manager that carries the request. QPointer turns
    // null when the object is deleted, which is how the test sees it go.
    QPointer<QNetworkAccessManager> manager = client.accessManager();
    QTRY_VERIFY_WITH_TIMEOUT(signalLog.done(), 60000);

    // True only for a lone error(). The rows with "error" followed by "success" take the other
    // branch, where the manager has to survive.
    const bool replyFailed = signalNames == QStringList { "error"_s };
    if (replyFailed) {
        // The failed reply took its access manager with it, and nothing else was emitted.
        QTRY_VERIFY_WITH_TIMEOUT(manager.isNull(), 60000);
    } else {
        // The checks wait because the objects may be deleted only in a later turn of the event
        // loop, after the signals were already seen.
        QTRY_VERIFY_WITH_TIMEOUT(manager->findChildren<QNetworkReply*>().isEmpty(), 60000);
        QCOMPARE(client.accessManager(), manager.data());
    }
    QTRY_VERIFY_WITH_TIMEOUT(client.findChildren<HttpsReplyHandler*>().isEmpty(), 60000);
    QCOMPARE(signalLog.names, signalNames);

    QVariantMap got = signalLog.payload();
    const QString url = urlOf(server, server.requests.first());
    const QString text = payload.value("resultDescription"_s).toString();
    if (text.contains(QStringLiteral("%URL%")))
        payload.insert(
            QStringLiteral("resultDescription"), QString(text).replace(QStringLiteral("%URL%"), url));
    QCOMPARE(got, payload);
    // Comparing two QVariants converts between number types, so a signed 12 and an unsigned 12
    // count as equal. The type has to be checked on its own.
    if (payload.value("result"_s).type() == QVariant::UInt)
        QCOMPARE(got.value("result"_s).type(), QVariant::UInt);
}

// docGetJson() gives what docGetRequest() gives for the same reply: the same document (as a JSON
// object, with no docLoaded() or resultReady()), or the same error record.
void tst_HttpsAccessManager::documentAsJsonReadsAsDocument_data()
{
    // Rows pair a complete reply with whether it counts as a document; what exactly the document
    // or error holds is not stated here, since the test compares the two ways of asking with each
    // other.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("isDocument");

    const QByteArray document
        = R"({"document":{"data":{"docNumber":5,"docType":3,"fiscprops":[{"tag":1020,"value":93014}]},"name":"Кассовый чек"}})";
    QTest::addRow("document") << MiniHttpServer::okJson(document) << true;
    QTest::addRow("document, gzip") << MiniHttpServer::reply(
        200, "OK", gzip(document), { "Content-Encoding: gzip" })
                                    << true;
    QTest::addRow("document with result 0")
        << MiniHttpServer::okJson(R"({"document":{"result":0,"name":"Отчёт"}})") << true;
    // A reply without a document still counts as one, namely an empty one, in both ways of reading
    // it.
    QTest::addRow("document missing") << MiniHttpServer::okJson(R"({"other":{}})") << true;
    QTest::addRow("document with error") << MiniHttpServer::okJson(
        R"({"document":{"result":3,"message":{"resultDescription":"Смена открыта"}}})")
                                         << false;
    // The text "0" is not the number 0, so this document is taken as an error in contrast to the
    // row with a numeric 0.
    QTest::addRow("document result as text")
        << MiniHttpServer::okJson(R"({"document":{"result":"0"}})") << false;
    QTest::addRow("document not an object") << MiniHttpServer::okJson(R"({"document":[1,2]})") << false;
    QTest::addRow("server result 12")
        << MiniHttpServer::okJson(R"({"result":12,"resultDescription":"Касса не найдена"})") << false;
    QTest::addRow("top-level array") << MiniHttpServer::okJson(R"([{"document":{}}])") << false;
    QTest::addRow("bad json") << MiniHttpServer::okJson(R"({"document":)") << false;
    QTest::addRow("gzip header, plain body")
        << MiniHttpServer::reply(200, "OK", document, { "Content-Encoding: gzip" }) << false;
    QTest::addRow("http 500") << MiniHttpServer::reply(500, "Internal Server Error", document) << false;
}

void tst_HttpsAccessManager::documentAsJsonReadsAsDocument()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, isDocument);

    MiniHttpServer server([reply](const RecordedRequest&) { return reply; });
    // Sends one request on a fresh client and collects what came out. Results leave through
    // pointers because the check macros inside return from the lambda without a value, which
    // requires that it return void.
    const auto outcome = [&](bool json, QVariantMap* document, QVariantMap* error, QStringList* signalNames) {
        HttpsAccessManager client;
        QSignalSpy docs(&client, &HttpsAccessManager::docLoaded);
        QSignalSpy results(&client, &HttpsAccessManager::resultReady);
        QSignalSpy jsons(&client, &HttpsAccessManager::documentJsonReady);
        QSignalSpy errors(&client, &HttpsAccessManager::errorOccurred);
        QSignalSpy successes(&client, &HttpsAccessManager::success);
        const FsRequest req = makeRequest(server.serverPort(), QStringLiteral("/fiscaldoc.json"));
        if (json)
            client.docGetJson(req);
        else
            client.docGetRequest(req);
        // Waits for the pending count and not for a signal: which signals come differs between the
        // two ways, but in both the request leaves the count once its outcome has been told.
        QTRY_VERIFY_WITH_TIMEOUT(client.pendingCount() == 0, 60000);
        if (!docs.isEmpty())
            *document = docs.first().first().toMap();
        if (!jsons.isEmpty()) {
            *document = jsons.first().at(1).toJsonObject().toVariantMap();
            // documentJsonReady() carries the request first and the document second, so that a
            // receiver can tell which request an answer belongs to.
            QCOMPARE(jsons.first().first().value<FsRequest>().path(), req.path());
        }
        // The counts are kept as text in a fixed order: docLoaded, resultReady, documentJsonReady,
        // errorOccurred, success. The checks at the end rely on these positions.
        if (!errors.isEmpty())
            *error = errors.first().first().value<FsError>().record();
        *signalNames = QStringList { QString::number(docs.size()), QString::number(results.size()),
            QString::number(jsons.size()), QString::number(errors.size()),
            QString::number(successes.size()) };
    };
    QVariantMap asMap, asMapError, asJson, asJsonError;
    QStringList mapSignals, jsonSignals;
    outcome(false, &asMap, &asMapError, &mapSignals);
    outcome(true, &asJson, &asJsonError, &jsonSignals);
    QCOMPARE(asJson, asMap);
    QCOMPARE(asJsonError, asMapError);
    // An empty error record is exactly the sign of a document; this also keeps the two comparisons
    // above from passing on two empty errors where one was due.
    QCOMPARE(asMapError.isEmpty(), isDocument);
    // docLoaded, resultReady, documentJsonReady, errorOccurred: one outcome each way.
    const QStringList failed { "0"_s, "0"_s, "0"_s, "1"_s };
    const QStringList loaded { "1"_s, "1"_s, "0"_s, "0"_s };
    const QStringList parsed { "0"_s, "0"_s, "1"_s, "0"_s };
    QCOMPARE(mapSignals.mid(0, 4), isDocument ? loaded : failed);
    QCOMPARE(jsonSignals.mid(0, 4), isDocument ? parsed : failed);
    // success() is compared between the two ways and not with a fixed number, because a document
    // that holds an error code is still followed by it while a refused reply is not.
    QCOMPARE(jsonSignals.at(4), mapSignals.at(4));
}

// The announced length is text as it stands in the header; empty means that the header is left
// out, and then there is nothing to hold the body against.
void tst_HttpsAccessManager::bodyShorterThanAnnounced_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentLength");
    QTest::addColumn<bool>("gzip");
    QTest::addColumn<bool>("accepted");

    const QByteArray json = QByteArrayLiteral(R"({"cashboxStatus":{"serial":"1"}})");
    QTest::addRow("whole JSON, length as announced")
        << json << QByteArray::number(json.size()) << false << true;
    QTest::addRow("no length announced") << json << QByteArray() << false << true;
    // The body is 32 bytes and parses on its own, so the parser would not notice anything. Only
    // the comparison with the announced 500 shows that 468 bytes are missing, and the error text
    // names both numbers.
    QTest::addRow("whole JSON, more announced") << json << QByteArrayLiteral("500") << false << false;
    // The length counts the bytes on the wire, so it is compared with the compressed size.
    // Comparing the inflated size would refuse or accept gzip replies at random.
    QTest::addRow("gzip, length of the compressed body")
        << gzip(json) << QByteArray::number(gzip(json).size()) << true << true;
    // One byte missing is enough to refuse the reply, even though the compressed data is complete
    // and would inflate.
    QTest::addRow("gzip, more announced")
        << gzip(json) << QByteArray::number(gzip(json).size() + 1) << true << false;
    // Past 10 MiB and far past 40 to 1, as a receipt of one item repeated is: under the reply's
    // cap, taken.
    QByteArray items;
    // Each item ends in a comma, so the empty object added after the loop is needed to keep the
    // array valid JSON.
    while (items.size() < 12 * 1024 * 1024)
        items += R"({"tag":1030,"value":"Товар с названием подлиннее, повторённый много раз"},)";
    const QByteArray repeated = R"({"cashboxStatus":{"serial":"1","items":[)" + items + R"({}]}})";
    const QByteArray packed = gzip(repeated);
    // Makes sure that the body really shrinks more than 100 to 1; otherwise the row could pass
    // without showing that a high ratio alone is no reason for refusal.
    QVERIFY(packed.size() * 100 < repeated.size());
    QTest::addRow("gzip, 12 MiB of repeated items")
        << packed << QByteArray::number(packed.size()) << true << true;
}

// The network layer may end a reply whose connection closed inside the body as if it were whole;
// a cut body that happens to be whole JSON must still not pass for the answer.
void tst_HttpsAccessManager::bodyShorterThanAnnounced()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentLength);
    QFETCH(bool, gzip);
    QFETCH(bool, accepted);

    ServedReply::Headers headers;
    if (!contentLength.isEmpty())
        headers.append({ QByteArrayLiteral("Content-Length"), contentLength });
    if (gzip)
        headers.append({ QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("gzip") });
    // A reply held in memory takes the place of a network one, so the announced length and the
    // body can disagree without a server having to break a connection at the right moment.
    ServedReply reply(QUrl("http://127.0.0.1:8180/cashboxstatus.json?brief=0"_s), body, headers);
    HttpsReplyHandler handler(nullptr);
    QSignalSpy loaded(&handler, &HttpsReplyHandler::dataLoaded);
    QSignalSpy failed(&handler, &HttpsReplyHandler::error);
    // The signals are counted straight after the call with no event loop in between, so
    // prepareReply() has to emit before it returns, and its return value has to agree with the
    // signal sent.
    QCOMPARE(handler.prepareReply(&reply), accepted);
    QCOMPARE(loaded.size(), accepted ? 1 : 0);
    QCOMPARE(failed.size(), accepted ? 0 : 1);
    if (!accepted) {
        const QVariantMap record = failed.first().first().toMap();
        QCOMPARE(record.value("result"_s).toInt(), int(TruncatedBodyError));
        QCOMPARE(record.value("resultDescription"_s).toString(),
            "Ответ сервера пришёл не полностью: получено %1 байт из %2. Повторите запрос."_s.arg(body.size())
                .arg(contentLength.toInt()));
    }
}

// The "2 с" in the timeout text comes from the 2000 ms that transportFailures() sets; the two have
// to be changed together.
void tst_HttpsAccessManager::transportFailures_data()
{
    QTest::addColumn<bool>("silentServer");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::addRow("connection refused")
        << false << int(QNetworkReply::ConnectionRefusedError) << QStringLiteral("Connection refused");
    QTest::addRow("silent server times out")
        << true << int(QNetworkReply::OperationCanceledError)
        << QStringLiteral("Сервер не ответил за 2 с. Проверьте связь с сервером и повторите запрос.");
}

void tst_HttpsAccessManager::transportFailures()
{
    QFETCH(bool, silentServer);
    QFETCH(int, code);
    QFETCH(QString, text);

    MiniHttpServer server([](const RecordedRequest&) { return QByteArray(); });
    // The port has to be read first: once closed, the server reports port 0. Afterwards nobody
    // listens on the remembered port, and a connection to it is refused.
    const quint16 port = server.serverPort();
    if (!silentServer)
        server.close();

    HttpsAccessManager client;
    // The default of 30 seconds is checked here, before the silent case replaces it.
    QCOMPARE(client.transferTimeout(), 30000);
    // Only the server that never answers gets a short timeout: a refusal must not race one, and
    // the silent server must have taken the request in before the client gives up.
    if (silentServer)
        client.setTransferTimeout(2000);
    ClientSignalLog signalLog(client);
    client.getStatus(makeRequest(port));
    QPointer<QNetworkAccessManager> manager = client.accessManager();
    QTRY_VERIFY_WITH_TIMEOUT(signalLog.done(), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(manager.isNull(), 60000);
    QCOMPARE(signalLog.names, QStringList { "error"_s });
    QCOMPARE(signalLog.payload().value("result"_s).toInt(), code);
    QCOMPARE(signalLog.payload().value("resultDescription"_s).toString(), text);
    // The server runs on this thread: on a loaded machine it may read the request only after the
    // client has given up on it, from the bytes left on the closed connection.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), silentServer ? 1 : 0, 60000);
}

// Follows one cookie through seven requests sent one after another. The first cookie is kept and a
// later one does not replace it, a failed request throws it away together with the access manager,
// and the next manager starts without any.
void tst_HttpsAccessManager::cookiesAcrossManagers()
{
    // Counts the requests from 1, and the switch picks the reply by it. The server's function
    // holds it by reference, so it has to be declared before the server. The numbers fit only
    // because the requests do not overlap.
    int answer = 0;
    MiniHttpServer server([&answer](const RecordedRequest&) {
        ++answer;
        const QByteArray status = R"({"cashboxStatus":{}})";
        switch (answer) {
        case 1:
            return MiniHttpServer::reply(200, "OK", status, { "Set-Cookie: sid=first; Path=/" });
        case 2:
            return MiniHttpServer::reply(200, "OK", status, { "Set-Cookie: sid=second; Path=/" });
        case 4:
            return MiniHttpServer::reply(
                500, "Internal Server Error", "{}", { "Set-Cookie: sid=lost; Path=/" });
        case 6:
            return MiniHttpServer::reply(200, "OK", status, { "Set-Cookie: sid=third; Path=/" });
        default:
            return MiniHttpServer::okJson(status);
        }
    });
    HttpsAccessManager client;
    QSignalSpy errors(&client, &HttpsAccessManager::error);
    QSignalSpy successes(&client, &HttpsAccessManager::success);
    const FsRequest req = makeRequest(server.serverPort());
    // Sends one request and spins the event loop until one more error or success has been counted
    // than before. It returns false when the time runs out, which the QVERIFY around it turns into
    // a failure at the right request.
    auto send = [&] {
        const int before = errors.count() + successes.count();
        client.getStatus(req);
        return QTest::qWaitFor([&] { return errors.count() + successes.count() > before; }, 60000);
    };

    QVERIFY(send()); // 1: sets sid=first
    QPointer<QNetworkAccessManager> firstManager = client.accessManager();
    QVERIFY(send()); // 2: carries it, tries to set sid=second
    QVERIFY(send()); // 3: still the first cookie
    QVERIFY(send()); // 4: fails
    QTRY_VERIFY_WITH_TIMEOUT(firstManager.isNull(), 60000);
    QVERIFY(send()); // 5: new manager, no cookies
    QVERIFY(send()); // 6: sets sid=third
    QVERIFY(send()); // 7: carries it

    QCOMPARE(server.requests.size(), 7);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(successes.count(), 6);
    // Entry 4 still has the first cookie, since the failure comes only with its answer. Entry 5 is
    // empty, so "sid=lost" from that failed answer was not kept either. Entry 6 is empty because
    // answer 5 set no cookie, and entry 7 carries what answer 6 set.
    const QList<QByteArray> expected { "", "sid=first", "sid=first", "sid=first", "", "", "sid=third" };
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(server.requests.at(i).header("Cookie") == expected.at(i),
            qPrintable(QStringLiteral("request %1: %2")
                           .arg(i + 1)
                           .arg(QString::fromLatin1(server.requests.at(i).header("Cookie")))));
}

// Two requests wait on one client at the same time. Each has to get its own answer: the replies
// carry n = 1 for the status and n = 2 for the document, so swapped answers would show.
void tst_HttpsAccessManager::twoRequestsInFlight()
{
    MiniHttpServer server([](const RecordedRequest& request) {
        if (request.path() == "/cashboxstatus.json")
            return MiniHttpServer::okJson(R"({"cashboxStatus":{"n":1}})");
        return MiniHttpServer::okJson(R"({"document":{"result":0,"n":2}})");
    });
    server.setHoldUntil(2);
    HttpsAccessManager client;
    ClientSignalLog signalLog(client);
    client.getStatus(makeRequest(server.serverPort()));
    client.docGetRequest(makeRequest(server.serverPort(), QStringLiteral("/cycleopen.json")));
    // Checked before the event loop runs: each request has its own handler from the moment it is
    // sent.
    QCOMPARE(client.findChildren<HttpsReplyHandler*>().size(), 2);
    QPointer<QNetworkAccessManager> manager = client.accessManager();

    QTRY_COMPARE_WITH_TIMEOUT(signalLog.names.count(QStringLiteral("success")), 2, 60000);
    QCOMPARE(server.requests.size(), 2);
    QCOMPARE(signalLog.names.size(), 4);
    const int status = signalLog.names.indexOf(QStringLiteral("statusLoaded"));
    const int doc = signalLog.names.indexOf(QStringLiteral("docLoaded"));
    QVERIFY(status >= 0 && doc >= 0);
    // Either answer may come first, so the test looks up where each result stands. Right after it
    // has to come its own success(), so the two pairs must not interleave.
    QCOMPARE(signalLog.names.at(status + 1), QStringLiteral("success"));
    QCOMPARE(signalLog.names.at(doc + 1), QStringLiteral("success"));
    QCOMPARE(signalLog.maps.at(status).value("cashboxStatus"_s).toMap().value("n"_s).toInt(), 1);
    QCOMPARE(signalLog.maps.at(doc).value("n"_s).toInt(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(client.findChildren<HttpsReplyHandler*>().isEmpty(), 60000);
    // Two good replies leave the access manager in place, and with it the connection state for
    // later requests.
    QCOMPARE(client.accessManager(), manager.data());
}

// The method also decides which slot the test calls: 1 goes through makeReturn(), 0 through
// docGetRequest().
void tst_HttpsAccessManager::failureLeavesPendingRequestsToEnd_data()
{
    QTest::addColumn<QByteArray>("path"); // the request that waits while the status fails
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("result");

    QTest::newRow("return posted first")
        << QByteArray("/fiscalcheck.json") << 1 << QStringLiteral("receiptLoaded");
    QTest::newRow("shift opened first") << QByteArray("/cycleopen.json") << 0 << QStringLiteral("docLoaded");
}

void tst_HttpsAccessManager::failureLeavesPendingRequestsToEnd()
{
    QFETCH(QByteArray, path);
    QFETCH(int, method);
    QFETCH(QString, result);

    // The status request fails while the other one still waits for its answer, which the
    // server then gives: the connection state goes for the next request, yet the waiting request
    // ends with its own result, as the server made it.
    MiniHttpServer server([path](const RecordedRequest& request) {
        if (request.path() == "/cashboxstatus.json")
            return MiniHttpServer::reply(500, "Internal Server Error", "{}");
        if (request.path() == path)
            return MiniHttpServer::okJson(R"({"document":{"result":0,"n":7}})");
        return MiniHttpServer::okJson(R"({"document":{"result":0}})");
    });
    server.setHoldUntil(2);
    HttpsAccessManager client;
    ClientSignalLog signalLog(client);
    QSignalSpy pending(&client, &HttpsAccessManager::pendingChanged);
    FsRequest first = makeRequest(server.serverPort(), QString::fromLatin1(path));
    first.setMethod(method);
    QVERIFY(
        QMetaObject::invokeMethod(&client, method ? "makeReturn" : "docGetRequest", Q_ARG(FsRequest, first)));
    client.getStatus(makeRequest(server.serverPort()));
    // Both requests count as pending as soon as they are sent, before the event loop has run.
    QCOMPARE(client.pendingCount(), 2);
    QPointer<QNetworkAccessManager> manager = client.accessManager();

    QTRY_COMPARE_WITH_TIMEOUT(signalLog.outcomes(), 2, 60000);
    QCOMPARE(signalLog.names.count("error"_s), 1);
    QCOMPARE(signalLog.names.count(result), 1);
    // n = 7 comes only from the reply to the waiting path, so this shows that its own answer got
    // through and that it was not ended by the other request's failure.
    QCOMPARE(signalLog.maps.at(signalLog.names.indexOf(result)).value("n"_s).toInt(), 7);
    QCOMPARE(client.pendingCount(), 0);
    QCOMPARE(pending.last().first().toInt(), 0);
    // The old manager went once its last reply was done; the next request starts afresh.
    QTRY_VERIFY_WITH_TIMEOUT(manager.isNull(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(client.findChildren<HttpsReplyHandler*>().isEmpty(), 60000);

    server.setHoldUntil(1);
    // Clears the first two outcomes, so that the list compared below holds just what the next
    // request brings.
    signalLog.clear();
    client.docGetRequest(makeRequest(server.serverPort(), QStringLiteral("/calcreport.json")));
    QTRY_COMPARE_WITH_TIMEOUT(signalLog.names, (QStringList { "docLoaded"_s, "success"_s }), 60000);
    QVERIFY(!server.requests.last().hasHeader("Cookie"));
}

// Ends two requests that the server has already received. Each has to be told of its own
// cancellation, and since the server may have acted on them, their outcome has to count as
// unknown.
void tst_HttpsAccessManager::abortEndsEveryPendingRequest()
{
    // A silent server: only the abort can end these.
    MiniHttpServer server([](const RecordedRequest&) { return QByteArray(); });
    server.setHoldUntil(3);
    HttpsAccessManager client;
    ClientSignalLog signalLog(client);
    client.getStatus(makeRequest(server.serverPort()));
    client.docGetRequest(makeRequest(server.serverPort(), QStringLiteral("/cycleopen.json")));
    // Waits until both have arrived before aborting. A request cancelled before it was sent would
    // have a known outcome, as a row of outcomeUnknown_data() shows, and the check in the loop
    // would then not fit.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 2, 60000);

    client.abortAll();
    QTRY_COMPARE_WITH_TIMEOUT(signalLog.outcomes(), 2, 60000);
    QCOMPARE(signalLog.names, (QStringList { "error"_s, "error"_s }));
    // qAsConst keeps the loop from detaching the list, that is, from copying it just to read it.
    for (const QVariantMap& record : qAsConst(signalLog.maps)) {
        QCOMPARE(record.value("result"_s).toInt(), int(RequestCanceledError));
        QCOMPARE(record.value("resultDescription"_s).toString(), QStringLiteral("Запрос отменён"));
        QVERIFY(HttpsAccessManager::outcomeUnknown(record));
    }
    QCOMPARE(client.pendingCount(), 0);
}

// The question is whether the server may have carried out a request that ended in an error.
// Repeating a request such as a return could then do it twice. The answer depends on the error's
// record and on what was seen of the sending: the same code can go either way.
void tst_HttpsAccessManager::outcomeUnknown_data()
{
    QTest::addColumn<QVariantMap>("record");
    QTest::addColumn<FsError::Delivery>("delivery"); // what the client saw of the request leaving
    QTest::addColumn<bool>("unknown");

    using Delivery = FsError::Delivery;
    // Builds the plain record of a network failure; the description plays no part in these rows.
    const auto network = [](int code) {
        return QVariantMap { { "result"_s, code }, { "resultDescription"_s, "x"_s } };
    };
    QTest::newRow("timeout") << network(QNetworkReply::OperationCanceledError) << Delivery::Unknown << true;
    QTest::newRow("closed after sending")
        << network(QNetworkReply::RemoteHostClosedError) << Delivery::Unknown << true;
    QTest::newRow("cut-short body") << network(TruncatedBodyError) << Delivery::MaybeSent << true;
    QTest::newRow("unreadable body") << network(JsonParseError) << Delivery::MaybeSent << true;
    QTest::newRow("HTTP 500") << network(QNetworkReply::InternalServerError) << Delivery::MaybeSent << true;
    // Qt sends a request again when its connection closes unanswered: the refusal may be the
    // second attempt's.
    QTest::newRow("refused, nothing seen")
        << network(QNetworkReply::ConnectionRefusedError) << Delivery::Unknown << true;
    QTest::newRow("refused, body bytes written before")
        << network(QNetworkReply::ConnectionRefusedError) << Delivery::MaybeSent << true;
    // The same refusal as in the two rows before, but with proof that nothing was sent, and so the
    // outcome is known.
    QTest::newRow("refused, provably not sent")
        << network(QNetworkReply::ConnectionRefusedError) << Delivery::NotSent << false;
    QTest::newRow("closed, provably not sent")
        << network(QNetworkReply::RemoteHostClosedError) << Delivery::NotSent << false;
    QTest::newRow("timeout in the TLS handshake")
        << network(QNetworkReply::OperationCanceledError) << Delivery::NotSent << false;
    QTest::newRow("cancelled before sending") << network(RequestCanceledError) << Delivery::NotSent << false;
    // If the name cannot be resolved there is no connection to send on, so this is known even with
    // the sending unseen. The next row shows the limit: once bytes may have gone out earlier, the
    // same code no longer proves anything.
    QTest::newRow("host not found") << network(QNetworkReply::HostNotFoundError) << Delivery::Unknown
                                    << false;
    QTest::newRow("host not found when sent again")
        << network(QNetworkReply::HostNotFoundError) << Delivery::MaybeSent << true;
    // The server turned the request down for its credentials, so it answered and did not carry it
    // out. In contrast, the HTTP 500 row leaves open how far the server got.
    QTest::newRow("HTTP 401") << network(QNetworkReply::AuthenticationRequiredError) << Delivery::MaybeSent
                              << false;
    QTest::newRow("server's own error")
        << QVariantMap { { "result"_s, QVariant(uint(0x7F000000 + 5)) }, { "resultDescription"_s, "x"_s } }
        << Delivery::MaybeSent << false;
    // 5 is also the value of QNetworkReply::OperationCanceledError, whose row above is unknown.
    // Here the record comes from a document, which its "message" member shows, so the server did
    // answer and the outcome is known.
    QTest::newRow("document with a code") << QVariantMap { { "result"_s, 5 }, { "message"_s, QVariantMap() },
        { "resultDescription"_s, "[5] : "_s } }
                                          << Delivery::MaybeSent << false;
    QVariantMap tls = network(QNetworkReply::SslHandshakeFailedError);
    // The TLS entry marks a certificate the client refused. The refusal comes during the
    // handshake, before a request is sent, unless an earlier attempt had already gone out, as in
    // the last row.
    tls.insert("tlsProblem"_s, HttpsAccessManager::TlsUntrusted);
    QTest::newRow("certificate refused") << tls << Delivery::NotSent << false;
    QTest::newRow("certificate refused when sent again") << tls << Delivery::MaybeSent << true;
}

void tst_HttpsAccessManager::outcomeUnknown()
{
    QFETCH(QVariantMap, record);
    QFETCH(FsError::Delivery, delivery);
    QFETCH(bool, unknown);
    QCOMPARE(HttpsAccessManager::outcomeUnknown(FsError(FsRequest(), record, delivery)), unknown);
    // Without the client's sight of the sending, only the record decides.
    if (delivery == FsError::Delivery::Unknown)
        QCOMPARE(HttpsAccessManager::outcomeUnknown(record), unknown);
}

void tst_HttpsAccessManager::tlsErrorsAreReported()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS support in this Qt build");
    SelfSignedServer server(
        [](const RecordedRequest&) { return MiniHttpServer::okJson(R"({"cashboxStatus":{}})"); });
    FsRequest req = makeRequest(server.serverPort());
    req.setScheme(QStringLiteral("HTTPS"));

    LogCapture log;
    HttpsAccessManager client;
    ClientSignalLog signalLog(client);
    client.getStatus(req);
    QTRY_VERIFY_WITH_TIMEOUT(signalLog.done(), 60000);

    // Not ignored: nothing reached the server, and the failure is the network layer's.
    QCOMPARE(signalLog.names, QStringList { "error"_s });
    // The server records HTTP requests, not connections. The client connected, but broke off at
    // the certificate, so no credentials were sent either.
    QVERIFY(server.requests.isEmpty());
    // Under Wine the system's TLS layer drops the connection on the certificate it does not trust
    // before Qt is told of the certificate: the request fails, but there is no TLS error to log.
    const int result = signalLog.payload().value("result"_s).toInt();
    if (runningUnderWine() && result == int(QNetworkReply::RemoteHostClosedError))
        QSKIP("under Wine the TLS layer closes the connection without naming the certificate's fault");
    QCOMPARE(result, int(QNetworkReply::SslHandshakeFailedError));
    // One warning per TLS error: its SslError value, then its text.
    const QString code = QString::number(int(QSslError::SelfSignedCertificate));
    const QString text = QSslError(QSslError::SelfSignedCertificate).errorString();
    bool logged = false;
    // The blank after the code matters: without it a line starting with a longer number that
    // begins with the same digits would match too.
    for (const QString& line : log.texts(QtWarningMsg))
        logged = logged || (line.startsWith(code + QLatin1Char(' ')) && line.contains(text));
    QVERIFY2(logged, qPrintable(log.texts(QtWarningMsg).join(QLatin1Char('\n'))));
}

// The outcome depends on the pin alone, since the certificate served is the same in all rows. No
// pin and a pin for another port both count as unknown; a pin for this port that does not match is
// reported differently, as a changed certificate.
void tst_HttpsAccessManager::pinnedCertificate_data()
{
    QTest::addColumn<QByteArray>("pin");
    QTest::addColumn<int>("pinPortOffset"); // the pin is for the server's port plus this
    QTest::addColumn<QString>("problem"); // empty: the certificate is taken and the status comes

    const QByteArray served = selfSignedFingerprint();
    // A digest of other data: it has the proper length of 32 bytes, so it is refused for its value
    // and not for its form.
    const QByteArray other = QCryptographicHash::hash("another certificate", QCryptographicHash::Sha256);
    QTest::addRow("no pin: asked about") << QByteArray() << 0 << HttpsAccessManager::TlsUntrusted;
    QTest::addRow("this certificate pinned: taken") << served << 0 << QString();
    QTest::addRow("another one pinned: refused") << other << 0 << HttpsAccessManager::TlsChanged;
    QTest::addRow("pinned for another port of the host") << served << 1 << HttpsAccessManager::TlsUntrusted;
}

void tst_HttpsAccessManager::pinnedCertificate()
{
    QFETCH(QByteArray, pin);
    QFETCH(int, pinPortOffset);
    QFETCH(QString, problem);
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS support in this Qt build");
    if (runningUnderWine())
        QSKIP("under Wine the TLS layer closes the connection before Qt is told of the certificate");

    SelfSignedServer server(
        [](const RecordedRequest&) { return MiniHttpServer::okJson(R"({"cashboxStatus":{}})"); });
    FsRequest req = makeRequest(server.serverPort());
    req.setScheme(QStringLiteral("HTTPS"));
    const QString name = QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
    // Client and test share this one table, so a pin added later is visible to the client without
    // setting it again.
    auto trust = std::make_shared<PinTable>();
    if (!pin.isEmpty())
        trust->pins.insert(QStringLiteral("127.0.0.1:%1").arg(server.serverPort() + pinPortOffset), pin);

    HttpsAccessManager client;
    client.setTrust(trust);
    ClientSignalLog signalLog(client);
    client.getStatus(req);
    QTRY_VERIFY_WITH_TIMEOUT(signalLog.done(), 10000);

    if (problem.isEmpty()) {
        QCOMPARE(signalLog.names, (QStringList { "statusLoaded"_s, "success"_s }));
        QCOMPARE(server.requests.size(), 1);
        return;
    }
    // An untrusted certificate ends like any other failed reply, but its record also names the
    // problem, the server as "host:port" and the fingerprint, which is what is needed to ask the
    // user and then store a pin.
    QCOMPARE(signalLog.names, QStringList { "error"_s });
    QVERIFY(server.requests.isEmpty());
    const QVariantMap err = signalLog.payload();
    QCOMPARE(err.value("result"_s).toInt(), int(QNetworkReply::SslHandshakeFailedError));
    QCOMPARE(err.value("tlsProblem"_s).toString(), problem);
    QCOMPARE(err.value("tlsServer"_s).toString(), name);
    // The fingerprint shown has to be that of the certificate served now, also when another one is
    // pinned. For a changed certificate the text has to show the pinned one too, so that the two
    // can be compared.
    const QString shown = HttpsAccessManager::fingerprintText(selfSignedFingerprint());
    QCOMPARE(err.value("tlsFingerprint"_s).toString(), shown);
    const QString text = err.value("resultDescription"_s).toString();
    QVERIFY2(text.contains(shown), qPrintable(text));
    if (problem == HttpsAccessManager::TlsChanged)
        QVERIFY2(text.contains(HttpsAccessManager::fingerprintText(pin)), qPrintable(text));
}

// The first request is refused for want of a pin, the second accepted after one was added. This
// works only if the client asks the table anew at each handshake and does not remember its first
// answer.
void tst_HttpsAccessManager::pinAskedAtEachHandshake()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS support in this Qt build");
    if (runningUnderWine())
        QSKIP("under Wine the TLS layer closes the connection before Qt is told of the certificate");
    SelfSignedServer server(
        [](const RecordedRequest&) { return MiniHttpServer::okJson(R"({"cashboxStatus":{}})"); });
    FsRequest req = makeRequest(server.serverPort());
    req.setScheme(QStringLiteral("HTTPS"));
    auto trust = std::make_shared<PinTable>();

    HttpsAccessManager client;
    client.setTrust(trust);
    ClientSignalLog signalLog(client);
    client.getStatus(req);
    QTRY_VERIFY_WITH_TIMEOUT(signalLog.done(), 10000);
    QCOMPARE(signalLog.payload().value("tlsProblem"_s).toString(), HttpsAccessManager::TlsUntrusted);

    // The user accepts the certificate between two requests; the same client takes it next time.
    trust->pins.insert(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()), selfSignedFingerprint());
    // Without this the log would still hold the first error, and the comparison with just
    // "statusLoaded" and "success" would fail.
    signalLog.clear();
    client.getStatus(req);
    QTRY_VERIFY_WITH_TIMEOUT(signalLog.done(), 10000);
    QCOMPARE(signalLog.names, (QStringList { "statusLoaded"_s, "success"_s }));
    // One request in all: the first attempt ended in the handshake and did not reach the server as
    // a request.
    QCOMPARE(server.requests.size(), 1);
}

// The percentage is cut, not rounded, and not limited to 100: 300 of 200 gives 150. A total of 0
// or less, or a negative value, emits nothing, which also avoids dividing by zero. The last row
// has counts past 32 bits, so the arithmetic has to be done in 64.
void tst_HttpsAccessManager::calcProgress_data()
{
    QTest::addColumn<qlonglong>("value");
    QTest::addColumn<qlonglong>("total");
    QTest::addColumn<int>("percent"); // -1: nothing emitted

    QTest::addRow("quarter") << 50LL << 200LL << 25;
    QTest::addRow("truncated") << 1LL << 3LL << 33;
    QTest::addRow("zero done") << 0LL << 10LL << 0;
    QTest::addRow("no total") << 5LL << 0LL << -1;
    QTest::addRow("negative total") << 5LL << -1LL << -1;
    QTest::addRow("negative value") << -1LL << 10LL << -1;
    QTest::addRow("past the total") << 300LL << 200LL << 150;
    QTest::addRow("large counts") << 3000000000LL << 6000000000LL << 50;
}

void tst_HttpsAccessManager::calcProgress()
{
    QFETCH(qlonglong, value);
    QFETCH(qlonglong, total);
    QFETCH(int, percent);

    HttpsAccessManager client;
    QSignalSpy progress(&client, &HttpsAccessManager::progress);
    // The slot is called by name, so the argument types have to match its declaration; a changed
    // parameter type makes invokeMethod() return false and the test fail here.
    QVERIFY(
        QMetaObject::invokeMethod(&client, "calcProgress", Q_ARG(qlonglong, value), Q_ARG(qlonglong, total)));
    if (percent < 0) {
        QCOMPARE(progress.count(), 0);
    } else {
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.first().first().toInt(), percent);
    }
}

void tst_HttpsAccessManager::errorCodeSlotAndMetaTypes()
{
    HttpsAccessManager client;
    // Arguments of a queued call are copied by their meta type, which is looked up by name. An
    // unregistered type would make the queued calls below fail.
    QVERIFY(QMetaType::type("FsRequest") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("QList<QSslError>") != QMetaType::UnknownType);

    QSignalSpy errors(&client, &HttpsAccessManager::error);
    // The queued call returns at once, and the error comes when the wait below spins the event
    // loop. NoReplyError has the number 0x5F000000, written out in the expected record so that a
    // change of the value is noticed.
    QVERIFY(QMetaObject::invokeMethod(&client, "prepareError", Qt::QueuedConnection,
        Q_ARG(HttpErrorCode, NoReplyError), Q_ARG(QString, QStringLiteral("lost"))));
    QVERIFY(errors.wait(60000));
    QCOMPARE(errors.first().first().toMap(),
        (QVariantMap { { "result"_s, 0x5F000000 }, { "resultDescription"_s, QStringLiteral("lost") } }));

    // A request record survives a queued hop.
    MiniHttpServer server(
        [](const RecordedRequest&) { return MiniHttpServer::okJson(R"({"cashboxStatus":{}})"); });
    QSignalSpy status(&client, &HttpsAccessManager::statusLoaded);
    QVERIFY(QMetaObject::invokeMethod(
        &client, "getStatus", Qt::QueuedConnection, Q_ARG(FsRequest, makeRequest(server.serverPort()))));
    QVERIFY(status.wait(60000));
}

// The slot is handed a null reply twice: once called directly, once through the access manager's
// own signal. Only in the second case is there a sender, and that manager is then replaced.
// Neither call reports an error to the user of the client.
void tst_HttpsAccessManager::finishedWithoutReply()
{
    HttpsAccessManager client;
    QSignalSpy errors(&client, &HttpsAccessManager::error);

    // Called with nobody sending: only the log hears of it.
    QTest::ignoreMessage(QtCriticalMsg, "Reply is null object");
    QVERIFY(QMetaObject::invokeMethod(&client, "finished", Q_ARG(QNetworkReply*, nullptr)));

    // Sent by the live access manager: that manager is given up.
    QPointer<QNetworkAccessManager> manager = client.accessManager();
    QTest::ignoreMessage(QtCriticalMsg, "Reply is null object");
    // Invoking the signal by name emits it, so the client's slot runs with the manager as its
    // sender, as for a real reply. The argument type picks this signal's signature.
    QVERIFY(QMetaObject::invokeMethod(manager.data(), "finished", Q_ARG(QNetworkReply*, nullptr)));
    QTRY_VERIFY_WITH_TIMEOUT(manager.isNull(), 60000);
    QVERIFY(client.accessManager() != nullptr);
    QCOMPARE(errors.count(), 0);
}

// Checks how a worker logs the errors of a client it watches. The log line takes its text from
// "errorMessage" and not from "resultDescription", so the first error ends up as a line with an
// empty text.
void tst_HttpsAccessManager::errorWorker()
{
    MiniHttpServer server(
        [](const RecordedRequest&) { return MiniHttpServer::reply(404, "Not Found", "{}"); });
    HttpsAccessManager client;
    TestWorker worker;
    // A null client has to be accepted without harm. The real one is watched by the next call, and
    // the log at the end has one line per error, so nothing is connected twice.
    worker.watchErrors(nullptr);
    worker.watchErrors(&client);
    QCOMPARE(worker.host(), QString());
    QCOMPARE(worker.port(), quint16(0));
    worker.onSettingsChanged();
    QCOMPARE(worker.applied, 1);

    LogCapture log;
    QSignalSpy errors(&client, &HttpsAccessManager::error);

    // A "result"/"resultDescription" record carries no "errorMessage".
    client.getStatus(makeRequest(server.serverPort()));
    QVERIFY(errors.wait(60000));

    // A reply nobody registered gives the "errorCode"/"errorMessage" record.
    const QString strayText
        = QStringLiteral("Пришёл ответ на запрос, которого программа не отправляла; он не принят.");
    QNetworkRequest stray(QUrl(QStringLiteral("http://127.0.0.1:%1/stray").arg(server.serverPort())));
    // Sent on the client's access manager but past the client's own methods, so no handler was
    // registered for it. Its reply still reaches the client, which has to refuse it.
    client.accessManager()->get(stray);
    QVERIFY(errors.wait(60000));
    QCOMPARE(errors.at(1).first().toMap(),
        (QVariantMap { { "errorCode"_s, -1 }, { "errorMessage"_s, strayText } }));

    QCOMPARE(log.texts(QtCriticalMsg), (QStringList { "Server error: "_s, "Server error: "_s + strayText }));
}

void tst_HttpsAccessManager::documentIsReadOnce_data()
{
    QTest::addColumn<QByteArray>("document"); // as the server sends it, compact
    QTest::addColumn<bool>("gzip");
    QTest::addColumn<int>("items");

    QFile file(QFINDTESTDATA("../data/docs/receipt.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QVariantMap receipt = QJsonDocument::fromJson(file.readAll()).toVariant().toMap();
    // Writes the document without blanks and with sorted keys. The test later compares byte by
    // byte, so the same text has to serve as the reply and as the expectation.
    const auto compact = [](const QVariantMap& doc) {
        return QJsonDocument(QJsonObject::fromVariantMap(doc)).toJson(QJsonDocument::Compact);
    };
    int items = 0;
    // Adds up the comparison, which counts as 1 or 0, and so counts the properties with tag 1059.
    // The second row puts 10000 such items in, where reading the document takes noticeable work.
    for (const QVariant& p : receipt.value("data"_s).toMap().value("fiscprops"_s).toList())
        items += p.toMap().value("tag"_s).toInt() == 1059;
    QTest::newRow("a receipt as it came") << compact(receipt) << false << items;
    QTest::newRow("10,000 items, gzip") << compact(withItemsRepeated(receipt, 10000)) << true << 10000;
}

// A document is read once where its reply is read: the outcome's document holds the bytes the
// server sent for it (what the journal stores), the values the journal searches by, and the map
// the window's signals carry, the same as the reply's own.
void tst_HttpsAccessManager::documentIsReadOnce()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, gzip);
    QFETCH(int, items);

    // The wrapper is glued around the document's exact bytes and not built as JSON, so the test
    // knows precisely which part of the reply body() has to give back.
    const QByteArray body = "{\"document\":" + document + "}";
    MiniHttpServer server([&](const RecordedRequest&) {
        // The leading colons are needed: the column named gzip hides the function of the same name
        // here.
        return gzip ? MiniHttpServer::reply(200, "OK", ::gzip(body), { "Content-Encoding: gzip" })
                    : MiniHttpServer::okJson(body);
    });
    HttpsAccessManager client;
    QSignalSpy loaded(&client, &HttpsAccessManager::receiptLoaded);
    // finished is overloaded, once with a network reply and once with an outcome, so the one meant
    // has to be picked by its parameter type.
    QSignalSpy finished(&client, qOverload<FsOutcome>(&HttpsAccessManager::finished));
    client.getReceiptForReturn(makeRequest(server.serverPort(), QStringLiteral("/fiscaldoc.json")));
    // Read apart from this thread: the request stays pending until its outcome is told.
    QCOMPARE(client.pendingCount(), 1);
    QVERIFY(finished.wait(HangGuard));
    QCOMPARE(client.pendingCount(), 0);

    const FsOutcome outcome = finished.first().first().value<FsOutcome>();
    QVERIFY(!outcome.failed());
    const FsDocument read = outcome.document();
    QVERIFY(!read.isNull());
    QCOMPARE(read.body(), document);
    // qUncompress() expects the format of qCompress(), a length in front of the compressed data,
    // so the packed form has to be kept in exactly that format.
    QCOMPARE(qUncompress(read.packedBody()), document);
    const QVariantMap expected = QJsonDocument::fromJson(document).toVariant().toMap();
    QCOMPARE(outcome.result(), expected);
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(loaded.first().first().toMap(), expected);
    QCOMPARE(read.map(), expected);

    // The document is parsed once more with Qt alone, to have values that do not come from the
    // code under test.
    const QJsonObject data = QJsonDocument::fromJson(document).object().value("data"_s).toObject();
    QCOMPARE(read.number(), data.value("docNumber"_s).toInt());
    QCOMPARE(read.docType(), data.value("docType"_s).toInt());
    QCOMPARE(read.propertyCount(), data.value("fiscprops"_s).toArray().size());
    // The items are one text with a line break between them, so the breaks are one fewer than the
    // items: 10000 items have 9999 breaks.
    QCOMPARE(read.items().count(QLatin1Char('\n')) + 1, items);
    QVERIFY(!read.serial().isEmpty());
    QVERIFY(read.total() > 0);
}

// Starts the tests with a QCoreApplication, which provides the event loop without needing a
// display. The moc file below has to be included because the class with Q_OBJECT is defined in a
// source file and not in a header.
QTEST_GUILESS_MAIN(tst_HttpsAccessManager)
#include "tst_httpsaccessmanager.moc"
