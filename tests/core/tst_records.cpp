/*
 * Checks that request and credential records behave as plain values: default contents, independent
 * copies, equality by member, conversion to and from a map, and delivery through a queued signal.
 * fullRequest() supplies a filled record that the copy, equality and signal tests start from,
 * while the toString() overloads turn a mismatch into readable text. Data functions fill rows that
 * the test function of the same name then fetches. The queued-signal test has to run first,
 * because it looks the request type up by name before other code in the program's run has
 * registered it.
 */
#include "fsauth.h"
#include "makeauth.h"
#include "fsrequest.h"

#include <QMetaType>
#include <QObject>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Readable failure output for QCOMPARE on requests.
QString describe(const FsRequest& r)
{
    QStringList params;
    // params() returns by value, so the map is held here; cbegin() and cend() called on two
    // separate copies would not belong together.
    const QVariantMap map = r.params();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        params << QStringLiteral("%1=%2(%3)")
                      .arg(it.key(), it.value().toString(), QString::fromLatin1(it.value().typeName()));
    // The arguments fill the lowest markers still open, so the order of the calls must follow the
    // numbering: host takes %1, port %2, the next call %3 to %9, then path %10. For fullRequest()
    // the params part reads brief=0(QString),number=42(int), in key order and with the types,
    // since 42 and "42" would otherwise look alike.
    return QStringLiteral(
        "{%1:%2 %3 [%4|%5|%6] serial=%7 reg=%8 inn=%9 path=%10 method=%11 params={%12} %13}")
        .arg(r.host())
        .arg(r.port())
        .arg(r.scheme(), r.auth().cashier(), r.auth().password(), r.auth().client(), r.serial(),
            r.regNumber(), r.inn())
        .arg(r.path())
        .arg(r.method())
        .arg(params.join(QLatin1Char(',')))
        .arg(QString::fromLatin1(QMetaEnum::fromType<FsOperation::Kind>().valueToKey(r.operation())));
}

// A request with every member set to something other than its default.
FsRequest fullRequest()
{
    FsRequest r;
    r.setHost(QStringLiteral("fs.example.test"));
    r.setPort(8180);
    r.setScheme(QStringLiteral("HTTP"));
    r.setAuth(makeAuth(QStringLiteral("+79990001122"), QStringLiteral("secret"), QStringLiteral("client-7")));
    r.setSerial(QStringLiteral("0001234567"));
    r.setRegNumber(QStringLiteral("0000000001012345"));
    r.setInn(QStringLiteral("7700000000"));
    r.setPath(QStringLiteral("/fiscaldoc.json"));
    r.setMethod(0);
    // One value is an int and the other a string, so copies and comparisons meet both kinds of
    // variant.
    r.setParams({ { QStringLiteral("number"), 42 }, { QStringLiteral("brief"), QStringLiteral("0") } });
    r.setOperation(FsOperation::GetDocument);
    return r;
}

} // namespace

// QCOMPARE finds this overload through the argument's namespace, so it has to stay in the global
// one beside FsRequest. QtTest releases the result with delete[], which matches qstrdup(); the
// temporary UTF-8 buffer lives just long enough to be copied.
char* toString(const FsRequest& r)
{
    return qstrdup(describe(r).toUtf8().constData());
}

char* toString(const FsAuth& a)
{
    return qstrdup(
        QStringLiteral("[%1|%2|%3]").arg(a.cashier(), a.password(), a.client()).toUtf8().constData());
}

// Emits a request by value; the test connects it across the event queue.
class RequestSender : public QObject {
    Q_OBJECT
signals:
    // The type is spelled here as in the SIGNAL() and SLOT() strings, because a string-based
    // connection matches signatures by text at run time.
    void sent(FsRequest req);
};

class RequestReceiver : public QObject {
    Q_OBJECT
public:
    // Filled by take() when the event loop delivers the call, so its size tells whether delivery
    // has happened yet.
    QList<FsRequest> received;
public slots:
    void take(FsRequest req) { received.append(req); }
};

// QtTest runs the private slots in the order declared here, not in the order they are defined
// below. A slot ending in _data is called before its namesake, which then runs once per row.
class tst_Records : public QObject {
    Q_OBJECT

private slots:
    // First: no other test function may register the type before it looks.
    void requestThroughQueuedSignal();
    void requestDefaults();
    void requestCopiesAreIndependent();
    void requestEquality_data();
    void requestEquality();
    void authFromMap_data();
    void authFromMap();
    void authToMap_data();
    void authToMap();
    void authEqualityAndSwap();
};

void tst_Records::requestDefaults()
{
    const FsRequest r;
    QCOMPARE(r.host(), QString());
    // QCOMPARE is strict about types, hence the cast of the literal to the port's type.
    QCOMPARE(r.port(), quint16(0));
    QCOMPARE(r.scheme(), QString());
    QCOMPARE(r.auth(), FsAuth());
    QVERIFY(!r.auth().isValid());
    QCOMPARE(r.serial(), QString());
    QCOMPARE(r.regNumber(), QString());
    QCOMPARE(r.inn(), QString());
    QCOMPARE(r.path(), QString());
    QCOMPARE(r.method(), 0);
    QVERIFY(r.params().isEmpty());
    QCOMPARE(r.operation(), FsOperation::Unspecified);
    QCOMPARE(r, FsRequest());
}

void tst_Records::requestCopiesAreIndependent()
{
    const FsRequest original = fullRequest();

    FsRequest copy(original);
    QCOMPARE(copy, original);
    copy.setHost(QStringLiteral("other"));
    // Changing the params takes three steps: fetch a copy, alter it, set it back. insert()
    // replaces the value under an existing key, so "number" goes from 42 to 7 and the map keeps
    // two entries.
    QVariantMap params = copy.params();
    params.insert(QStringLiteral("number"), 7);
    copy.setParams(params);
    FsAuth auth = copy.auth();
    auth.setPassword(QStringLiteral("changed"));
    copy.setAuth(auth);
    QCOMPARE(original.host(), QStringLiteral("fs.example.test"));
    QCOMPARE(original.params().value(QStringLiteral("number")).toInt(), 42);
    QCOMPARE(original.auth().password(), QStringLiteral("secret"));

    // Getters hand out copies: changing one leaves the record alone.
    original.params().clear();
    QCOMPARE(original.params().size(), 2);

    FsRequest assigned;
    assigned = original;
    QCOMPARE(assigned, original);

    // After the move the content of assigned is unspecified as far as this test goes, so the
    // comparison is made on moved alone.
    FsRequest moved(std::move(assigned));
    QCOMPARE(moved, original);

    FsRequest empty;
    // The swap is checked from both sides: the default record receives the full content and moved
    // is left equal to a new request.
    empty.swap(moved);
    QCOMPARE(empty, original);
    QCOMPARE(moved, FsRequest());
}

void tst_Records::requestEquality_data()
{
    // Adding a column of this type registers it with the meta-type system, which is why the lookup
    // by name has to run before this function.
    QTest::addColumn<FsRequest>("a");
    QTest::addColumn<FsRequest>("b");
    QTest::addColumn<bool>("equal");

    // From the host row on, r is reset to base before a single setter is called, so a failing row
    // names the member that the comparison missed. Dropping a reset would let an earlier
    // difference hide a later one.
    const FsRequest base = fullRequest();
    QTest::newRow("same members") << base << fullRequest() << true;
    QTest::newRow("both default") << FsRequest() << FsRequest() << true;

    // The map keeps its keys sorted, so the order of insertion does not matter.
    FsRequest ab = base, ba = base;
    QVariantMap forward, backward;
    forward.insert(QStringLiteral("a"), 1);
    forward.insert(QStringLiteral("b"), QStringLiteral("two"));
    backward.insert(QStringLiteral("b"), QStringLiteral("two"));
    backward.insert(QStringLiteral("a"), 1);
    ab.setParams(forward);
    ba.setParams(backward);
    QTest::newRow("params inserted in another order") << ab << ba << true;

    FsRequest r;
    r = base;
    // The trailing blank must count: values are compared as given, without trimming.
    r.setHost(QStringLiteral("fs.example.test "));
    QTest::newRow("host differs by a blank") << base << r << false;
    r = base;
    r.setPort(8181);
    QTest::newRow("port") << base << r << false;
    r = base;
    r.setScheme(QStringLiteral("http"));
    QTest::newRow("scheme case") << base << r << false;
    r = base;
    r.setAuth(makeAuth(QStringLiteral("+79990001122"), QStringLiteral("secret"), QStringLiteral("client-8")));
    QTest::newRow("auth client") << base << r << false;
    r = base;
    r.setAuth(makeAuth(QStringLiteral("+79990001122"), QStringLiteral("Secret"), QStringLiteral("client-7")));
    QTest::newRow("auth password") << base << r << false;
    r = base;
    r.setAuth(makeAuth(QStringLiteral("+79990001123"), QStringLiteral("secret"), QStringLiteral("client-7")));
    QTest::newRow("auth cashier") << base << r << false;
    r = base;
    r.setSerial(QString());
    QTest::newRow("serial") << base << r << false;
    r = base;
    r.setRegNumber(QStringLiteral("1"));
    QTest::newRow("regNumber") << base << r << false;
    r = base;
    r.setInn(QStringLiteral("7700000001"));
    QTest::newRow("inn") << base << r << false;
    r = base;
    r.setPath(QStringLiteral("/fiscalcheck.json"));
    QTest::newRow("path") << base << r << false;
    r = base;
    r.setMethod(1);
    QTest::newRow("method") << base << r << false;
    r = base;
    r.setParams({ { QStringLiteral("number"), 43 }, { QStringLiteral("brief"), QStringLiteral("0") } });
    QTest::newRow("param value") << base << r << false;
    // The same wire request for another operation is another request: its outcome is told
    // differently.
    r = base;
    r.setOperation(FsOperation::Status);
    QTest::newRow("operation") << base << r << false;
    r = base;
    // The remaining pair equals the one in base, so a comparison that merely looked up b's entries
    // in a would wrongly find the two equal.
    r.setParams({ { QStringLiteral("number"), 42 } });
    QTest::newRow("param missing") << base << r << false;
    r = base;
    r.setParams({ { QStringLiteral("Number"), 42 }, { QStringLiteral("brief"), QStringLiteral("0") } });
    QTest::newRow("param key case") << base << r << false;
    r = base;
    r.setParams({});
    QTest::newRow("no params") << base << r << false;
}

void tst_Records::requestEquality()
{
    QFETCH(FsRequest, a);
    QFETCH(FsRequest, b);
    QFETCH(bool, equal);
    // Both directions are tried because a one-sided comparison of the params could pass in one and
    // fail in the other. The inequality operator must agree with the negated result.
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
    QCOMPARE(a != b, !equal);
}

void tst_Records::authFromMap_data()
{
    QTest::addColumn<QVariantMap>("map");
    QTest::addColumn<QString>("cashier");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("client");
    QTest::addColumn<bool>("valid");

    const QString c = QStringLiteral("cashier"), p = QStringLiteral("password"), k = QStringLiteral("client");
    QTest::newRow("all three") << QVariantMap { { c, QStringLiteral("Иван") },
        { p, QStringLiteral("пароль") }, { k, QStringLiteral("id") } }
                               << QStringLiteral("Иван") << QStringLiteral("пароль") << QStringLiteral("id")
                               << true;
    // A missing key is expected to give an empty string for that member and to make the record
    // invalid, while the members present are still read.
    QTest::newRow("no client") << QVariantMap { { c, QStringLiteral("a") }, { p, QStringLiteral("b") } }
                               << QStringLiteral("a") << QStringLiteral("b") << QString() << false;
    QTest::newRow("no password") << QVariantMap { { c, QStringLiteral("a") }, { k, QStringLiteral("c") } }
                                 << QStringLiteral("a") << QString() << QStringLiteral("c") << false;
    QTest::newRow("empty map") << QVariantMap() << QString() << QString() << QString() << false;
    // 79990001122 does not fit a 32-bit int; the LL suffix selects the variant's 64-bit
    // constructor. Numbers must arrive as their decimal text.
    QTest::newRow("numbers as text") << QVariantMap { { c, 79990001122LL }, { p, 1234 }, { k, 5 } }
                                     << QStringLiteral("79990001122") << QStringLiteral("1234")
                                     << QStringLiteral("5") << true;
    // Keys are case-sensitive: "Cashier" is not "cashier", so the cashier stays empty and the
    // record is invalid although three entries were given.
    QTest::newRow("other keys ignored") << QVariantMap { { QStringLiteral("Cashier"), QStringLiteral("x") },
        { p, QStringLiteral("b") }, { k, QStringLiteral("c") } }
                                        << QString() << QStringLiteral("b") << QStringLiteral("c") << false;
}

void tst_Records::authFromMap()
{
    QFETCH(QVariantMap, map);
    QFETCH(QString, cashier);
    QFETCH(QString, password);
    QFETCH(QString, client);
    QFETCH(bool, valid);

    const FsAuth auth(map);
    QCOMPARE(auth.cashier(), cashier);
    QCOMPARE(auth.password(), password);
    QCOMPARE(auth.client(), client);
    QCOMPARE(auth.isValid(), valid);
}

void tst_Records::authToMap_data()
{
    QTest::addColumn<FsAuth>("auth");
    QTest::newRow("default") << FsAuth();
    // The blanks at the ends and the "#!#" inside the password, the same text that splits the
    // stored list in tst_secretstore.cpp, must pass through the map unchanged.
    QTest::newRow("filled") << makeAuth(
        QStringLiteral(" +7 999 "), QStringLiteral("p#!#w"), QStringLiteral("клиент"));
    QTest::newRow("client only") << makeAuth(QString(), QString(), QStringLiteral("c"));
}

void tst_Records::authToMap()
{
    QFETCH(FsAuth, auth);
    const QVariantMap map = auth.toMap();
    // QVariantMap sorts its keys, so "client" comes before "password". The three keys are expected
    // even for a default record. The outer parentheses keep the macro from splitting the list at
    // its commas.
    QCOMPARE(map.keys(),
        (QStringList { QStringLiteral("cashier"), QStringLiteral("client"), QStringLiteral("password") }));
    // An empty member must still be a string variant, not an invalid one, so the type is checked
    // apart from the text.
    for (const QVariant& v : map)
        QCOMPARE(v.userType(), int(QMetaType::QString));
    QCOMPARE(map.value(QStringLiteral("cashier")).toString(), auth.cashier());
    QCOMPARE(map.value(QStringLiteral("password")).toString(), auth.password());
    QCOMPARE(map.value(QStringLiteral("client")).toString(), auth.client());
    // Closes the round trip: a record rebuilt from its own map must equal the original, including
    // the default and the partly filled one.
    QCOMPARE(FsAuth(map), auth);
}

void tst_Records::authEqualityAndSwap()
{
    const FsAuth a = makeAuth(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"));
    QVERIFY(a.isValid());
    QCOMPARE(a, makeAuth(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")));
    QVERIFY(a != makeAuth(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("C")));
    QVERIFY(a != makeAuth(QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("c")));
    QVERIFY(a != makeAuth(QStringLiteral("A"), QStringLiteral("b"), QStringLiteral("c")));
    // The three members are compared each in its place, not as one joined text.
    QVERIFY(makeAuth(QStringLiteral("ab"), QString(), QStringLiteral("c"))
        != makeAuth(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")));

    FsAuth b;
    FsAuth copy = a;
    // copy is swapped instead of a, which is const and serves as the reference for the result.
    b.swap(copy);
    QCOMPARE(b, a);
    QCOMPARE(copy, FsAuth());
}

void tst_Records::requestThroughQueuedSignal()
{
    // The registration comes with the record itself: nothing in this test has touched the
    // type yet, and queued connections look it up by name.
    const int id = QMetaType::type("FsRequest");
    // The lookup by name must come before qMetaTypeId<FsRequest>(), since that call would register
    // the type itself and make this check pass regardless.
    QVERIFY(id != QMetaType::UnknownType);
    QCOMPARE(id, qMetaTypeId<FsRequest>());

    RequestSender sender;
    RequestReceiver receiver;
    // Both objects live in the same thread, so the queued type has to be asked for explicitly; the
    // default would call take() directly. connect() returns false if a signature does not match or
    // the argument type is not registered.
    QVERIFY(
        connect(&sender, SIGNAL(sent(FsRequest)), &receiver, SLOT(take(FsRequest)), Qt::QueuedConnection));
    QSignalSpy spy(&sender, SIGNAL(sent(FsRequest)));

    FsRequest req = fullRequest();
    // fullRequest() leaves the method at 0, as in a new request; with 1, a method lost on the way
    // would show in the comparison.
    req.setMethod(1);
    // A map nested inside the params checks that the queued copy carries deeper values too.
    req.setParams({ { QStringLiteral("document"),
        QVariantMap { { QStringLiteral("sessionId"), QStringLiteral("s") } } } });
    emit sender.sent(req);
    // Changing the sender's copy after the emission must not reach the queued copy.
    const FsRequest sent = req;
    req.setHost(QStringLiteral("changed"));

    // Still empty, because control has not returned to the event loop since the emission; a direct
    // call would already have filled the list.
    QVERIFY(receiver.received.isEmpty());
    // Runs the event loop until the call is delivered, with 60 seconds as the upper limit, not a
    // fixed wait.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.received.size(), 1, 60000);
    QCOMPARE(receiver.received.first(), sent);
    QCOMPARE(spy.size(), 1);
    // The spy recorded the emission at once, as a list of variants: the first entry is the
    // emission, and its first element the request.
    QCOMPARE(qvariant_cast<FsRequest>(spy.first().first()), sent);
}

// Creates a QCoreApplication, which provides the event loop the queued test needs without a
// display. The moc file is included below because the Q_OBJECT classes are defined in this source
// file.
QTEST_GUILESS_MAIN(tst_Records)
#include "tst_records.moc"
