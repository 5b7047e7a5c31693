// The client against the fiscal-server simulator, a real server process on a loopback port.

#include <QJsonDocument>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include "clientsignallog.h"
#include "errorwording.h"
#include "httpsaccessmanager.h"
#include "literals.h"
#include "simrequest.h"
#include "simulatorprocess.h"

namespace {

// The second register the simulator plays.
const QString OtherSerial = QStringLiteral("0491000000010204");

// Every typed outcome of a client, in the order it came.
struct OutcomeLog {
    QList<FsOutcome> results;
    QList<FsError> errors;

    explicit OutcomeLog(HttpsAccessManager& client)
    {
        QObject::connect(&client, &HttpsAccessManager::resultReady, &client,
            [this](const FsOutcome& outcome) { results << outcome; });
        QObject::connect(&client, &HttpsAccessManager::errorOccurred, &client,
            [this](const FsError& error) { errors << error; });
    }
    int size() const { return results.size() + errors.size(); }
};

// The fiscal property with the tag among a document's "fiscprops".
QVariantMap fiscalProperty(const QVariantMap& doc, int tag)
{
    for (const QVariant& prop : doc.value("data"_s).toMap().value("fiscprops"_s).toList())
        if (prop.toMap().value("tag"_s).toInt() == tag)
            return prop.toMap();
    return {};
}

} // namespace

class tst_HttpsClientSim : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void status_data();
    void status();
    void sessionCookie();
    void documents_data();
    void documents();
    void returnReceipt();
    void wrongPassword();
    void faults_data();
    void faults();
    void requestsInFlightEndWithTheirOwnOutcome();
    void cancelledRequestsEndWithTheirOwnOutcome();
    void mayHaveGoneThrough_data();
    void mayHaveGoneThrough();
    void sendReadsAsTheOperationSays_data();
    void sendReadsAsTheOperationSays();

private:
    FsRequest request(const QString& path = "/cashboxstatus.json"_s) const;
    // A request for |kind| to |serial| as the form would build it.
    FsRequest request(FsOperation::Kind kind, const QString& serial, const QVariantMap& params = {}) const;
    // Sends one request through the slot and waits for its outcome.
    bool run(HttpsAccessManager& client, const char* slot, const FsRequest& req, ClientSignalLog& log);
    QVariantList simRequests();

    SimulatorProcess sim;
};

void tst_HttpsClientSim::initTestCase()
{
    // The slow fault holds its answer for as long as the tests run: what ends the request is the
    // client's own timeout, however busy the machine.
    QVERIFY(sim.start({ "--slow-ms"_s, "600000"_s }));
}

void tst_HttpsClientSim::init()
{
    QVERIFY(!sim.get("/_sim/reset"_s).isEmpty());
}

FsRequest tst_HttpsClientSim::request(const QString& path) const
{
    return simRequest(sim, path, "HTTP"_s);
}

FsRequest tst_HttpsClientSim::request(
    FsOperation::Kind kind, const QString& serial, const QVariantMap& params) const
{
    FsRequest req = request();
    FsOperation::of(kind).applyTo(req);
    req.setSerial(serial);
    req.setParams(params);
    return req;
}

bool tst_HttpsClientSim::run(
    HttpsAccessManager& client, const char* slot, const FsRequest& req, ClientSignalLog& log)
{
    log.clear();
    if (!QMetaObject::invokeMethod(&client, slot, Q_ARG(FsRequest, req)))
        return false;
    // Only a guard against a hang: the client's own timeout ends every request well before.
    return QTest::qWaitFor([&log] { return log.done(); }, 120000);
}

QVariantList tst_HttpsClientSim::simRequests()
{
    return QJsonDocument::fromJson(sim.get("/_sim/requests"_s))
        .toVariant()
        .toMap()
        .value("requests"_s)
        .toList();
}

void tst_HttpsClientSim::status_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("regNumber");
    QTest::addColumn<QString>("inn");
    QTest::addColumn<QString>("client");
    QTest::addColumn<QStringList>("signalNames");
    QTest::addColumn<QVariant>("result");

    const QStringList loaded { "statusLoaded"_s, "success"_s };
    const QStringList failed { "error"_s };
    QTest::addRow("serial") << sim.serial() << QString() << QString() << sim.client() << loaded << QVariant();
    QTest::addRow("serial with blanks, others wrong") << QStringLiteral("  %1 ").arg(sim.serial()) << "1"_s
                                                      << "2"_s << sim.client() << loaded << QVariant();
    QTest::addRow("regnum and inn") << QString() << sim.regNumber() << sim.inn() << sim.client() << loaded
                                    << QVariant();
    QTest::addRow("regnum only") << QString() << sim.regNumber() << QString() << sim.client() << loaded
                                 << QVariant();
    QTest::addRow("no client id") << sim.serial() << QString() << QString() << QString() << loaded
                                  << QVariant();
    QTest::addRow("unknown serial") << "000"_s << QString() << QString() << sim.client() << failed
                                    << QVariant(uint(0x7F000004));
    QTest::addRow("blank serial") << "  "_s << sim.regNumber() << QString() << sim.client() << failed
                                  << QVariant(uint(0x7F000004));
    QTest::addRow("unknown client") << sim.serial() << QString() << QString() << "nobody"_s << failed
                                    << QVariant(uint(0x7F000003));
}

void tst_HttpsClientSim::status()
{
    QFETCH(QString, serial);
    QFETCH(QString, regNumber);
    QFETCH(QString, inn);
    QFETCH(QString, client);
    QFETCH(QStringList, signalNames);
    QFETCH(QVariant, result);

    FsRequest req = request();
    req.setSerial(serial);
    req.setRegNumber(regNumber);
    req.setInn(inn);
    FsAuth auth = req.auth();
    auth.setClient(client);
    req.setAuth(auth);

    HttpsAccessManager http;
    ClientSignalLog log(http);
    QVERIFY(run(http, "getStatus", req, log));
    QCOMPARE(log.names, signalNames);
    if (result.isValid()) {
        QCOMPARE(log.payload().value("result"_s), result);
        QVERIFY(!log.payload().value("resultDescription"_s).toString().isEmpty());
    } else {
        const QVariantMap status = log.payload().value("cashboxStatus"_s).toMap();
        QVERIFY(status.contains("fsStatus"_s));
    }

    // What the server saw: credentials only in the header, gzip asked for.
    const QVariantMap seen = simRequests().constLast().toMap();
    const QVariantMap headers = seen.value("headers"_s).toMap();
    QCOMPARE(headers.value("Accept-Encoding"_s).toString(), "gzip"_s);
    QVERIFY(headers.value("Authorization"_s).toString().startsWith("Basic "_s));
    QVERIFY(!seen.value("target"_s).toString().contains(sim.password()));
}

void tst_HttpsClientSim::sessionCookie()
{
    HttpsAccessManager http;
    ClientSignalLog log(http);
    QVERIFY(run(http, "getStatus", request(), log));
    QVERIFY(run(http, "getStatus", request(), log));
    FsRequest wrong = request();
    FsAuth auth = wrong.auth();
    auth.setPassword(sim.password() + "x"_s);
    wrong.setAuth(auth);
    QVERIFY(run(http, "getStatus", wrong, log));
    QCOMPARE(log.names, QStringList { "error"_s });
    QVERIFY(run(http, "getStatus", request(), log));
    QCOMPARE(log.names, (QStringList { "statusLoaded"_s, "success"_s }));

    const QVariantList seen = simRequests();
    QCOMPARE(seen.size(), 4);
    auto cookie = [&seen](int i) {
        return seen.at(i).toMap().value("headers"_s).toMap().value("Cookie"_s).toString();
    };
    // The session the server set on the first answer comes back; after a failure it is gone.
    QCOMPARE(cookie(0), QString());
    QVERIFY(!cookie(1).isEmpty());
    QCOMPARE(cookie(2), cookie(1));
    QCOMPARE(cookie(3), QString());
}

void tst_HttpsClientSim::documents_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<QStringList>("signalNames");
    QTest::addColumn<QString>("description");

    QTest::addRow("sales receipt") << QByteArray("getReceiptForReturn") << "/fiscaldoc.json"_s
                                   << QVariantMap { { "number"_s, 4 } }
                                   << QStringList { "receiptLoaded"_s, "success"_s } << QString();
    QTest::addRow("unknown number") << QByteArray("getReceiptForReturn") << "/fiscaldoc.json"_s
                                    << QVariantMap { { "number"_s, 999 } }
                                    << QStringList { "error"_s, "success"_s }
                                    << "[8] : Документ № 999 не найден в ФН"_s;
    QTest::addRow("open shift") << QByteArray("docGetRequest") << "/cycleopen.json"_s << QVariantMap()
                                << QStringList { "docLoaded"_s, "success"_s } << QString();
    QTest::addRow("settlement report") << QByteArray("docGetRequest") << "/calcreport.json"_s << QVariantMap()
                                       << QStringList { "docLoaded"_s, "success"_s } << QString();
}

void tst_HttpsClientSim::documents()
{
    QFETCH(QByteArray, slot);
    QFETCH(QString, path);
    QFETCH(QVariantMap, params);
    QFETCH(QStringList, signalNames);
    QFETCH(QString, description);

    FsRequest req = request(path);
    req.setParams(params);
    HttpsAccessManager http;
    ClientSignalLog log(http);
    QVERIFY(run(http, slot.constData(), req, log));
    QCOMPARE(log.names, signalNames);
    const QVariantMap doc = log.payload();
    if (!description.isEmpty()) {
        QCOMPARE(doc.value("resultDescription"_s).toString(), description);
        return;
    }
    QCOMPARE(doc.value("result"_s).toInt(), 0);
    QVERIFY(!doc.value("data"_s).toMap().value("fiscprops"_s).toList().isEmpty());
    if (params.contains("number"_s))
        QCOMPARE(doc.value("data"_s).toMap().value("docNumber"_s).toInt(), params.value("number"_s).toInt());
}

void tst_HttpsClientSim::returnReceipt()
{
    HttpsAccessManager http;
    ClientSignalLog log(http);

    // Opening a shift twice: the second is the server's own document error, and the
    // connection stays as it was.
    QVERIFY(run(http, "docGetRequest", request("/cycleopen.json"_s), log));
    QCOMPARE(log.names, (QStringList { "docLoaded"_s, "success"_s }));
    QPointer<QNetworkAccessManager> manager = http.accessManager();
    QVERIFY(run(http, "docGetRequest", request("/cycleopen.json"_s), log));
    QCOMPARE(log.names, (QStringList { "error"_s, "success"_s }));
    QVERIFY(log.payload().value("resultDescription"_s).toString().startsWith(QLatin1Char('[')));
    QCOMPARE(http.accessManager(), manager.data());

    FsRequest fetch = request("/fiscaldoc.json"_s);
    fetch.setParams({ { "number"_s, 4 } });
    QVERIFY(run(http, "getReceiptForReturn", fetch, log));
    const QVariantMap receipt = log.payload();
    QCOMPARE(fiscalProperty(receipt, 1054).value("value"_s).toInt(), 1);

    QVariantMap data { { "type"_s, 2 }, { "moneyType"_s, 1 }, { "sum"_s, 0 },
        { "fiscprops"_s, receipt.value("data"_s).toMap().value("fiscprops"_s) } };
    FsRequest post = request("/fiscalcheck.json"_s);
    post.setMethod(1);
    post.setParams(
        { { "document"_s, QVariantMap { { "data"_s, data }, { "sessionId"_s, "session-42"_s } } } });
    QVERIFY(run(http, "makeReturn", post, log));
    QCOMPARE(log.names, (QStringList { "receiptLoaded"_s, "success"_s }));
    QCOMPARE(log.payload().value("result"_s).toInt(), 0);
    QCOMPARE(fiscalProperty(log.payload(), 1054).value("value"_s).toInt(), 2);

    const QVariantMap returns = QJsonDocument::fromJson(sim.get("/_sim/returns"_s)).toVariant().toMap();
    QCOMPARE(returns.value("count"_s).toInt(), 1);
    QCOMPARE(
        returns.value("returns"_s).toList().first().toMap().value("sessionId"_s).toString(), "session-42"_s);
    const QVariantMap seen = simRequests().constLast().toMap();
    QCOMPARE(seen.value("method"_s).toString(), "POST"_s);
    QCOMPARE(seen.value("headers"_s).toMap().value("Content-Length"_s).toString(),
        QString::number(seen.value("body"_s).toString().toUtf8().size()));
}

void tst_HttpsClientSim::wrongPassword()
{
    FsRequest req = request();
    FsAuth auth = req.auth();
    auth.setPassword("not-"_s + sim.password());
    req.setAuth(auth);

    HttpsAccessManager http;
    ClientSignalLog log(http);
    QPointer<QNetworkAccessManager> manager = http.accessManager();
    QVERIFY(run(http, "getStatus", req, log));
    QCOMPARE(log.names, QStringList { "error"_s });
    QCOMPARE(log.payload().value("result"_s).toInt(), int(QNetworkReply::AuthenticationRequiredError));
    QTRY_VERIFY_WITH_TIMEOUT(manager.isNull(), 60000);
    QCOMPARE(log.names, QStringList { "error"_s });
}

void tst_HttpsClientSim::faults_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("signalNames");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("description"); // empty: whatever the network layer says

    const QStringList failed { "error"_s };
    QTest::addRow("http500") << "http500"_s << failed << int(QNetworkReply::InternalServerError) << QString();
    QTest::addRow("badjson") << "badjson"_s << failed << int(JsonParseError) << QString();
    QTest::addRow("array")
        << "array"_s << failed << int(ResultTypeError)
        << "Сервер прислал ответ не того вида: QVariantList вместо QVariantMap. Сообщите администратору сервера."_s;
    QTest::addRow("badencoding")
        << "badencoding"_s << failed << int(GzipDecodeError)
        << "Ответ сервера повреждён: сжатые данные не читаются. Повторите запрос; если ошибка повторится, сообщите администратору сервера."_s;
    QTest::addRow("truncated") << "truncated"_s << failed << int(QNetworkReply::RemoteHostClosedError)
                               << QString();
    QTest::addRow("drop") << "drop"_s << failed << int(QNetworkReply::RemoteHostClosedError) << QString();
    QTest::addRow("slow") << "slow"_s << failed << int(QNetworkReply::OperationCanceledError)
                          << "Сервер не ответил за 0,5 с. Проверьте связь с сервером и повторите запрос."_s;
    QTest::addRow("nostatus") << "nostatus"_s << QStringList { "error"_s, "success"_s } << 0 << QString();
}

void tst_HttpsClientSim::faults()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, signalNames);
    QFETCH(int, result);
    QFETCH(QString, description);

    QVERIFY(sim.setFault(mode));
    HttpsAccessManager http;
    // Only the row about the timeout has one short enough to matter; the others would end with
    // it, not with their fault, when a busy machine takes longer than that to answer.
    if (mode == "slow"_s)
        http.setTransferTimeout(500);
    ClientSignalLog log(http);
    QVERIFY(run(http, "getStatus", request(), log));
    QCOMPARE(log.names, signalNames);
    if (signalNames.contains("success"_s)) {
        // The reply passed every check; only the result slot found it lacking.
        QVERIFY(!log.payload().contains("cashboxStatus"_s));
        QVERIFY(!log.payload().isEmpty());
        return;
    }
    const int got = log.payload().value("result"_s).toInt();
    // A connection that closes inside the body is reported by the network layer, or, when it
    // ends the reply without an error, by the length check: either way the user gets an error.
    if (result == int(QNetworkReply::RemoteHostClosedError) && got == int(TruncatedBodyError))
        QVERIFY(log.payload()
                    .value("resultDescription"_s)
                    .toString()
                    .startsWith("Ответ сервера пришёл не полностью"_s));
    else
        QCOMPARE(got, result);
    if (!description.isEmpty())
        QCOMPARE(log.payload().value("resultDescription"_s).toString(), description);
    else
        QVERIFY(!log.payload().value("resultDescription"_s).toString().isEmpty());
}

void tst_HttpsClientSim::requestsInFlightEndWithTheirOwnOutcome()
{
    HttpsAccessManager client;
    OutcomeLog log(client);
    ClientSignalLog written(client);

    // A port nobody listens on: the network layer fails that one.
    quint16 deadPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        deadPort = probe.serverPort();
    }
    const FsRequest status = request(FsOperation::Status, sim.serial());
    const FsRequest receipt = request(FsOperation::GetDocument, OtherSerial, { { "number"_s, 4 } });
    const FsRequest missing = request(FsOperation::GetDocument, sim.serial(), { { "number"_s, 999 } });
    FsRequest refused = request(FsOperation::OpenShift, OtherSerial);
    refused.setPort(deadPort);

    // All four go out before any reply can come back.
    client.getStatus(status);
    client.getReceiptForReturn(receipt);
    client.getReceiptForReturn(missing);
    client.docGetRequest(refused);
    QCOMPARE(client.pendingCount(), 4);
    QCOMPARE(client.pendingRequests().size(), 4);
    for (const FsRequest& req : { status, receipt, missing, refused })
        QVERIFY(client.pendingRequests().contains(req));
    QTRY_COMPARE_WITH_TIMEOUT(client.pendingCount(), 0, 30000);

    // One typed outcome per request, each with the request as it was sent; the written signals
    // told the same story.
    QCOMPARE(log.size(), 4);
    QCOMPARE(written.names.count("error"_s), 2);
    QCOMPARE(written.names.count("receiptLoaded"_s) + written.names.count("statusLoaded"_s), 2);
    QCOMPARE(log.results.size(), 2);
    for (const FsOutcome& outcome : qAsConst(log.results)) {
        if (outcome.operation() == FsOperation::Status) {
            QCOMPARE(outcome.request(), status);
            QVERIFY(outcome.result().contains("cashboxStatus"_s));
        } else {
            QCOMPARE(outcome.request(), receipt);
            QCOMPARE(
                fiscalProperty(outcome.result(), 1013).value("value"_s).toString().trimmed(), OtherSerial);
        }
    }
    QCOMPARE(log.errors.size(), 2);
    for (const FsError& error : qAsConst(log.errors)) {
        if (error.operation() == FsOperation::OpenShift) {
            QCOMPARE(error.request(), refused);
            QCOMPARE(error.code(), qlonglong(QNetworkReply::ConnectionRefusedError));
            // Worded with its own server, not with the one the other requests went to.
            const QString text = ErrorWording::of(error).text;
            QVERIFY2(text.contains(":%1."_s.arg(deadPort)), qPrintable(text));
        } else {
            QCOMPARE(error.request(), missing);
            QCOMPARE(error.record().value("resultDescription"_s).toString(),
                "[8] : Документ № 999 не найден в ФН"_s);
        }
    }
}

void tst_HttpsClientSim::cancelledRequestsEndWithTheirOwnOutcome()
{
    HttpsAccessManager client;
    OutcomeLog log(client);
    QVERIFY(sim.setFault("slow"_s));
    const FsRequest openShift = request(FsOperation::OpenShift, sim.serial());
    const FsRequest status = request(FsOperation::Status, OtherSerial);
    client.docGetRequest(openShift);
    client.getStatus(status);
    // Cancelled once the server holds both, so that neither outcome is known.
    QTRY_COMPARE_WITH_TIMEOUT(simRequests().size(), 2, 15000);
    client.abortAll();
    QTRY_COMPARE(client.pendingCount(), 0);

    QCOMPARE(log.results.size(), 0);
    QCOMPARE(log.errors.size(), 2);
    QList<FsRequest> ended;
    for (const FsError& error : qAsConst(log.errors)) {
        QCOMPARE(error.code(), qlonglong(RequestCanceledError));
        ended << error.request();
        // Only the operation that changes the register may have been done.
        const ErrorWording::Words words = ErrorWording::of(error);
        QCOMPARE(words.text, "Запрос отменён."_s);
        QCOMPARE(words.note.isEmpty(), error.operation() == FsOperation::Status);
    }
    QVERIFY(ended.contains(openShift));
    QVERIFY(ended.contains(status));
}

void tst_HttpsClientSim::mayHaveGoneThrough_data()
{
    QTest::addColumn<FsOperation::Kind>("operation");
    QTest::addColumn<bool>("dies"); // the server dies once it has read the request; else it is not running
    QTest::addColumn<bool>("note"); // the cashier reads that the operation may have been carried out

    // The network layer sends the request again on a new connection, which is refused: the
    // refusal comes after a request the server had.
    QTest::newRow("return, server dies after reading it") << FsOperation::ReturnReceipt << true << true;
    // No byte of the body went out.
    QTest::newRow("return, server not running") << FsOperation::ReturnReceipt << false << false;
    QTest::newRow("open shift, server dies after reading it") << FsOperation::OpenShift << true << true;
    // A plain GET shows no sign of having been written: a refusal may follow a delivered one.
    QTest::newRow("open shift, server not running") << FsOperation::OpenShift << false << true;
}

void tst_HttpsClientSim::mayHaveGoneThrough()
{
    QFETCH(FsOperation::Kind, operation);
    QFETCH(bool, dies);
    QFETCH(bool, note);

    // A server of its own: this one does not live through the row.
    SimulatorProcess doomed;
    QVERIFY(doomed.start());
    FsRequest req = simRequest(doomed, QString(), "HTTP"_s);
    FsOperation::of(operation).applyTo(req);
    if (req.method() != 0)
        req.setParams({ { "document"_s, QVariantMap { { "docNumber"_s, 7 } } } });
    if (dies)
        QVERIFY(doomed.setFault("die"_s));
    else
        QVERIFY(doomed.stop());

    HttpsAccessManager client;
    OutcomeLog outcomes(client);
    QVERIFY(QMetaObject::invokeMethod(&client,
        operation == FsOperation::ReturnReceipt ? "makeReturn" : "docGetRequest", Q_ARG(FsRequest, req)));
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 1, 60000);
    QCOMPARE(outcomes.errors.size(), 1);
    const FsError error = outcomes.errors.first();
    if (!dies)
        QCOMPARE(error.code(), qlonglong(QNetworkReply::ConnectionRefusedError));
    QVERIFY(!doomed.isRunning());
    const ErrorWording::Words words = ErrorWording::of(error);
    QVERIFY2(
        words.note.isEmpty() != note, qPrintable(QString::number(error.code()) + ": "_s + words.joined()));
}

QTEST_GUILESS_MAIN(tst_HttpsClientSim)
#include "tst_httpsclientsim.moc"

void tst_HttpsClientSim::sendReadsAsTheOperationSays_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<QString>("fault");
    // The client's signals in order, finished() among them.
    QTest::addColumn<QStringList>("signalNames");

    const QVariantMap none;
    QTest::addRow("status") << int(FsOperation::Status) << none << QString()
                            << QStringList { "statusLoaded"_s, "finished"_s, "success"_s };
    QTest::addRow("status without its object") << int(FsOperation::Status) << none << "nostatus"_s
                                               << QStringList { "error"_s, "finished"_s, "success"_s };
    QTest::addRow("status, broken reply")
        << int(FsOperation::Status) << none << "badjson"_s << QStringList { "error"_s, "finished"_s };
    QTest::addRow("open shift") << int(FsOperation::OpenShift) << none << QString()
                                << QStringList { "docLoaded"_s, "finished"_s, "success"_s };
    QTest::addRow("settlement report") << int(FsOperation::SettlementReport) << none << QString()
                                       << QStringList { "docLoaded"_s, "finished"_s, "success"_s };
    QTest::addRow("document") << int(FsOperation::GetDocument) << QVariantMap { { "number"_s, 4 } }
                              << QString() << QStringList { "receiptLoaded"_s, "finished"_s, "success"_s };
    QTest::addRow("document not there")
        << int(FsOperation::GetDocument) << QVariantMap { { "number"_s, 999 } } << QString()
        << QStringList { "error"_s, "finished"_s, "success"_s };
}

// One send() for every operation: the reply is read as the operation's row says, the named
// signal tells it as the named slot would, and finished() carries the same outcome once.
void tst_HttpsClientSim::sendReadsAsTheOperationSays()
{
    QFETCH(int, kind);
    QFETCH(QVariantMap, params);
    QFETCH(QString, fault);
    QFETCH(QStringList, signalNames);

    if (!fault.isEmpty())
        QVERIFY(sim.setFault(fault));
    HttpsAccessManager client;
    ClientSignalLog log(client);
    QList<FsOutcome> outcomes;
    QStringList order;
    connect(&client, &HttpsAccessManager::error, &client, [&order] { order << "error"_s; });
    connect(&client, &HttpsAccessManager::statusLoaded, &client, [&order] { order << "statusLoaded"_s; });
    connect(&client, &HttpsAccessManager::docLoaded, &client, [&order] { order << "docLoaded"_s; });
    connect(&client, &HttpsAccessManager::receiptLoaded, &client, [&order] { order << "receiptLoaded"_s; });
    connect(&client, qOverload<FsOutcome>(&HttpsAccessManager::finished), &client,
        [&order, &outcomes](const FsOutcome& outcome) {
            order << "finished"_s;
            outcomes << outcome;
        });
    connect(&client, &HttpsAccessManager::success, &client, [&order] { order << "success"_s; });

    const FsRequest req = request(FsOperation::Kind(kind), sim.serial(), params);
    client.send(req);
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 1, 120000);
    // Whatever else is queued lands before the count is read again.
    QTRY_COMPARE(client.pendingCount(), 0);
    QCOMPARE(order, signalNames);
    QCOMPARE(outcomes.size(), 1);

    const FsOutcome outcome = outcomes.first();
    QCOMPARE(outcome.request(), req);
    QCOMPARE(outcome.failed(), signalNames.first() == "error"_s);
    QCOMPARE(outcome.answered(), signalNames.contains("success"_s));
    // The named signal's map is the outcome's own: the reply for a result, the record for a failure.
    QCOMPARE(outcome.failed() ? outcome.error().record() : outcome.result(), log.payload());
    if (outcome.failed())
        QCOMPARE(outcome.error().request(), req);
    else if (kind == int(FsOperation::Status))
        QVERIFY(outcome.result().value("cashboxStatus"_s).type() == QVariant::Map);
    else
        QVERIFY(!outcome.result().value("data"_s).toMap().value("fiscprops"_s).toList().isEmpty());
}
