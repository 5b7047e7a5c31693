// The simulator answers as a fiscal server would: checked over real HTTP with Qt's own client.

#include "simulatorprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <zlib.h>

using QueryItems = QList<QPair<QString, QString>>;

namespace {

// One finished exchange, copied out of the QNetworkReply because both the reply and its manager
// are gone when fetch() returns. The body is kept as received: a gzip answer is still packed here
// and has to go through gunzip() before it is parsed.
struct HttpResult {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Stays 0 when no HTTP status line arrived, because the reply's attribute is then an invalid
    // variant; the "drop" fault is recognised by this.
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    // Header names compare without regard to case, as HTTP requires. The first match wins, and an
    // absent header gives the same empty array as an empty one; hasHeader() tells the two apart.
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return QByteArray();
    }
    bool hasHeader(const QByteArray& name) const
    {
        for (const auto& h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
    // A body that is not JSON, or whose top level is not an object, gives an empty object rather
    // than an error. A missing "result" then reads as 0, just like success, so tests that depend
    // on the difference check contains() or use another default.
    QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
    // Document operations report their own "result" inside this object, while errors about the
    // request as a whole put "result" at the top level, in object().
    QJsonObject document() const { return object().value(QStringLiteral("document")).toObject(); }
};

// A request described by how it differs from the ordinary one: Call() alone is a GET of the status
// with the right credentials and the simulator's own register. fetch() takes it by value, so one
// Call can be sent twice unchanged.
struct Call {
    QString path = QStringLiteral("/cashboxstatus.json");
    QList<QPair<QString, QString>> query; // after "brief"=0 and the register's serial unless replaced
    // Items in query are appended, not substituted, so a test that wants another brief, model or
    // serial must clear this flag. That also drops the client id.
    bool defaultIdentity = true;
    // Null and empty differ here, for the password too: null means the simulator's own value,
    // while an empty non-null string is sent as it is.
    QString user;
    QString password;
    bool useCredentials = true;
    // Set even when no compression is wanted: if the header were left out, Qt would ask for
    // compression itself and unpack the answer, hiding what the server sent.
    QByteArray acceptEncoding = "identity";
    QByteArray cookie;
    // fetch() sends body and contentType with POST and PUT; for other methods both are ignored.
    QByteArray method = "GET";
    QByteArray body;
    QByteArray contentType = "application/json";
    // Only a guard against a hang, except where the server never answers.
    int timeoutMs = 60000;
};

// Unpacks a complete gzip stream in memory. Input that is damaged or cut short gives an empty
// array, not the part unpacked so far.
QByteArray gunzip(const QByteArray& data)
{
    z_stream z {};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // zlib format.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return QByteArray();
    QByteArray out;
    // zlib declares next_in as non-const by default, hence the cast; inflate() reads the input
    // without writing to it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    char buffer[16384];
    // Each round refills the same buffer. inflate() returns Z_OK while there is progress,
    // Z_STREAM_END at the trailer, and Z_BUF_ERROR once the input runs out early, so truncated
    // data also ends the loop.
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        // avail_out is the space left unused. For 20000 unpacked bytes the first round appends
        // 16384 and the second 3616.
        out.append(buffer, static_cast<int>(sizeof buffer - z.avail_out));
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : QByteArray();
}

// Every property of a document body with the given tag, nested ones included.
QList<QJsonObject> props(const QJsonArray& list, int tag)
{
    // Depth first: a matching property is listed before any matches nested in it. A property
    // without "fiscprops" yields an empty array, which ends the recursion.
    QList<QJsonObject> found;
    for (const QJsonValue& v : list) {
        const QJsonObject p = v.toObject();
        if (p.value(QStringLiteral("tag")).toInt() == tag)
            found << p;
        found << props(p.value(QStringLiteral("fiscprops")).toArray(), tag);
    }
    return found;
}

// When the tag occurs more than once the last one in depth-first order is returned, even if it is
// nested. When it is absent the result is an empty object, whose "value" reads as 0 or an empty
// string, so a sum over optional tags needs no special case.
QJsonObject prop(const QJsonObject& doc, int tag)
{
    const auto all = props(
        doc.value(QStringLiteral("data")).toObject().value(QStringLiteral("fiscprops")).toArray(), tag);
    return all.isEmpty() ? QJsonObject() : all.last();
}

// Collects the names of nested objects as well as their members: {"fsStatus":{"phase":3}} gives
// "fsStatus" and "fsStatus.phase". Arrays are recorded by name but not entered.
void flatten(const QJsonObject& object, const QString& prefix, QSet<QString>* keys)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = prefix + it.key();
        keys->insert(key);
        if (it->isObject())
            flatten(it->toObject(), key + QLatin1Char('.'), keys);
    }
}

// What the program's document page carries into a return: everything but these tags, without
// printable texts and captions.
QJsonObject returnProperty(QJsonObject p)
{
    // The argument is a copy, so removing keys here leaves the original receipt intact for later
    // comparison.
    p.remove(QStringLiteral("printable"));
    p.remove(QStringLiteral("caption"));
    // A group is described by its children, so its own value is dropped and the children are
    // rebuilt by the same rules, because texts and captions can occur at any depth.
    if (p.contains(QStringLiteral("fiscprops"))) {
        p.remove(QStringLiteral("value"));
        QJsonArray children;
        for (const QJsonValue& c : p.value(QStringLiteral("fiscprops")).toArray())
            children.append(returnProperty(c.toObject()));
        p.insert(QStringLiteral("fiscprops"), children);
    }
    return p;
}

// Turns a receipt read from the simulator into the body of a return request. The list of left-out
// tags applies to the top level; properties nested in a carried one are kept whatever their tag.
// QJsonObject keeps its keys sorted, so the compact output is the same for the same content, and
// returnIsStoredAndListed() can compare it byte for byte.
QByteArray returnBody(const QJsonObject& receipt, const QString& sessionId)
{
    static const QSet<int> leftOut { 1008, 1012, 1013, 1020, 1021, 1038, 1040, 1041, 1042, 1048, 1054, 1060,
        1077, 1101, 1102, 1103, 1104, 1105, 1106, 1107, 1108, 1189, 1196, 1203, 1209 };
    QJsonArray carried;
    int type = 0;
    for (const QJsonValue& v :
        receipt.value(QStringLiteral("data")).toObject().value(QStringLiteral("fiscprops")).toArray()) {
        const QJsonObject p = v.toObject();
        const int tag = p.value(QStringLiteral("tag")).toInt();
        // The request's type is numbered differently from the settlement sign: sign 1 gives type
        // 2, and any other sign gives type 5, which the tests use for sign 3. Tag 1054 is itself
        // left out of the carried properties, so it has to be read before the filter below.
        if (tag == 1054)
            type = p.value(QStringLiteral("value")).toInt() == 1 ? 2 : 5;
        if (!leftOut.contains(tag))
            carried.append(returnProperty(p));
    }
    QJsonObject data { { QStringLiteral("fiscprops"), carried }, { QStringLiteral("type"), type },
        { QStringLiteral("moneyType"), 1 }, { QStringLiteral("sum"), 0 } };
    QJsonObject document { { QStringLiteral("data"), data }, { QStringLiteral("sessionId"), sessionId } };
    return QJsonDocument(QJsonObject { { QStringLiteral("document"), document } })
        .toJson(QJsonDocument::Compact);
}

} // namespace

// All tests share one simulator process. Qt Test calls init() before each test function and each
// of its data rows, so every row begins from the history made at start. The tests talk to the
// fiscal paths through fetch(), which goes over real HTTP, and use the simulator's /_sim/ control
// path to inject faults and to look at what it logged and stored.
class tst_FiscalSim : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void credentials_data();
    void credentials();
    void registerSelection_data();
    void registerSelection();
    void pathsAndMethods_data();
    void pathsAndMethods();
    void statusCarriesEveryCaptionedKey();
    void shiftOpensAndCloses();
    void documentsByNumber();
    void unknownDocumentNumber();
    void returnIsStoredAndListed_data();
    void returnIsStoredAndListed();
    void returnBodyIsChecked_data();
    void returnBodyIsChecked();
    void gzipWhenAccepted_data();
    void gzipWhenAccepted();
    void sessionCookie();
    void faults_data();
    void faults();
    void controlPathRejectsUnknownMode();
    void stopsWhileAnAnswerIsHeld();

private:
    HttpResult fetch(Call call);
    int returnsStored();
    int lastDocNumber();
    QJsonObject receipt(int sign);

    // Started once in initTestCase() and stopped in cleanupTestCase(). Its changing state is put
    // back by init(), so a test may close the storage or post returns without affecting the next
    // one.
    SimulatorProcess sim;
};

// If a check fails here, Qt Test runs none of the test functions. The 600000 ms delay is ten
// minutes, far beyond the 1000 ms that faults() allows its slow request.
void tst_FiscalSim::initTestCase()
{
    // The slow fault holds its answer until the simulator stops: only the client's timeout ends it.
    QVERIFY(sim.start({ QStringLiteral("--slow-ms"), QStringLiteral("600000") }));
    QCOMPARE(sim.host(), QStringLiteral("127.0.0.1"));
    // fetch() sends the password and client id by default. The credentials test also searches the
    // request log for the password, and a search for an empty string would match anything.
    QVERIFY(!sim.password().isEmpty());
    QVERIFY(!sim.client().isEmpty());
}

// Also called directly by shiftOpensAndCloses(), to check the reset itself.
void tst_FiscalSim::init()
{
    int status = 0;
    sim.get(QStringLiteral("/_sim/reset"), &status);
    QCOMPARE(status, 200);
}

void tst_FiscalSim::cleanupTestCase()
{
    QVERIFY(sim.stop());
}

// The number of the newest document in the register's storage, from its status.
int tst_FiscalSim::lastDocNumber()
{
    // A missing key anywhere along this chain ends in 0, so a failed request also reads as
    // document number 0.
    return fetch(Call())
        .object()
        .value(QStringLiteral("cashboxStatus"))
        .toObject()
        .value(QStringLiteral("fsStatus"))
        .toObject()
        .value(QStringLiteral("lastDocNumber"))
        .toInt();
}

int tst_FiscalSim::returnsStored()
{
    // Asks the control path, so the count comes from what the simulator stored and not from what a
    // fiscal answer claimed.
    return QJsonDocument::fromJson(sim.get(QStringLiteral("/_sim/returns")))
        .object()
        .value(QStringLiteral("count"))
        .toInt();
}

// Sends one request and waits in a local event loop until it is finished or timed out, which lets
// the tests read as straight-line code. Network and HTTP errors are returned in the result, not
// reported as test failures, since many tests expect them.
HttpResult tst_FiscalSim::fetch(Call call)
{
    QUrlQuery query;
    if (call.defaultIdentity) {
        query.addQueryItem(QStringLiteral("brief"), QStringLiteral("0"));
        query.addQueryItem(QStringLiteral("clientid"), sim.client());
        query.addQueryItem(QStringLiteral("frmodel"), QStringLiteral("200"));
        query.addQueryItem(QStringLiteral("frserial"), sim.serial());
    }
    // Added after the default items without replacing them; a repeated name would be sent twice.
    for (const auto& item : call.query)
        query.addQueryItem(item.first, item.second);
    QUrl url(sim.url(call.path));
    url.setQuery(query);

    QNetworkRequest request(url);
    if (call.useCredentials) {
        // isNull(), not isEmpty(): the "empty credentials" row depends on an empty user and
        // password really being sent.
        const QString user = call.user.isNull() ? sim.cashier() : call.user;
        const QString password = call.password.isNull() ? sim.password() : call.password;
        // The header is sent up front instead of waiting for Qt's authentication signal. Nothing
        // answers that signal here, so a refusal comes back as a plain 401 with
        // AuthenticationRequiredError.
        request.setRawHeader(
            "Authorization", "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
    }
    // Setting this header by hand turns off Qt's automatic unpacking, so the body and
    // Content-Encoding reach the caller as the server sent them.
    request.setRawHeader("Accept-Encoding", call.acceptEncoding);
    if (!call.cookie.isEmpty())
        request.setRawHeader("Cookie", call.cookie);
    // On expiry Qt aborts the transfer and the reply ends with OperationCanceledError, which the
    // "slow" fault checks for.
    request.setTransferTimeout(call.timeoutMs);

    // A new manager for each call has an empty cookie jar and no remembered credentials, so
    // nothing carries over between requests. A session continues only when the test passes the
    // cookie itself.
    QNetworkAccessManager manager;
    QNetworkReply* reply = nullptr;
    if (call.method == "POST" || call.method == "PUT") {
        request.setHeader(QNetworkRequest::ContentTypeHeader, call.contentType);
        reply = manager.sendCustomRequest(request, call.method, call.body);
    } else {
        reply = manager.sendCustomRequest(request, call.method);
    }
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // A reply that has already finished will not signal again, and waiting for it would use up the
    // whole limit. The extra 10 seconds let the transfer timeout strike first: with timeoutMs at
    // 1000 the wait lasts up to 11000 ms.
    if (!reply->isFinished())
        finished.wait(call.timeoutMs + 10000);
    HttpResult result;
    // Everything is copied before the reply is deleted, and the reply is deleted before its
    // manager goes out of scope.
    result.error = reply->error();
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    delete reply;
    return result;
}

// A receipt from the history made at start with the given settlement sign.
QJsonObject tst_FiscalSim::receipt(int sign)
{
    // Documents are numbered from 1 without gaps, as documentsByNumber() checks, so the first
    // number answered with a non-zero result lies past the newest document and ends the search
    // with an empty object.
    for (int number = 1;; ++number) {
        Call call;
        call.path = QStringLiteral("/fiscaldoc.json");
        call.query = { { QStringLiteral("number"), QString::number(number) } };
        const QJsonObject doc = fetch(call).document();
        if (doc.value(QStringLiteral("result")).toInt() != 0)
            return QJsonObject();
        // Takes document type 3 alone, although type 4 also carries items and a settlement sign.
        if (doc.value(QStringLiteral("data")).toObject().value(QStringLiteral("docType")).toInt() == 3
            && prop(doc, 1054).value(QStringLiteral("value")).toInt() == sign)
            return doc;
    }
}

void tst_FiscalSim::credentials_data()
{
    // A null user or password stands for the right one, so each "wrong" row changes a single part
    // and leaves the other valid.
    QTest::addColumn<bool>("useCredentials");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");

    QTest::newRow("right") << true << QString() << QString() << 200;
    QTest::newRow("wrong password") << true << QString() << QStringLiteral("00000000") << 401;
    QTest::newRow("wrong cashier") << true << QStringLiteral("79990000002") << QString() << 401;
    // Empty but not null, so fetch() sends the header for the bare text ":", which is "Og==" in
    // Base64. This differs from the next row, where there is no header at all.
    QTest::newRow("empty credentials") << true << QStringLiteral("") << QStringLiteral("") << 401;
    QTest::newRow("no header") << false << QString() << QString() << 401;
}

void tst_FiscalSim::credentials()
{
    QFETCH(bool, useCredentials);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, status);

    Call call;
    call.useCredentials = useCredentials;
    call.user = user;
    call.password = password;
    const HttpResult r = fetch(call);
    QCOMPARE(r.status, status);
    if (status == 401) {
        // Both sides are checked: the error Qt's client derives from the 401, and the Basic
        // challenge that tells a client how to log in. The body must not carry the status either.
        QCOMPARE(r.error, QNetworkReply::AuthenticationRequiredError);
        QVERIFY(r.header("WWW-Authenticate").startsWith("Basic"));
        QVERIFY(!r.object().contains(QStringLiteral("cashboxStatus")));
    } else {
        QCOMPARE(r.error, QNetworkReply::NoError);
        QVERIFY(r.object().contains(QStringLiteral("cashboxStatus")));
    }

    // The request list (any local user can read it) tells whether the credentials were right,
    // never what they were.
    const QByteArray listed = sim.get(QStringLiteral("/_sim/requests"));
    // The newest request is the last in the list. The control request that fetches the list must
    // not appear in it, or this would be the wrong entry.
    const QJsonObject seen = QJsonDocument::fromJson(listed)
                                 .object()
                                 .value(QStringLiteral("requests"))
                                 .toArray()
                                 .last()
                                 .toObject();
    QCOMPARE(seen.value(QStringLiteral("authorised")).toBool(), status == 200);
    const QString header
        = seen.value(QStringLiteral("headers")).toObject().value(QStringLiteral("Authorization")).toString();
    // Without the header the key is missing, which reads as an empty string, so the last row is
    // compared with QString().
    QCOMPARE(header, useCredentials ? QStringLiteral("Basic <hidden>") : QString());
    // Put together in the same way as in fetch(), so the encoded form searched for in the log is
    // the one that was sent. The plain password is looked for separately.
    const QString sent = (user.isNull() ? sim.cashier() : user) + QLatin1Char(':')
        + (password.isNull() ? sim.password() : password);
    QVERIFY(!listed.contains(sent.toUtf8().toBase64()));
    QVERIFY(!listed.contains(sim.password().toUtf8()));
}

void tst_FiscalSim::registerSelection_data()
{
    QTest::addColumn<QueryItems>("query");
    QTest::addColumn<QString>("serial"); // of the register answering; empty for an error reply

    // The simulator offers two registers, and the rows below have to pick between them or be
    // refused.
    const QString first = QStringLiteral("0491000000010203");
    const QString second = QStringLiteral("0491000000010204");
    // A braced list cannot stand to the right of <<, so this gives the rows a typed value to
    // stream.
    auto q = [](std::initializer_list<QPair<QString, QString>> items) {
        return QList<QPair<QString, QString>>(items);
    };
    const auto brief = qMakePair(QStringLiteral("brief"), QStringLiteral("0"));

    QTest::newRow("serial") << q({ brief, { QStringLiteral("frmodel"), QStringLiteral("200") },
        { QStringLiteral("frserial"), first } })
                            << first;
    // Blanks around the serial are ignored, and the second register is used so that a fallback to
    // the first would be noticed.
    QTest::newRow("serial with blanks") << q({ brief, { QStringLiteral("frmodel"), QStringLiteral("200") },
        { QStringLiteral("frserial"), QLatin1String("  ") + second } })
                                        << second;
    QTest::newRow("blank serial") << q({ brief, { QStringLiteral("frmodel"), QStringLiteral("200") },
        { QStringLiteral("frserial"), QStringLiteral("") } })
                                  << QString();
    QTest::newRow("unknown serial") << q({ brief, { QStringLiteral("frmodel"), QStringLiteral("200") },
        { QStringLiteral("frserial"), QStringLiteral("123") } })
                                    << QString();
    // The serial is known but the model does not match: both have to agree.
    QTest::newRow("other model") << q({ brief, { QStringLiteral("frmodel"), QStringLiteral("100") },
        { QStringLiteral("frserial"), first } })
                                 << QString();
    QTest::newRow("registration number")
        << q({ brief, { QStringLiteral("frregnum"), QStringLiteral("0000000002036927") } }) << second;
    QTest::newRow("registration and taxpayer numbers")
        << q({ brief, { QStringLiteral("frregnum"), QStringLiteral("0000000001024815") },
               { QStringLiteral("inn"), QStringLiteral("7700000000") } })
        << first;
    // Each number is valid by itself, but they belong to different registers: this registration
    // number is the first one's and this taxpayer number the second one's. The conditions are
    // combined, so nothing matches.
    QTest::newRow("taxpayer number of another register")
        << q({ brief, { QStringLiteral("frregnum"), QStringLiteral("0000000001024815") },
               { QStringLiteral("inn"), QStringLiteral("500000000000") } })
        << QString();
    QTest::newRow("taxpayer number alone")
        << q({ brief, { QStringLiteral("inn"), QStringLiteral("500000000000") } }) << second;
    QTest::newRow("no register") << q({ brief }) << QString();
    // The other rows send no client id and are still answered; an id that is sent has to be a
    // known one.
    QTest::newRow("unknown client") << q({ brief, { QStringLiteral("clientid"), QStringLiteral("stranger") },
        { QStringLiteral("frmodel"), QStringLiteral("200") }, { QStringLiteral("frserial"), first } })
                                    << QString();
    QTest::newRow("bad brief") << q({ { QStringLiteral("brief"), QStringLiteral("yes") },
        { QStringLiteral("frmodel"), QStringLiteral("200") }, { QStringLiteral("frserial"), first } })
                               << QString();
}

void tst_FiscalSim::registerSelection()
{
    // The alias is needed because QFETCH is a macro: the comma inside QPair<QString, QString>
    // would split the type into two arguments.
    QFETCH(QueryItems, query);
    QFETCH(QString, serial);

    Call call;
    call.defaultIdentity = false;
    call.query = query;
    const HttpResult r = fetch(call);
    // A refused selection is still HTTP 200 without a network error; the failure shows in the body
    // alone.
    QCOMPARE(r.error, QNetworkReply::NoError);
    QCOMPARE(r.status, 200);
    const QJsonObject o = r.object();
    if (serial.isEmpty()) {
        QVERIFY(o.contains(QStringLiteral("result")));
        QVERIFY(o.value(QStringLiteral("result")).toInt() != 0);
        QVERIFY(!o.value(QStringLiteral("resultDescription")).toString().isEmpty());
        QVERIFY(!o.contains(QStringLiteral("cashboxStatus")));
    } else {
        // A successful status has no "result" key at all, not one equal to 0, so the presence of
        // the key marks an error.
        QVERIFY(!o.contains(QStringLiteral("result")));
        QCOMPARE(
            o.value(QStringLiteral("cashboxStatus")).toObject().value(QStringLiteral("serial")).toString(),
            serial);
    }
}

void tst_FiscalSim::pathsAndMethods_data()
{
    // The credentials are right in all these rows, so the status depends on path and method: 404
    // for a path that does not exist, 405 for one that exists but takes another method.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");

    QTest::newRow("unknown path") << QStringLiteral("/nothing.json") << QByteArray("GET") << 404;
    QTest::newRow("status by POST") << QStringLiteral("/cashboxstatus.json") << QByteArray("POST") << 405;
    QTest::newRow("return by GET") << QStringLiteral("/fiscalcheck.json") << QByteArray("GET") << 405;
    QTest::newRow("shift open by PUT") << QStringLiteral("/cycleopen.json") << QByteArray("PUT") << 405;
}

void tst_FiscalSim::pathsAndMethods()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, method);
    QFETCH(int, status);

    Call call;
    call.path = path;
    call.method = method;
    // Sent in the POST and PUT rows; fetch() drops it for GET.
    call.body = "{}";
    const HttpResult r = fetch(call);
    QCOMPARE(r.status, status);
    QVERIFY(r.error != QNetworkReply::NoError);
}

void tst_FiscalSim::statusCarriesEveryCaptionedKey()
{
    // Nested keys are written with dots, the way flatten() builds them, and a parent object is
    // listed next to its members.
    static const char* const captioned[] = {
        "agentFlags",
        "allowGames",
        "allowLotteries",
        "allowServices",
        "automatMode",
        "cash",
        "cycleNumber",
        "cycleOpened",
        "dt",
        "email",
        "excisableGoods",
        "externPrinter",
        "fSfDfVersion",
        "fdfVersion",
        "fnsSite",
        "fsStatus",
        "fsStatus.cycleIsOpen",
        "fsStatus.debugMode",
        "fsStatus.fsNumber",
        "fsStatus.fsVersion",
        "fsStatus.lastDocDt",
        "fsStatus.lastDocNumber",
        "fsStatus.lifeTime",
        "fsStatus.lifeTime.availableRegistrations",
        "fsStatus.lifeTime.completedRegistrations",
        "fsStatus.lifeTime.expirationDt",
        "fsStatus.phase",
        "fsStatus.transport",
        "fsStatus.transport.docIsReading",
        "fsStatus.transport.firstDocDt",
        "fsStatus.transport.firstDocNumber",
        "fsStatus.transport.offlineDocsCount",
        "fsStatus.transport.state",
        "internetOnly",
        "introductions",
        "introductionsSum",
        "ipAddresses",
        "lastCheckNumber",
        "makeBso",
        "modelstr",
        "ofdInn",
        "ofdName",
        "offlineMode",
        "paymentAddress",
        "paymentPlace",
        "payouts",
        "payoutsSum",
        "regCashierInn",
        "regCashierName",
        "regDate",
        "regDocNumber",
        "regNumber",
        "serial",
        "taxes",
        "useEncryption",
        "userInn",
        "userName",
    };
    // Guards against an entry being lost from the list unnoticed; adding or removing a key means
    // changing this number too.
    QCOMPARE(int(sizeof captioned / sizeof *captioned), 57);

    const HttpResult r = fetch(Call());
    QCOMPARE(r.error, QNetworkReply::NoError);
    const QJsonObject o = r.object();
    QVERIFY(!o.contains(QStringLiteral("result")));
    const QJsonObject s = o.value(QStringLiteral("cashboxStatus")).toObject();
    QSet<QString> keys;
    flatten(s, QString(), &keys);
    for (const char* key : captioned)
        QVERIFY2(keys.contains(QString::fromLatin1(key)), key);
    // These keys have to be present as well, but are kept apart from the counted list above.
    for (const char* dropped : { "cashBoxNumber", "model", "ver", "fsNumber" })
        QVERIFY2(keys.contains(QString::fromLatin1(dropped)), dropped);

    // Values of the kinds the status page formats.
    const QJsonValue cash = s.value(QStringLiteral("cash"));
    QVERIFY(cash.isDouble());
    // JSON numbers are read as doubles, so the type alone does not show a whole number. A fraction
    // such as 100.5 would not survive the trip through qint64 and back.
    QCOMPARE(cash.toDouble(), double(cash.toVariant().toLongLong())); // kopecks, a whole number
    QVERIFY(s.value(QStringLiteral("cycleOpened")).isBool());
    QVERIFY(s.value(QStringLiteral("fsStatus")).toObject().value(QStringLiteral("lifeTime")).isObject());
    QVERIFY(
        QSet<int>({ 1, 3, 7, 15 })
            .contains(s.value(QStringLiteral("fsStatus")).toObject().value(QStringLiteral("phase")).toInt()));
    QVERIFY(s.value(QStringLiteral("taxes")).isDouble());
    QVERIFY(s.value(QStringLiteral("agentFlags")).isDouble());
    QCOMPARE(s.value(QStringLiteral("serial")).toString(), sim.serial());
    QCOMPARE(s.value(QStringLiteral("regNumber")).toString(), sim.regNumber());
    QCOMPARE(s.value(QStringLiteral("userInn")).toString(), sim.inn());
    // fromString() returns an invalid date for text that is not in ISO form, so this checks the
    // format and not a particular time.
    QVERIFY(QDateTime::fromString(s.value(QStringLiteral("dt")).toString(), Qt::ISODate).isValid());
}

// Walks one register through opening, a report, closing and the closing of its storage, checking
// each answer and then the status. The steps depend on each other: document and shift numbers are
// all counted from the state read first.
void tst_FiscalSim::shiftOpensAndCloses()
{
    // Sends a new request at each call, so it shows the effect of the operation just made.
    auto status = [this] { return fetch(Call()).object().value(QStringLiteral("cashboxStatus")).toObject(); };
    // Uses the default GET, and returns the inner document, where an operation reports its own
    // result.
    auto operation = [this](const char* path) {
        Call call;
        call.path = QString::fromLatin1(path);
        return fetch(call).document();
    };
    const QJsonObject before = status();
    // The history made at start ends with a closed shift; the opening below would be refused
    // otherwise.
    QCOMPARE(before.value(QStringLiteral("cycleOpened")).toBool(), false);
    const int cycle = before.value(QStringLiteral("cycleNumber")).toInt();
    const int lastDoc
        = before.value(QStringLiteral("fsStatus")).toObject().value(QStringLiteral("lastDocNumber")).toInt();

    const QJsonObject opened = operation("/cycleopen.json");
    QCOMPARE(opened.value(QStringLiteral("result")).toInt(), 0);
    QVERIFY(!opened.value(QStringLiteral("name")).toString().isEmpty());
    QCOMPARE(opened.value(QStringLiteral("data")).toObject().value(QStringLiteral("docType")).toInt(), 2);
    // Opening a shift is itself a numbered document: if the newest was 20, this is 21, and the
    // shift number grows by one as well.
    QCOMPARE(opened.value(QStringLiteral("data")).toObject().value(QStringLiteral("docNumber")).toInt(),
        lastDoc + 1);
    QCOMPARE(prop(opened, 1038).value(QStringLiteral("value")).toInt(), cycle + 1);
    QCOMPARE(status().value(QStringLiteral("cycleOpened")).toBool(), true);
    QCOMPARE(status().value(QStringLiteral("cycleNumber")).toInt(), cycle + 1);

    const QJsonObject twice = operation("/cycleopen.json");
    // The refusal is reported inside the document. It must not use up a number either, which the
    // report below shows.
    QVERIFY(twice.value(QStringLiteral("result")).toInt() != 0);
    QCOMPARE(twice.value(QStringLiteral("message"))
                 .toObject()
                 .value(QStringLiteral("resultDescription"))
                 .toString(),
        QStringLiteral("Смена уже открыта"));

    const QJsonObject report = operation("/calcreport.json");
    QCOMPARE(report.value(QStringLiteral("result")).toInt(), 0);
    // The opening took lastDoc + 1 and the refused second opening took nothing, so the report is
    // lastDoc + 2.
    QCOMPARE(report.value(QStringLiteral("data")).toObject().value(QStringLiteral("docNumber")).toInt(),
        lastDoc + 2);

    const QJsonObject closed = operation("/cycleclose.json");
    QCOMPARE(closed.value(QStringLiteral("result")).toInt(), 0);
    QCOMPARE(closed.value(QStringLiteral("data")).toObject().value(QStringLiteral("docType")).toInt(), 5);
    QCOMPARE(status().value(QStringLiteral("cycleOpened")).toBool(), false);
    // Closing keeps the shift's number; it grows at the next opening.
    QCOMPARE(status().value(QStringLiteral("cycleNumber")).toInt(), cycle + 1);

    const QJsonObject closedTwice = operation("/cycleclose.json");
    QVERIFY(closedTwice.value(QStringLiteral("result")).toInt() != 0);
    QVERIFY(!closedTwice.value(QStringLiteral("message"))
                 .toObject()
                 .value(QStringLiteral("resultDescription"))
                 .toString()
                 .isEmpty());

    // Closing the storage ends fiscal work on it; the documents stay readable.
    const QJsonObject fsClosed = operation("/closefs.json");
    QCOMPARE(fsClosed.value(QStringLiteral("result")).toInt(), 0);
    // The shift is closed at this point, so the refusal comes from the closed storage and not from
    // a shift already open.
    QVERIFY(operation("/cycleopen.json").value(QStringLiteral("result")).toInt() != 0);
    QCOMPARE(status().value(QStringLiteral("fsStatus")).toObject().value(QStringLiteral("phase")).toInt(), 7);

    // The control path's reset brings back the state of the start.
    init();
    // The opening had raised the number to cycle + 1, so equality with the first value shows that
    // the reset took effect.
    QCOMPARE(status().value(QStringLiteral("cycleNumber")).toInt(), cycle);
}

// Reads the whole history made at start and checks that each receipt agrees with itself: items
// against total, total against payments, and the text of the QR code against the properties it
// repeats.
void tst_FiscalSim::documentsByNumber()
{
    const int count = lastDocNumber();
    QVERIFY(count >= 10);
    // The captures are used by position below: 2 is the amount, 3 to 5 are compared with tags
    // 1041, 1040 and 1077, and 6 is the settlement sign.
    const QRegularExpression qrForm(
        QStringLiteral("^t=(\\d{8}T\\d{4})&s=(\\d+\\.\\d\\d)&fn=(\\d{16})&i=(\\d+)&fp=(\\d+)&n=([1-4])$"));
    QSet<int> types;
    QSet<int> signs;
    for (int number = 1; number <= count; ++number) {
        Call call;
        call.path = QStringLiteral("/fiscaldoc.json");
        call.query = { { QStringLiteral("number"), QString::number(number) } };
        const HttpResult r = fetch(call);
        QCOMPARE(r.error, QNetworkReply::NoError);
        const QJsonObject doc = r.document();
        QCOMPARE(doc.value(QStringLiteral("result")).toInt(), 0);
        QVERIFY(!doc.value(QStringLiteral("name")).toString().isEmpty());
        const QJsonObject data = doc.value(QStringLiteral("data")).toObject();
        QCOMPARE(data.value(QStringLiteral("docNumber")).toInt(), number);
        QCOMPARE(prop(doc, 1040).value(QStringLiteral("value")).toInt(), number);
        const int type = data.value(QStringLiteral("docType")).toInt();
        types << type;
        // The other document types have no items or totals, so just their number, name and result
        // are checked.
        if (type != 3 && type != 4)
            continue;

        const int sign = prop(doc, 1054).value(QStringLiteral("value")).toInt();
        signs << sign;
        const QJsonArray all = data.value(QStringLiteral("fiscprops")).toArray();
        const auto items = props(all, 1059);
        QVERIFY(!items.isEmpty());
        qint64 sum = 0;
        for (const QJsonObject& item : items) {
            QVERIFY(!item.contains(QStringLiteral("printable")));
            const QJsonArray children = item.value(QStringLiteral("fiscprops")).toArray();
            // Searched among the item's own children, so a tag elsewhere in the receipt cannot
            // stand in for a missing one.
            for (int tag : { 1030, 1079, 1023, 1197, 1043, 1214, 1212, 1199 })
                QVERIFY2(!props(children, tag).isEmpty(), qPrintable(QString::number(tag)));
            sum += props(children, 1043).first().value(QStringLiteral("value")).toVariant().toLongLong();
        }
        // Read through toVariant() because toInt() is limited to the range of int, and amounts are
        // counted in kopecks.
        const qint64 total = prop(doc, 1020).value(QStringLiteral("value")).toVariant().toLongLong();
        QCOMPARE(total, sum);
        // A receipt may lack one of the two payments. prop() then gives an empty object, which
        // counts as 0.
        QCOMPARE(prop(doc, 1031).value(QStringLiteral("value")).toVariant().toLongLong()
                + prop(doc, 1081).value(QStringLiteral("value")).toVariant().toLongLong(),
            total);
        // Kopecks are padded to two digits: 4550 prints as "=45.50" and 1205 as "=12.05", where
        // without the padding it would be "12.5".
        QCOMPARE(prop(doc, 1020).value(QStringLiteral("printable")).toString(),
            QStringLiteral("ИТОГ\t=%1.%2").arg(total / 100).arg(total % 100, 2, 10, QLatin1Char('0')));

        const QRegularExpressionMatch qr
            = qrForm.match(prop(doc, 1196).value(QStringLiteral("printable")).toString());
        QVERIFY2(qr.hasMatch(), qPrintable(prop(doc, 1196).value(QStringLiteral("printable")).toString()));
        QCOMPARE(qr.captured(3), prop(doc, 1041).value(QStringLiteral("value")).toString());
        QCOMPARE(qr.captured(4).toInt(), number);
        QCOMPARE(qr.captured(5), prop(doc, 1077).value(QStringLiteral("value")).toVariant().toString());
        QCOMPARE(qr.captured(6).toInt(), sign);
        // section() takes what follows the first "=", so the printed "=45.50" gives "45.50", the
        // form the QR text uses.
        QCOMPARE(qr.captured(2),
            prop(doc, 1020).value(QStringLiteral("printable")).toString().section(QLatin1Char('='), 1));
        for (int tag : { 1012, 1038, 1042, 1037, 1041, 1077 })
            QVERIFY2(!prop(doc, tag).isEmpty(), qPrintable(QString::number(tag)));
        // Which of these tags appears depends on the receipt; at least one has to be there.
        QVERIFY(!props(all, 1102).isEmpty() || !props(all, 1103).isEmpty() || !props(all, 1105).isEmpty());
    }
    // The history has to contain each of these document types, or the checks above would pass
    // without having seen one.
    for (int type : { 1, 2, 3, 4, 5, 11 })
        QVERIFY2(types.contains(type), qPrintable(QString::number(type)));
    // Both signs are needed by returnIsStoredAndListed(), which looks for a receipt with sign 1
    // and one with sign 3.
    QVERIFY(signs.contains(1));
    QVERIFY(signs.contains(3));
}

void tst_FiscalSim::unknownDocumentNumber()
{
    // One number below the first document and one far above the newest.
    for (const QString& number : { QStringLiteral("0"), QStringLiteral("100000") }) {
        Call call;
        call.path = QStringLiteral("/fiscaldoc.json");
        call.query = { { QStringLiteral("number"), number } };
        const HttpResult r = fetch(call);
        QCOMPARE(r.error, QNetworkReply::NoError);
        // An unknown number is a failure of the document, not of the request, so "result" is
        // inside "document". receipt() relies on this to find the end of the history.
        QVERIFY(!r.object().contains(QStringLiteral("result")));
        const QJsonObject doc = r.document();
        QVERIFY(doc.value(QStringLiteral("result")).toInt() != 0);
        QVERIFY(!doc.value(QStringLiteral("message"))
                     .toObject()
                     .value(QStringLiteral("resultDescription"))
                     .toString()
                     .isEmpty());
    }
}

void tst_FiscalSim::returnIsStoredAndListed_data()
{
    QTest::addColumn<int>("sign");
    QTest::addColumn<int>("returnSign");

    // A return has the sign one above that of its original: 1 becomes 2, and 3 becomes 4.
    QTest::newRow("sale") << 1 << 2;
    QTest::newRow("expense") << 3 << 4;
}

void tst_FiscalSim::returnIsStoredAndListed()
{
    QFETCH(int, sign);
    QFETCH(int, returnSign);

    const QJsonObject original = receipt(sign);
    QVERIFY(!original.isEmpty());
    // Read before the return is posted, since the expected number is counted from it.
    const int last = lastDocNumber();

    Call call;
    call.path = QStringLiteral("/fiscalcheck.json");
    call.method = "POST";
    call.body = returnBody(original, QStringLiteral("RET-test-1"));
    const HttpResult r = fetch(call);
    QCOMPARE(r.error, QNetworkReply::NoError);
    const QJsonObject made = r.document();
    // Compared with QJsonValue(0) and not through toInt(), which would also give 0 for a missing
    // result. On failure the whole answer is printed.
    QVERIFY2(made.value(QStringLiteral("result")) == QJsonValue(0), r.body.constData());
    const QJsonObject data = made.value(QStringLiteral("data")).toObject();
    QCOMPARE(data.value(QStringLiteral("docType")).toInt(), 3);
    QCOMPARE(prop(made, 1054).value(QStringLiteral("value")).toInt(), returnSign);
    QCOMPARE(
        prop(made, 1020).value(QStringLiteral("value")), prop(original, 1020).value(QStringLiteral("value")));
    // The count is compared through props(), which finds items at any depth in both receipts.
    QCOMPARE(props(data.value(QStringLiteral("fiscprops")).toArray(), 1059).size(),
        props(original.value(QStringLiteral("data")).toObject().value(QStringLiteral("fiscprops")).toArray(),
            1059)
            .size());
    // A register closed the shift at the end of the history, so the return opened a new one first.
    const int number = data.value(QStringLiteral("docNumber")).toInt();
    // With the newest document at 20, the opening of the shift takes 21 and the return 22.
    QCOMPARE(number, last + 2);
    // The end of the QR text has to repeat the new receipt's own number, fiscal sign and
    // settlement sign, not those of the original.
    QVERIFY(prop(made, 1196)
                .value(QStringLiteral("printable"))
                .toString()
                .endsWith(QStringLiteral("&i=%1&fp=%2&n=%3")
                              .arg(number)
                              .arg(prop(made, 1077).value(QStringLiteral("value")).toVariant().toString())
                              .arg(returnSign)));

    Call again;
    again.path = QStringLiteral("/fiscaldoc.json");
    again.query = { { QStringLiteral("number"), QString::number(number) } };
    // Reading the receipt back by its number has to give exactly what the POST answered, nested
    // properties included.
    QCOMPARE(fetch(again).document(), made);

    const QJsonObject listed = QJsonDocument::fromJson(sim.get(QStringLiteral("/_sim/returns"))).object();
    QCOMPARE(listed.value(QStringLiteral("count")).toInt(), 1);
    const QJsonObject entry = listed.value(QStringLiteral("returns")).toArray().first().toObject();
    QCOMPARE(entry.value(QStringLiteral("sessionId")).toString(), QStringLiteral("RET-test-1"));
    QCOMPARE(entry.value(QStringLiteral("docNumber")).toInt(), number);
    // The stored request comes back as a JSON object. Written compactly with sorted keys it
    // matches the body byte for byte, so nothing was lost or changed.
    QCOMPARE(QJsonDocument(entry.value(QStringLiteral("request")).toObject()).toJson(QJsonDocument::Compact),
        call.body);

    // The same session id again is the same return: the receipt already made, nothing new stored.
    const HttpResult repeated = fetch(call);
    // The same Call is sent again unchanged. A client that lost the first answer can therefore
    // repeat its request without making a second return.
    QCOMPARE(repeated.error, QNetworkReply::NoError);
    QCOMPARE(repeated.document(), made);
    QCOMPARE(returnsStored(), 1);
}

void tst_FiscalSim::returnBodyIsChecked_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<int>("status");

    // A well-formed item of 4550 kopecks, shared by the rows below so that each of them is refused
    // for one reason of its own.
    const QByteArray item
        = "{\"tag\":1059,\"fiscprops\":[{\"tag\":1030,\"value\":\"Хлеб\"},{\"tag\":1079,\"value\":4550},"
          "{\"tag\":1023,\"value\":1},{\"tag\":1043,\"value\":4550}]}";
    QTest::newRow("not JSON") << QByteArray("{\"document\":") << QByteArray("application/json") << 200;
    QTest::newRow("array") << QByteArray("[]") << QByteArray("application/json") << 200;
    // Refused for its content type with HTTP 415, unlike the other rows, where the answer is 200
    // and the body carries the error.
    QTest::newRow("form data") << QByteArray("document=1") << QByteArray("application/x-www-form-urlencoded")
                               << 415;
    QTest::newRow("no data") << QByteArray("{\"document\":{\"sessionId\":\"x\"}}")
                             << QByteArray("application/json") << 200;
    // Type 1 is not a return; returnBody() sends 2 or 5.
    QTest::newRow("sale type") << QByteArray(
        "{\"document\":{\"data\":{\"type\":1,\"fiscprops\":[" + item + "]}}}")
                               << QByteArray("application/json") << 200;
    // Here the property list is missing altogether; in the next row it is present but empty.
    QTest::newRow("no properties") << QByteArray(
        "{\"document\":{\"data\":{\"type\":2,\"moneyType\":1,\"sum\":0}}}")
                                   << QByteArray("application/json") << 200;
    QTest::newRow("no items") << QByteArray("{\"document\":{\"data\":{\"type\":2,\"fiscprops\":[]}}}")
                              << QByteArray("application/json") << 200;
    // The item comes to 4550 and the payment to 100, so the sums do not agree.
    QTest::newRow("payment short of the total") << QByteArray(
        "{\"document\":{\"data\":{\"type\":2,\"fiscprops\":[" + item + ",{\"tag\":1031,\"value\":100}]}}}")
                                                << QByteArray("application/json") << 200;
    QTest::newRow("another register's receipt") << QByteArray(
        "{\"document\":{\"data\":{\"type\":2,\"fiscprops\":[" + item + ",{\"tag\":1037,\"value\":\"1\"}]}}}")
                                                << QByteArray("application/json") << 200;
}

void tst_FiscalSim::returnBodyIsChecked()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(int, status);

    Call call;
    call.path = QStringLiteral("/fiscalcheck.json");
    call.method = "POST";
    call.body = body;
    call.contentType = contentType;
    const HttpResult r = fetch(call);
    QCOMPARE(r.status, status);
    if (status == 200) {
        // Either a server error at the top or a document that failed.
        const QJsonObject o = r.object();
        // Looks at the top level first and then inside the document. If neither has a result, the
        // value is 0 and the check below fails.
        const int result = o.contains(QStringLiteral("result"))
            ? o.value(QStringLiteral("result")).toInt()
            : r.document().value(QStringLiteral("result")).toInt();
        QVERIFY(result != 0);
    }
    // Whatever the reason for refusal, nothing may be left in storage.
    QCOMPARE(returnsStored(), 0);
}

void tst_FiscalSim::gzipWhenAccepted_data()
{
    QTest::addColumn<QByteArray>("acceptEncoding");
    QTest::addColumn<bool>("gzip");

    QTest::newRow("gzip") << QByteArray("gzip") << true;
    // The encoding has to be found within a list and with a quality value attached.
    QTest::newRow("gzip among others") << QByteArray("deflate, gzip;q=0.8") << true;
    QTest::newRow("identity") << QByteArray("identity") << false;
}

void tst_FiscalSim::gzipWhenAccepted()
{
    QFETCH(QByteArray, acceptEncoding);
    QFETCH(bool, gzip);

    Call call;
    call.path = QStringLiteral("/fiscaldoc.json");
    call.query = { { QStringLiteral("number"), QStringLiteral("4") } };
    call.acceptEncoding = acceptEncoding;
    const HttpResult r = fetch(call);
    QCOMPARE(r.error, QNetworkReply::NoError);
    QCOMPARE(r.header("Content-Encoding").contains("gzip"), gzip);
    const QByteArray json = gzip ? gunzip(r.body) : r.body;
    // The default of -1 matters: if unpacking failed, the object would be empty and a missing
    // result would otherwise read as 0, the expected value.
    QCOMPARE(QJsonDocument::fromJson(json)
                 .object()
                 .value(QStringLiteral("document"))
                 .toObject()
                 .value(QStringLiteral("result"))
                 .toInt(-1),
        0);
    // The two bytes that open a gzip stream show that the body was really packed and that Qt had
    // not already unpacked it.
    if (gzip)
        QVERIFY(r.body.startsWith("\x1f\x8b"));
}

void tst_FiscalSim::sessionCookie()
{
    const HttpResult first = fetch(Call());
    const QByteArray setCookie = first.header("Set-Cookie");
    QVERIFY2(setCookie.startsWith("SIMSESSION="), setCookie.constData());
    // Cuts off the attributes after the first semicolon, leaving the name=value pair that a client
    // sends back.
    const QByteArray cookie = setCookie.left(setCookie.indexOf(';'));

    Call again;
    again.cookie = cookie;
    // A known session is not issued again, while an unknown id below does not bring back the first
    // session's cookie.
    QVERIFY(!fetch(again).hasHeader("Set-Cookie"));

    Call stranger;
    stranger.cookie = "SIMSESSION=0123";
    QVERIFY(fetch(stranger).header("Set-Cookie") != setCookie);
}

void tst_FiscalSim::faults_data()
{
    QTest::addColumn<QString>("mode");

    QTest::newRow("http500") << QStringLiteral("http500");
    QTest::newRow("badjson") << QStringLiteral("badjson");
    QTest::newRow("array") << QStringLiteral("array");
    QTest::newRow("truncated") << QStringLiteral("truncated");
    QTest::newRow("badencoding") << QStringLiteral("badencoding");
    QTest::newRow("slow") << QStringLiteral("slow");
    QTest::newRow("drop") << QStringLiteral("drop");
    QTest::newRow("nostatus") << QStringLiteral("nostatus");
}

// Each mode is switched on for one request and then off, and the answer is judged by what a real
// client would see. The last check shows that the simulator answers normally afterwards.
void tst_FiscalSim::faults()
{
    QFETCH(QString, mode);

    QVERIFY(sim.setFault(mode));
    Call call;
    // Compression is accepted so that the faults also meet packed bodies, and because
    // "badencoding" is about that header.
    call.acceptEncoding = "gzip";
    if (mode == QLatin1String("slow"))
        call.timeoutMs = 1000;
    const HttpResult r = fetch(call);
    // Switched off before any check on the answer, because a failing check leaves the function at
    // once.
    QVERIFY(sim.setFault(QStringLiteral("none")));

    // In "badencoding" the header says gzip but the body is plain text, so unpacking it would lose
    // the JSON that the checks below look for.
    const bool inflate
        = r.header("Content-Encoding").contains("gzip") && mode != QLatin1String("badencoding");
    const QByteArray body = inflate ? gunzip(r.body) : r.body;
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse);
    if (mode == QLatin1String("http500")) {
        QCOMPARE(r.status, 500);
        QCOMPARE(r.error, QNetworkReply::InternalServerError);
        QVERIFY(doc.isObject());
    } else if (mode == QLatin1String("badjson")) {
        QCOMPARE(r.status, 200);
        QVERIFY(parse.error != QJsonParseError::NoError);
    } else if (mode == QLatin1String("array")) {
        QCOMPARE(r.status, 200);
        QVERIFY(doc.isArray());
    } else if (mode == QLatin1String("truncated")) {
        // Qt's network layer reports the early close, or (as it sometimes does under load) ends
        // the reply without an error; either way fewer bytes came than announced.
        if (r.error == QNetworkReply::NoError)
            QVERIFY(r.header("Content-Length").toLongLong() > r.body.size());
        else
            QCOMPARE(r.error, QNetworkReply::RemoteHostClosedError);
    } else if (mode == QLatin1String("badencoding")) {
        QCOMPARE(r.status, 200);
        QVERIFY(r.header("Content-Encoding").contains("gzip"));
        // A plain brace at the start, where a gzip stream would have its own marker, shows that
        // the header and the body disagree.
        QVERIFY(r.body.startsWith('{'));
        QVERIFY(doc.object().contains(QStringLiteral("cashboxStatus")));
    } else if (mode == QLatin1String("slow")) {
        QCOMPARE(r.error, QNetworkReply::OperationCanceledError);
    } else if (mode == QLatin1String("drop")) {
        QCOMPARE(r.error, QNetworkReply::RemoteHostClosedError);
        // The connection closed before a status line came, so there is no HTTP status to read.
        QCOMPARE(r.status, 0);
    } else if (mode == QLatin1String("nostatus")) {
        QCOMPARE(r.status, 200);
        QVERIFY(doc.isObject());
        // Valid JSON with HTTP 200 but neither a status nor an error: a client that looks for just
        // one of the two keys would miss it.
        QVERIFY(!doc.object().contains(QStringLiteral("cashboxStatus")));
        QVERIFY(!doc.object().contains(QStringLiteral("result")));
    }

    // Back to normal for the next request.
    QVERIFY(fetch(Call()).object().contains(QStringLiteral("cashboxStatus")));
}

void tst_FiscalSim::controlPathRejectsUnknownMode()
{
    // setFault() has to report the refusal, since faults() relies on its return value to know that
    // a mode is in force.
    QVERIFY(!sim.setFault(QStringLiteral("explode")));
    int status = 0;
    sim.get(QStringLiteral("/_sim/nothing"), &status);
    QCOMPARE(status, 404);
}

void tst_FiscalSim::stopsWhileAnAnswerIsHeld()
{
    // A process of its own, because it is stopped in the middle of a request while the other tests
    // still need the shared one. The fault is given at start, so the first request is already
    // held.
    SimulatorProcess held;
    QVERIFY(held.start({ QStringLiteral("--fault"), QStringLiteral("slow") }));
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(held.url(QStringLiteral("/cashboxstatus.json"))));
    // Sent directly and not through fetch(), which would block until the answer came; here the
    // request has to stay open while the simulator is stopped. The wait below expects exactly one
    // logged request, so polling the control path must not add to the list.
    QNetworkReply* reply = manager.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // The request is in when the simulator has logged it.
    QTRY_VERIFY_WITH_TIMEOUT(QJsonDocument::fromJson(held.get(QStringLiteral("/_sim/requests")))
                                 .object()
                                 .value(QStringLiteral("requests"))
                                 .toArray()
                                 .size()
            == 1,
        60000);
    // A held answer must not keep the simulator from stopping.
    QVERIFY(held.stop());
    // Waits for a new signal, so it would run out if the reply had finished before the stop.
    // Ending the process closes the connection, and the client has to see that as an error and not
    // as an empty success.
    QVERIFY(finished.wait(60000));
    QVERIFY(reply->error() != QNetworkReply::NoError);
    delete reply;
}

// Runs with QCoreApplication, which is enough for the event loop that networking needs, so the
// test works without a display.
QTEST_GUILESS_MAIN(tst_FiscalSim)
#include "tst_fiscalsim.moc"
