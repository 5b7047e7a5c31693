/*
 * Runs an HTTP or HTTPS server that answers like a fiscal server with one or more simulated cash
 * registers, and can be told to misbehave in chosen ways. The constructor builds the registers and
 * routes; bind() must come next, then run(), which blocks until stop() is called from elsewhere.
 * handle() sends control paths to handleControl(), records other requests, applies the current
 * fault and takes the proper reply from answer(), which checks credentials and parameters before
 * answerOperation() works on a register. Worker threads share the registers, fault, returns,
 * sessions and request log under stateMutex; wakeMutex guards the stop signal and heldMutex the
 * list of held sockets.
 */
#include "fiscalsimulator.h"

#include <algorithm>
#include "simreturns.h"

#include "simfleet.h"

#include <QFile>

#include <QDateTime>
#include <QJsonObject>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QUrlQuery>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Top-level error codes of the server (HTTP 200 with "result" and "resultDescription").
enum ServerError {
    BadParameter = 2,
    UnknownClient = 3,
    UnknownRegister = 4,
    BadBody = 5,
    BadDocument = 6,
};

// One served path with the single method accepted for it. answer() gives 404 for a path not in the
// table and 405 for a listed path asked with another method.
struct Operation {
    const char* path;
    const char* method;
};

// Paths are compared whole and with case. A path added here also needs a branch in
// answerOperation(), because whatever falls through its branches is treated as a return receipt.
const Operation operations[] = {
    { "/cashboxstatus.json", "GET" },
    { "/cycleopen.json", "GET" },
    { "/cycleclose.json", "GET" },
    { "/calcreport.json", "GET" },
    { "/closefs.json", "GET" },
    { "/fiscaldoc.json", "GET" },
    { "/fiscalcheck.json", "POST" },
};

const char sessionCookie[] = "SIMSESSION";
// Marks, for the request log, an answer that was never sent.
const int droppedStatus = 444;

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// An absent parameter and one given without a value both come back as an empty string; present is
// what tells them apart.
std::string param(const httplib::Request& req, const char* key, bool* present = nullptr)
{
    const bool has = req.has_param(key);
    if (present)
        *present = has;
    return has ? req.get_param_value(key) : std::string();
}

// rfind(prefix, 0) can match only at position 0, so it is a "starts with" test. The ::ffff:127.
// form is how an IPv4 loopback client appears on an IPv6 socket that also takes IPv4.
bool isLoopback(const std::string& addr)
{
    return addr == "127.0.0.1" || addr == "::1" || addr.rfind("127.", 0) == 0
        || addr.rfind("::ffff:127.", 0) == 0;
}

bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    // Length leaks, contents do not.
    if (a.size() != b.size())
        return false;
    // Differences are gathered with OR instead of returning at the first one, so the time taken
    // does not tell how many leading bytes were right. For example 0x41 against 0x43 leaves 0x02
    // in diff, and no later byte can clear it.
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0;
}

// Used for the local end of a connection as well as the peer's. The port is returned in host byte
// order, and -1 stands for an address that is neither IPv4 nor IPv6.
int peerPort(const sockaddr_storage& addr)
{
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    return -1;
}

// The text is twice as long as the number of bytes asked for: 16 bytes give 32 hex digits, which
// need no escaping in a cookie.
QString randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(raw.toHex());
}

} // namespace

// Prepares everything but opens no port; that is left to bind(). The identities have to be
// complete before resetState(), which makes one register from each of them.
FiscalSimulator::FiscalSimulator(const Options& opts)
    : options(opts)
{
    SimRegister::Identity a;
    a.serial = QStringLiteral("0491000000010203");
    a.regNumber = QStringLiteral("0000000001024815");
    a.inn = QStringLiteral("7700000000");
    a.fsNumber = QStringLiteral("9999078900004321");
    a.userName = QStringLiteral("ООО \"Ромашка\"");
    a.address = QStringLiteral("г. Москва, ул. Учебная, д. 1");
    a.place = QStringLiteral("Магазин \"Ромашка\", касса 1");
    a.cashierName = QStringLiteral("Старший кассир Петрова Е. В.");
    a.cashierInn = QStringLiteral("770000000012");
    a.taxes = 1;
    a.agentFlags = 0;
    a.initialCash = 1234567;
    identities.push_back(a);

    SimRegister::Identity b;
    b.serial = QStringLiteral("0491000000010204");
    b.regNumber = QStringLiteral("0000000002036927");
    b.inn = QStringLiteral("500000000000");
    b.fsNumber = QStringLiteral("9999078900005678");
    b.userName = QStringLiteral("ИП Васильев И. И.");
    b.address = QStringLiteral("Московская обл., г. Учебный, пр. Тренировочный, д. 7");
    b.place = QStringLiteral("Киоск \"Пресса\"");
    b.cashierName = QStringLiteral("Васильев И. И.");
    b.cashierInn = QStringLiteral("500000000000");
    b.taxes = 34;
    b.agentFlags = 68;
    b.initialCash = 250000;
    identities.push_back(b);
    // A fleet replaces both built-in registers instead of joining them.
    if (options.registers > 0)
        identities = SimFleet::identities(options.registers, a);

    resetState();

    // HTTPS needs both the certificate and the key; with either one missing the server speaks
    // plain HTTP.
    if (!options.tlsCert.isEmpty() && !options.tlsKey.isEmpty()) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
        // The encoded names are temporaries that live until the end of this statement, long enough
        // for the constructor that reads the files.
        server = std::make_unique<httplib::SSLServer>(
            QFile::encodeName(options.tlsCert).constData(), QFile::encodeName(options.tlsKey).constData());
#else
        // Built without OpenSSL (the Windows build): no HTTPS to offer.
        tlsUnsupported = true;
        // The setup below needs a server object in any case; tlsUnsupported records that HTTPS was
        // asked for and not given.
        server = std::make_unique<httplib::Server>();
#endif
    } else {
        server = std::make_unique<httplib::Server>();
    }
    // The library owns the pool returned here. A worker stays with its connection while that is
    // kept alive, and with a request while it is held, so sixteen is also the number of
    // connections served at once.
    server->new_task_queue = [] { return new httplib::ThreadPool(16); };
    // The library's default also sets SO_REUSEPORT, which would let a second simulator share a port
    // that is in use instead of failing to start.
    // On Windows SO_REUSEADDR would even let it take a port another program listens on; there
    // the port is claimed for this socket alone.
    server->set_socket_options([](socket_t sock) {
        const int yes = 1;
#ifdef _WIN32
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
        // Allows a restart on the same port while connections of the previous run are still in
        // TIME_WAIT.
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    });
    // An answer goes out as headers and body in two writes; with Nagle on, the second waits for
    // the client's delayed ACK (about 40 ms) on every request of a kept-alive connection.
    server->set_tcp_nodelay(true);
    // In seconds, like the two timeouts below. An idle kept-alive connection occupies a worker for
    // up to this long.
    server->set_keep_alive_timeout(5);
    server->set_read_timeout(10);
    server->set_write_timeout(10);
    // 4 MiB, or 4194304 bytes; the library itself answers a longer body with 413 and the handler
    // does not run.
    server->set_payload_max_length(4 * 1024 * 1024);
    // One handler for every path and method: the checks of path and method are the server's own,
    // and a regular handler (unlike a pre-routing one) gets the request body.
    const httplib::Server::Handler handler
        = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    // The library hands HEAD requests to the GET handlers too, so they reach answer() and get its
    // 405 on a known path.
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Patch(".*", handler);
    server->Delete(".*", handler);
    server->Options(".*", handler);
    server->set_logger([](const httplib::Request& req, const httplib::Response& res) {
        if (res.status == droppedStatus)
            std::fprintf(stderr, "sim: %s %s -> dropped\n", req.method.c_str(), req.target.c_str());
        else
            std::fprintf(stderr, "sim: %s %s -> %d\n", req.method.c_str(), req.target.c_str(), res.status);
    });
}

// The names that /_sim/fault accepts and lists in its error text. A new name has no effect until
// handle() or answerOperation() tests for it; returnreplay is the one tested in answerOperation(),
// the other faults act in handle().
const QStringList& FiscalSimulator::faultModes()
{
    static const QStringList modes { QStringLiteral("none"), QStringLiteral("http500"),
        QStringLiteral("badjson"), QStringLiteral("array"), QStringLiteral("truncated"),
        QStringLiteral("badencoding"), QStringLiteral("slow"), QStringLiteral("drop"),
        QStringLiteral("nostatus"), QStringLiteral("nodocument"), QStringLiteral("die"),
        QStringLiteral("returnlost"), QStringLiteral("returnreplay") };
    return modes;
}

// Reads identities and not registers, so it needs no lock: the list is filled in the constructor
// and no method here changes it afterwards.
const SimRegister::Identity& FiscalSimulator::firstRegister() const
{
    return identities.front();
}

// Also called by /_sim/reset while other requests are being answered. The old registers are
// destroyed here, so a pointer from selectRegister() must not be used once stateMutex has been
// released. The mutex is taken inside, so the caller must not hold it.
void FiscalSimulator::resetState()
{
    const QDateTime now = QDateTime::currentDateTime();
    std::lock_guard<std::mutex> lock(stateMutex);
    registers.clear();
    for (const SimRegister::Identity& identity : identities) {
        auto reg = std::make_unique<SimRegister>(identity);
        if (registers.empty() && options.documents > 0) {
            // The series is made once and kept across resets, so its dates stay tied to the first
            // call's time, while the other registers get a history that ends up based on the time
            // of the reset.
            if (!series)
                series = std::make_shared<SimDocumentSeries>(identity, options.documents, now);
            reg->useSeries(series);
        } else if (options.registers > 0) {
            // The size before push_back is the index of the register being made: 0 for the first,
            // 1 for the second.
            reg->makeHistory(now, SimFleet::conditionOf(int(registers.size())));
        } else {
            reg->makeHistory(now);
        }
        registers.push_back(std::move(reg));
    }
    // Goes back to the mode given at start, which need not be "none". The in-flight counters are
    // left alone, because requests still running will each subtract themselves.
    fault = options.fault;
    returns = QJsonArray();
    requests = QJsonArray();
    sessions.clear();
    withheld.clear();
    withheldBusy = false;
    withheldEmpty = false;
}

// With port 0 the system picks a free port and boundPort holds the one chosen; the library reports
// failure as a negative number. With a fixed port, boundPort is set only after the bind has
// succeeded.
bool FiscalSimulator::bind()
{
    const std::string host = options.host.toStdString();
    if (options.port == 0) {
        boundPort = server->bind_to_any_port(host);
        return boundPort > 0;
    }
    if (!server->bind_to_port(host, options.port))
        return false;
    boundPort = options.port;
    return true;
}

// Blocks while the server runs and needs a successful bind() before it. A stop that came first
// counts as a normal end and gives true.
bool FiscalSimulator::run()
{
    if (stopping) {
        ended = true;
        return true;
    }
    const bool served = server->listen_after_bind();
    // Set when listening failed as well, since stop() waits for either a running server or this
    // flag and would otherwise loop without end.
    ended = true;
    return served;
}

// Must not be called on the thread that is to call run(): it waits until run() has either started
// serving or ended.
void FiscalSimulator::stop()
{
    {
        // The flag is changed under wakeMutex although it is atomic. Otherwise a thread in
        // waitSlow() could test it, miss the notification that follows and sleep on for its full
        // time.
        std::lock_guard<std::mutex> lock(wakeMutex);
        stopping = true;
    }
    // Held requests are woken before the server is stopped, because the library waits for its
    // workers to finish before listening returns.
    wake.notify_all();
    // The server ignores a stop that comes before it runs, and the start-up line "ready" is
    // printed before run(): a signal right after it would be lost and the process would serve on.
    // Wait until the server runs (or run() saw the stop and ended), then stop it.
    while (!server->is_running() && !ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server->stop();
}

// True means the full time has passed, false that the simulator is stopping. If the stop came
// earlier, the condition already holds and the call returns false without sleeping.
bool FiscalSimulator::waitSlow(int milliseconds)
{
    std::unique_lock<std::mutex> lock(wakeMutex);
    return !wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping.load(); });
}

// A request that selects no register is not slow, so its error comes without delay. The check runs
// ahead of answer(), so a request with wrong credentials to a slow register is held too.
bool FiscalSimulator::forSlowRegister(const httplib::Request& req)
{
    if (options.registers <= 0)
        return false;
    // Held only for the lookup and released on return; holding it during the wait that follows
    // would block the requests to all other registers.
    std::lock_guard<std::mutex> lock(stateMutex);
    QString ignored;
    const SimRegister* reg = selectRegister(req, &ignored);
    return reg && reg->answersSlowly();
}

FiscalSimulator::Answer FiscalSimulator::json(int status, const QJsonObject& object)
{
    Answer a;
    a.status = status;
    a.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return a;
}

namespace {

// The texts a hostile server puts its markup into: the words of the answer and of the status,
// and the fiscal properties that carry names and places.
bool isHostileKey(const QString& key)
{
    // Matched at any depth. Serials, document numbers and dates are not in the list, so they keep
    // their values and the answer can still be matched to its register.
    static const QStringList keys { QStringLiteral("resultDescription"), QStringLiteral("name"),
        QStringLiteral("modelstr"), QStringLiteral("fsVersion"), QStringLiteral("email"),
        QStringLiteral("fnsSite"), QStringLiteral("userName"), QStringLiteral("address"),
        QStringLiteral("place"), QStringLiteral("ofdName") };
    return keys.contains(key);
}

bool isHostileTag(int tag)
{
    // Item, user, address, place, cashier, the item's other names.
    return tag == 1030 || tag == 1048 || tag == 1009 || tag == 1187 || tag == 1021 || tag == 1227;
}

// Builds a changed copy, going down through arrays and objects, and appends the text instead of
// replacing what was there. With the text "X", an object with tag 1048 and value "A" gets the
// value "AX"; under a tag that isHostileTag() does not know, the value stays "A".
QJsonValue madeHostile(const QJsonValue& value, const QString& text)
{
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& v : value.toArray())
            out.append(madeHostile(v, text));
        return out;
    }
    // Numbers, booleans and null are returned as they are, and so is a string that stands directly
    // in an array, since it has no key to judge it by.
    if (!value.isObject())
        return value;
    QJsonObject o = value.toObject();
    // An object without a tag reads as tag 0, which is not a hostile one; its keys are still
    // checked by name.
    const bool taggedText = isHostileTag(o.value(QStringLiteral("tag")).toInt());
    // Values are replaced in place and no key is added or removed, so the iterator stays valid.
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.value().isString()
            && (isHostileKey(it.key())
                || (taggedText
                    && (it.key() == QLatin1String("value") || it.key() == QLatin1String("printable")))))
            it.value() = it.value().toString() + text;
        else
            it.value() = madeHostile(it.value(), text);
    }
    return o;
}

} // namespace

// A body that does not parse as an object or array is returned unchanged.
QByteArray FiscalSimulator::hostileBody(const QByteArray& body, const QString& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject())
        return QJsonDocument(madeHostile(document.object(), text).toObject()).toJson(QJsonDocument::Compact);
    if (document.isArray())
        return QJsonDocument(madeHostile(document.array(), text).toArray()).toJson(QJsonDocument::Compact);
    return body;
}

FiscalSimulator::Answer FiscalSimulator::serverError(int result, const QString& text)
{
    QJsonObject o;
    o.insert(QStringLiteral("result"), result);
    o.insert(QStringLiteral("resultDescription"), text);
    return json(200, o);
}

// Reads just the request and the options, so it needs no lock. A missing header reads as empty
// text and fails the test of the prefix.
bool FiscalSimulator::authorised(const httplib::Request& req) const
{
    const std::string header = req.get_header_value("Authorization");
    if (header.rfind("Basic ", 0) != 0)
        return false;
    // 6 is the length of "Basic " with its blank. Characters outside the base64 alphabet are
    // skipped in decoding, so a malformed value simply yields bytes that are compared like others.
    const QByteArray decoded = QByteArray::fromBase64(QByteArray::fromStdString(header.substr(6)));
    const QByteArray expected = (options.cashier + QLatin1Char(':') + options.password).toUtf8();
    return sameBytes(decoded, expected);
}

// handle() calls this before it applies a fault, so requests that are dropped or held are in the
// log too.
void FiscalSimulator::recordRequest(const httplib::Request& req)
{
    QJsonObject r;
    r.insert(QStringLiteral("method"), qs(req.method));
    r.insert(QStringLiteral("path"), qs(req.path));
    r.insert(QStringLiteral("target"), qs(req.target));
    // Anyone on this machine may read the control paths: the credentials are not repeated
    // there. The scheme stays, and whether they were right.
    QJsonObject headers;
    // A header sent several times keeps one entry, as a later insert under the same name replaces
    // the earlier one.
    for (const auto& h : req.headers) {
        if (qs(h.first).compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0) {
            const std::string::size_type blank = h.second.find(' ');
            // The part kept includes the blank: in "Basic abc" the blank is at 5, so the first six
            // characters stay. A value without a blank is hidden whole, since it might be nothing
            // but the secret.
            const std::string scheme
                = blank == std::string::npos ? std::string() : h.second.substr(0, blank + 1);
            headers.insert(qs(h.first), qs(scheme) + QStringLiteral("<hidden>"));
        } else {
            headers.insert(qs(h.first), qs(h.second));
        }
    }
    r.insert(QStringLiteral("headers"), headers);
    r.insert(QStringLiteral("authorised"), authorised(req));
    r.insert(QStringLiteral("body"), QString::fromUtf8(req.body.data(), static_cast<int>(req.body.size())));
    // Taken only for the append, after the record is built.
    std::lock_guard<std::mutex> lock(stateMutex);
    requests.append(r);
    // Keeps the last 200 requests; the oldest are at the front and go first.
    while (requests.size() > 200)
        requests.removeFirst();
}

// Returns INVALID_SOCKET when nothing matches. The socket still belongs to the library, so callers
// may look at it or shut it down but must not close it.
socket_t FiscalSimulator::socketOf(const httplib::Request& req)
{
    // The library keeps the socket to itself; find ours by its two ports.
    const auto isOurs = [&req](socket_t sock) {
        sockaddr_storage local {};
        sockaddr_storage peer {};
        socklen_t localLen = sizeof local;
        socklen_t peerLen = sizeof peer;
        // Accepted connections all share the server's local port, so the peer's port is needed to
        // tell them apart. getpeername fails on the listening socket, and both calls fail on files
        // and pipes, so those never match.
        return getsockname(sock, reinterpret_cast<sockaddr*>(&local), &localLen) == 0
            && getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0
            && peerPort(local) == req.local_port && peerPort(peer) == req.remote_port;
    };
#ifdef _WIN32
    // Sockets are kernel handles, multiples of four; anything else fails the calls above.
    for (SOCKET sock = 4; sock < 0x40000; sock += 4) {
        if (isOurs(sock))
            return sock;
    }
#else
    // Lists the descriptors this process has open, so there is no need to try every possible
    // number.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return INVALID_SOCKET;
    socket_t found = INVALID_SOCKET;
    while (dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        // The entries "." and ".." turn into 0 and are skipped together with the three standard
        // streams.
        if (fd > 2 && isOurs(fd)) {
            found = fd;
            // Leaves the loop instead of returning, so that the directory is closed on this path
            // too.
            break;
        }
    }
    closedir(dir);
    return found;
#endif
    // Reached in the Windows build when no handle matched; the other branch has returned by now.
    return INVALID_SOCKET;
}

// Shuts the connection down without closing the descriptor, which the library will close itself.
// Closing it here could let the number go to a new connection that the library would then close by
// mistake. Callers set droppedStatus afterwards for the log.
void FiscalSimulator::dropConnection(const httplib::Request& req)
{
    // Shut, so that the peer sees the connection end without a byte of answer.
    const socket_t sock = socketOf(req);
    if (sock == INVALID_SOCKET)
        return;
#ifdef _WIN32
    ::shutdown(sock, SD_BOTH);
#else
    ::shutdown(sock, SHUT_RDWR);
#endif
}

// True means the request should now be answered; false means that the simulator is stopping or
// that the client has gone. Zero or negative milliseconds give true at once. The check for a
// departed client is not made on Windows, where the hold runs its full time.
bool FiscalSimulator::holdFor(const httplib::Request& req, int milliseconds, bool whileSlowFault)
{
    // Held in short steps: a client that gave up and closed its connection frees the thread at
    // once, so that clients giving up on a hung register again and again do not use up the pool.
    // A server held by the slow fault answers what it holds once the fault is lifted.
    const socket_t sock = socketOf(req);
    {
        // Listed so that clientsGone() can look at the socket during the hold. An invalid socket
        // is listed as well and skipped there.
        std::lock_guard<std::mutex> lock(heldMutex);
        held.push_back(sock);
    }
    // Takes the socket off the list on every way out of the function, so clientsGone() does not
    // look at a descriptor the library may have closed and used again.
    struct Released {
        FiscalSimulator* sim;
        socket_t sock;
        ~Released()
        {
            std::lock_guard<std::mutex> lock(sim->heldMutex);
            // Erases one matching entry and not all: several requests may have INVALID_SOCKET in
            // the list at once, and each removes just its own.
            const auto it = std::find(sim->held.begin(), sim->held.end(), sock);
            if (it != sim->held.end())
                sim->held.erase(it);
        }
    } released { this, sock };
    // The steady clock keeps the length of the hold unaffected when the system time is changed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                  .count();
        if (left <= 0)
            return true;
        // Steps of at most 100 ms: a hold of 250 ms waits about 100, 100 and 50. After each step
        // the conditions below are looked at again.
        if (!waitSlow(int(std::min<long long>(left, 100))))
            return false;
        // The delay of a slow register is not tied to the fault mode, so it passes false here and
        // runs its time whatever the mode becomes.
        if (whileSlowFault) {
            std::lock_guard<std::mutex> lock(stateMutex);
            if (fault != QLatin1String("slow"))
                return true;
        }
#ifndef _WIN32
        char byte = 0;
        // recv gives 0 once the peer has closed its side, and a negative result while the
        // connection is open and quiet. MSG_PEEK leaves waiting bytes for the library to read, and
        // MSG_DONTWAIT keeps the check from blocking.
        if (sock != INVALID_SOCKET && ::recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
            return false;
#endif
    }
}

// trickleRegister counts from 1, so 2 means registers[1]; zero or less turns the feature off.
bool FiscalSimulator::forTrickleRegister(const httplib::Request& req)
{
    if (options.trickleRegister <= 0)
        return false;
    std::lock_guard<std::mutex> lock(stateMutex);
    QString ignored;
    const SimRegister* reg = selectRegister(req, &ignored);
    // The size is compared before the index is used, so a number beyond the last register matches
    // nothing.
    return reg && size_t(options.trickleRegister) <= registers.size()
        && reg == registers[size_t(options.trickleRegister - 1)].get();
}

// Counts held requests whose client has already closed. holdFor() notices this only at its next
// step, up to 100 ms later, and until then they would inflate the in-flight figure. It gives 0 on
// Windows.
int FiscalSimulator::clientsGone()
{
    int gone = 0;
#ifndef _WIN32
    std::lock_guard<std::mutex> lock(heldMutex);
    for (const socket_t sock : held) {
        char byte = 0;
        if (sock != INVALID_SOCKET && ::recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
            ++gone;
    }
#endif
    return gone;
}

void FiscalSimulator::handle(const httplib::Request& req, httplib::Response& res)
{
    // Control paths come before everything else, so they are neither logged nor counted and still
    // work under every fault; otherwise a fault such as "drop" could not be lifted again.
    if (req.path.rfind("/_sim/", 0) == 0) {
        handleControl(req, res);
        return;
    }
    recordRequest(req);
    // Counted while it is answered, however it ends.
    const int now = ++inFlight - clientsGone();
    // A failed exchange reloads peak, and the loop ends once the stored value is at least ours.
    // With now 5 and peak 3, if another thread stores 6 first, the exchange fails, peak becomes 6
    // and nothing is overwritten.
    for (int peak = peakInFlight; now > peak && !peakInFlight.compare_exchange_weak(peak, now);) { }
    // The destructor takes the request off the count on each of the many returns below.
    struct Leaving {
        std::atomic<int>& count;
        ~Leaving() { --count; }
    } leaving { inFlight };

    // Copied once, so one request follows one mode to its end even if a control call changes the
    // fault meanwhile.
    QString mode;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        mode = fault;
    }
    if (mode == QLatin1String("die")) {
        // A server killed once it has read the request: every socket closes at once, the
        // listening one too, so whatever comes next is refused.
        std::fprintf(stderr, "sim: %s %s -> died\n", req.method.c_str(), req.target.c_str());
        std::fflush(stderr);
        // Ends the process without destructors or exit handlers, so nothing gets to finish its
        // work; stderr is flushed just above for that reason.
        std::_Exit(3);
    }
    if (mode == QLatin1String("drop")) {
        dropConnection(req);
        res.status = droppedStatus;
        return;
    }
    if (mode == QLatin1String("http500")) {
        // This fault and "badjson" answer before the credentials, path or method are looked at.
        QJsonObject o;
        o.insert(QStringLiteral("result"), 500);
        o.insert(QStringLiteral("resultDescription"), QStringLiteral("Внутренняя ошибка сервера"));
        res.status = 500;
        res.set_content(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), "application/json");
        return;
    }
    if (mode == QLatin1String("badjson")) {
        // Invalid twice over, by the doubled comma and the missing end. No status is set, so the
        // library sends 200 and the client has to find the error in the body.
        res.set_content("{\"cashboxStatus\": {\"serial\": \"0491\", \"cash\": 12,, ", "application/json");
        return;
    }
    // If both conditions apply, the two holds run one after the other and their times add up. A
    // hold that fails ends the request, so the second is not begun.
    if ((mode == QLatin1String("slow") && !holdFor(req, options.slowMs, true))
        || (forSlowRegister(req) && !holdFor(req, options.registerSlowMs, false))) {
        // Shutting down: the held answer is never given.
        dropConnection(req);
        res.status = droppedStatus;
        return;
    }

    // Called after the hold, so a client that gave up while waiting leaves the register as it was
    // and no return is made for it.
    Answer a = answer(req);
    if (!options.hostile.isEmpty())
        a.body = hostileBody(a.body, options.hostile);
    if (mode == QLatin1String("returnlost") && req.path == "/fiscalcheck.json") {
        // The return is made (or refused) and its answer lost on the way.
        dropConnection(req);
        // The drop comes after answer(), so an accepted return is already in the list, and the
        // same request sent again finds it by its session id.
        res.status = droppedStatus;
        return;
    }
    if (mode == QLatin1String("nostatus") && req.path == "/cashboxstatus.json" && a.status == 200) {
        // The status object is moved under another key, so the answer stays valid JSON with status
        // 200 and lacks only the member the client looks for.
        QJsonObject o = QJsonDocument::fromJson(a.body).object();
        if (o.contains(QStringLiteral("cashboxStatus"))) {
            o.insert(QStringLiteral("cashbox"), o.take(QStringLiteral("cashboxStatus")));
            a.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
        }
    } else if (mode == QLatin1String("nodocument") && a.status == 200) {
        // Success, and no document with it.
        QJsonObject o = QJsonDocument::fromJson(a.body).object();
        o.remove(QStringLiteral("document"));
        a.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    } else if (mode == QLatin1String("array")) {
        // The answer becomes the only element of an array, with its status unchanged; errors are
        // wrapped as well.
        QJsonArray wrapped;
        wrapped.append(QJsonDocument::fromJson(a.body).object());
        a.body = QJsonDocument(wrapped).toJson(QJsonDocument::Compact);
    }

    res.status = a.status;
    for (const auto& h : a.headers)
        res.set_header(h.first.c_str(), h.second);

    if (forTrickleRegister(req)) {
        // The answer in ten pieces spread over trickleMs: bytes keep coming, the whole comes late.
        const std::string body = a.body.toStdString();
        // Rounded up so that there are at most ten pieces: 95 bytes go in pieces of 10 with a last
        // one of 5, and 3 bytes in three pieces of 1. The minimum of 1 keeps a piece from being
        // empty.
        const size_t piece = std::max<size_t>(1, (body.size() + 9) / 10);
        const int pause = std::max(1, options.trickleMs / 10);
        // The provider runs after handle() has returned, so it holds its own copy of the body and
        // not a reference to the local one.
        res.set_content_provider(body.size(), "application/json",
            [this, body, piece, pause](size_t offset, size_t, httplib::DataSink& sink) {
                // Waiting through waitSlow() lets a stop break off the transfer; returning false
                // ends the connection.
                if (!waitSlow(pause))
                    return false;
                // The library calls again with the offset moved on by what was written, until the
                // promised length is reached, and min() keeps the last piece within the body.
                sink.write(body.data() + offset, std::min(piece, body.size() - offset));
                return true;
            });
        // Trickling takes precedence, so "truncated" and "badencoding" have no effect on this
        // register.
        return;
    }
    if (mode == QLatin1String("truncated") || mode == QLatin1String("badencoding")) {
        // A provider with a fixed length is written as it is: the library neither compresses it nor
        // checks that the provider delivers the promised length.
        const bool truncate = mode == QLatin1String("truncated");
        // The body is sent as plain JSON under a header that claims gzip, so a client that
        // believes the header fails to inflate it.
        if (!truncate)
            res.set_header("Content-Encoding", "gzip");
        const std::string body = a.body.toStdString();
        // The full length is still announced: of 101 bytes, 50 are sent.
        const size_t sent = truncate ? body.size() / 2 : body.size();
        res.set_content_provider(body.size(), "application/json",
            [body, sent, truncate](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset < sent)
                    sink.write(body.data() + offset, sent - offset);
                // Returning false after the first half makes the library give up the connection,
                // so the client sees it end before the announced length.
                return !truncate;
            });
        return;
    }
    res.set_content(a.body.toStdString(), "application/json");
}

// Asks for no credentials and accepts any routed method; the loopback check comes first and covers
// all control paths.
void FiscalSimulator::handleControl(const httplib::Request& req, httplib::Response& res)
{
    if (!isLoopback(req.remote_addr)) {
        res.status = 403;
        res.set_content("{\"result\":403,\"resultDescription\":\"control paths answer loopback only\"}",
            "application/json");
        return;
    }
    QJsonObject o;
    if (req.path == "/_sim/fault") {
        const QString mode = qs(param(req, "mode"));
        // An unknown name is refused before anything is changed, so the current fault stays.
        if (!faultModes().contains(mode)) {
            res.status = 400;
            o.insert(QStringLiteral("result"), 1);
            o.insert(QStringLiteral("resultDescription"),
                QStringLiteral("unknown fault mode; one of: ") + faultModes().join(QStringLiteral(", ")));
        } else {
            std::lock_guard<std::mutex> lock(stateMutex);
            fault = mode;
            o.insert(QStringLiteral("fault"), mode);
        }
    } else if (req.path == "/_sim/returns") {
        std::lock_guard<std::mutex> lock(stateMutex);
        o.insert(QStringLiteral("count"), returns.size());
        o.insert(QStringLiteral("returns"), returns);
    } else if (req.path == "/_sim/requests") {
        std::lock_guard<std::mutex> lock(stateMutex);
        o.insert(QStringLiteral("requests"), requests);
    } else if (req.path == "/_sim/inflight") {
        // The most requests answered at once since the last look; the count starts again.
        o.insert(QStringLiteral("now"), inFlight.load());
        // Reads and clears in one step, so a peak stored by another thread in between is not lost.
        o.insert(QStringLiteral("peak"), peakInFlight.exchange(0));
    } else if (req.path == "/_sim/withhold") {
        // "numbers=5,9": fetches of those documents fail with a server error until the next
        // withhold or reset; "&busy=1": with 503, a server that has more than it can take;
        // "&empty=1": answered 200 with an empty document.
        std::lock_guard<std::mutex> lock(stateMutex);
        // Cleared first, so each call replaces the earlier list, and a call without numbers lifts
        // the withholding.
        withheld.clear();
        withheldBusy = param(req, "busy") == "1";
        withheldEmpty = param(req, "empty") == "1";
        QJsonArray list;
        // Empty parts are dropped and blanks trimmed, so "5, 9,," gives 5 and 9. Text that is not
        // a number becomes 0.
        for (const QString& n : qs(param(req, "numbers")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            withheld.insert(n.trimmed().toInt());
            list.append(n.trimmed().toInt());
        }
        o.insert(QStringLiteral("withheld"), list);
    } else if (req.path == "/_sim/reset") {
        // No lock is held here, because resetState() takes stateMutex itself and a std::mutex
        // locked twice by one thread would hang.
        resetState();
        o.insert(QStringLiteral("reset"), true);
    } else {
        res.status = 404;
        o.insert(QStringLiteral("result"), 404);
        o.insert(QStringLiteral("resultDescription"), QStringLiteral("unknown control path"));
    }
    res.set_content(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

// The caller must hold stateMutex and may use the result only while holding it. On failure the
// result is null and error, which must not be null, gets the reason; on success error is left
// untouched.
SimRegister* FiscalSimulator::selectRegister(const httplib::Request& req, QString* error)
{
    bool hasModel = false;
    bool hasRegNum = false;
    bool hasInn = false;
    const QString model = qs(param(req, "frmodel", &hasModel));
    const QString serial = qs(param(req, "frserial")).trimmed();
    const QString regNum = qs(param(req, "frregnum", &hasRegNum)).trimmed();
    const QString inn = qs(param(req, "inn", &hasInn)).trimmed();

    // Once frmodel is present only the serial number decides, and frregnum and inn are ignored.
    if (hasModel) {
        if (model != QLatin1String("200")) {
            *error = QStringLiteral("Неизвестная модель ККТ: %1").arg(model);
            return nullptr;
        }
        for (const auto& reg : registers) {
            if (!serial.isEmpty() && reg->identity().serial == serial)
                return reg.get();
        }
        *error = QStringLiteral("ККТ с заводским номером \"%1\" не найдена").arg(serial);
        return nullptr;
    }
    if (!hasRegNum && !hasInn) {
        *error = QStringLiteral("Не указана ККТ: нужен заводской или регистрационный номер либо ИНН");
        return nullptr;
    }
    // If both numbers are given, both must match. If several registers share an INN, the first in
    // the list is taken.
    for (const auto& reg : registers) {
        if (hasRegNum && reg->identity().regNumber != regNum)
            continue;
        if (hasInn && reg->identity().inn != inn)
            continue;
        return reg.get();
    }
    *error = hasRegNum ? QStringLiteral("ККТ с регистрационным номером \"%1\" не найдена").arg(regNum)
                       : QStringLiteral("ККТ пользователя с ИНН \"%1\" не найдена").arg(inn);
    return nullptr;
}

// The checks run in a fixed order: credentials, path, method, session, brief, client and register.
// The first that fails decides the answer, and no register is touched before all have passed.
FiscalSimulator::Answer FiscalSimulator::answer(const httplib::Request& req)
{
    if (!authorised(req)) {
        QJsonObject o;
        o.insert(QStringLiteral("result"), 401);
        o.insert(QStringLiteral("resultDescription"), QStringLiteral("Неверный логин или пароль кассира"));
        Answer a = json(401, o);
        // HTTP requires this header with a 401; it tells the client which scheme to use.
        a.headers.emplace("WWW-Authenticate", "Basic realm=\"fiscal server\"");
        return a;
    }
    const Operation* op = nullptr;
    for (const Operation& candidate : operations) {
        if (req.path == candidate.path)
            op = &candidate;
    }
    if (!op) {
        QJsonObject o;
        o.insert(QStringLiteral("result"), 404);
        o.insert(
            QStringLiteral("resultDescription"), QStringLiteral("Неизвестный метод: %1").arg(qs(req.path)));
        return json(404, o);
    }
    if (req.method != op->method) {
        QJsonObject o;
        o.insert(QStringLiteral("result"), 405);
        o.insert(QStringLiteral("resultDescription"),
            QStringLiteral("Метод %1 требует запроса %2").arg(qs(req.path), QString::fromLatin1(op->method)));
        Answer a = json(405, o);
        // HTTP requires a 405 to name the methods that are allowed.
        a.headers.emplace("Allow", op->method);
        return a;
    }

    // Every authorised client gets a session on its first answer and keeps it while it sends it back.
    std::string setCookie;
    {
        const std::string cookies = req.get_header_value("Cookie");
        const std::string prefix = std::string(sessionCookie) + "=";
        QString session;
        size_t at = cookies.find(prefix);
        // The name must begin a cookie, so one that merely ends in SIMSESSION is not taken for it.
        if (at != std::string::npos && (at == 0 || cookies[at - 1] == ' ' || cookies[at - 1] == ';')) {
            const size_t start = at + prefix.size();
            // In "a=1; SIMSESSION=ab; b=2" the value starts at 16 and the semicolon is at 18, so
            // two characters are taken. With no semicolon after it, find gives npos and substr
            // runs to the end.
            session = qs(cookies.substr(start, cookies.find(';', start) - start));
        }
        std::lock_guard<std::mutex> lock(stateMutex);
        // An id the server does not know, such as one from before a reset, is replaced by a new
        // one and not adopted.
        if (session.isEmpty() || !sessions.contains(session)) {
            session = randomToken(16);
            sessions.insert(session);
            setCookie = prefix + session.toStdString() + "; Path=/; HttpOnly";
        }
    }

    Answer a;
    bool briefPresent = false;
    const std::string brief = param(req, "brief", &briefPresent);
    bool clientPresent = false;
    const QString client = qs(param(req, "clientid", &clientPresent));
    if (briefPresent && brief != "0" && brief != "1") {
        a = serverError(BadParameter, QStringLiteral("Неверное значение параметра brief: %1").arg(qs(brief)));
    } else if (clientPresent && client != options.client) {
        a = serverError(
            UnknownClient, QStringLiteral("Клиент \"%1\" не зарегистрирован на сервере").arg(client));
    } else {
        // Held through the whole operation, so register work runs one request at a time. Two equal
        // returns arriving together cannot both pass the search for an earlier one before either
        // is recorded.
        std::lock_guard<std::mutex> lock(stateMutex);
        QString error;
        SimRegister* reg = selectRegister(req, &error);
        a = reg ? answerOperation(req.path, req, *reg) : serverError(UnknownRegister, error);
    }
    // Added after the answer is chosen, so a refused parameter or an unknown register still starts
    // a session.
    if (!setCookie.empty())
        a.headers.emplace("Set-Cookie", setCookie);
    return a;
}

// Needs stateMutex held by the caller and a path and method already checked against the operations
// table.
FiscalSimulator::Answer FiscalSimulator::answerOperation(
    const std::string& path, const httplib::Request& req, SimRegister& reg)
{
    // A register's own refusal travels in the same wrapping, with status 200 and its result inside
    // the document.
    const auto wrap = [](const QJsonObject& doc) {
        QJsonObject o;
        o.insert(QStringLiteral("document"), doc);
        return json(200, o);
    };
    if (path == "/cashboxstatus.json") {
        QJsonObject o;
        o.insert(QStringLiteral("cashboxStatus"), reg.status(param(req, "brief") == "1"));
        return json(200, o);
    }
    if (path == "/cycleopen.json")
        return wrap(reg.openShift());
    if (path == "/cycleclose.json")
        return wrap(reg.closeShift());
    if (path == "/calcreport.json")
        return wrap(reg.calcReport());
    if (path == "/closefs.json")
        return wrap(reg.closeFs());
    if (path == "/fiscaldoc.json") {
        bool present = false;
        const QString text = qs(param(req, "number", &present));
        bool ok = false;
        const int number = text.trimmed().toInt(&ok);
        if (!present || !ok)
            return serverError(BadParameter, QStringLiteral("Не указан номер документа (number)"));
        // Tested before the error answer below, so "empty" wins if "busy" was set as well.
        if (withheld.contains(number) && withheldEmpty)
            return wrap(QJsonObject());
        if (withheld.contains(number)) {
            QJsonObject o;
            o.insert(QStringLiteral("result"), withheldBusy ? 503 : 500);
            o.insert(QStringLiteral("resultDescription"),
                withheldBusy ? QStringLiteral("Сервер перегружен, повторите позже")
                             : QStringLiteral("Ошибка чтения документа из ФН"));
            return json(withheldBusy ? 503 : 500, o);
        }
        return wrap(reg.document(number));
    }

    // The return receipt.
    const std::string contentType = req.get_header_value("Content-Type");
    // Only the beginning is compared, so a charset after the type is accepted.
    if (contentType.rfind("application/json", 0) != 0) {
        QJsonObject o;
        o.insert(QStringLiteral("result"), 415);
        o.insert(QStringLiteral("resultDescription"), QStringLiteral("Ожидается тело application/json"));
        return json(415, o);
    }
    QJsonParseError parseError;
    const QJsonDocument body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &parseError);
    if (parseError.error != QJsonParseError::NoError || !body.isObject())
        return serverError(BadBody, QStringLiteral("Тело запроса не является JSON-объектом"));
    // A missing member or one of the wrong type becomes an empty object, which the test for
    // emptiness below turns into an error.
    const QJsonObject document = body.object().value(QStringLiteral("document")).toObject();
    const QJsonObject data = document.value(QStringLiteral("data")).toObject();
    // A missing type, or one sent as text, reads as 0 and is refused with the other unsupported
    // types.
    const int type = static_cast<int>(data.value(QStringLiteral("type")).toDouble());
    if (document.isEmpty() || data.isEmpty())
        return serverError(BadDocument, QStringLiteral("В теле запроса нет document.data"));
    if (type != 2 && type != 5)
        return serverError(BadDocument,
            QStringLiteral("Тип чека %1 не поддерживается: ожидается 2 (возврат прихода) или 5 "
                           "(возврат расхода)")
                .arg(data.value(QStringLiteral("type")).toVariant().toString()));
    if (!data.value(QStringLiteral("fiscprops")).isArray())
        return serverError(BadDocument, QStringLiteral("В чеке нет реквизитов (fiscprops)"));

    // The session id names one return: the same id again with the same receipt (a second press,
    // or a request the network layer sent again after a dropped connection) gets the receipt
    // already made, so a sale is never returned twice; the same id with other contents is another
    // return under a name already taken, and is refused rather than answered with a receipt that
    // is not the one asked for.
    const QString sessionId = document.value(QStringLiteral("sessionId")).toString();
    // An empty id passes, but such a return cannot be recognised when it is sent again.
    if (sessionId.size() > SimReturns::MaxSessionLength
        || !QRegularExpression(QStringLiteral("^[0-9A-Za-z._-]*$")).match(sessionId).hasMatch())
        return serverError(BadDocument,
            QStringLiteral("Идентификатор сессии должен быть не длиннее %1 знаков из латинских букв, "
                           "цифр, точки, дефиса и подчёркивания")
                .arg(SimReturns::MaxSessionLength));
    // Becomes the number of this register's latest return, since the list is in the order they
    // were made. It is updated before the session is compared, so returns under other sessions
    // count too.
    int lastMade = 0;
    for (const QJsonValue& made : qAsConst(returns)) {
        const QJsonObject record = made.toObject();
        // Session ids are told apart per register: the same id on another register is a different
        // return.
        if (record.value(QStringLiteral("serial")).toString() != reg.identity().serial)
            continue;
        lastMade = record.value(QStringLiteral("docNumber")).toInt();
        if (sessionId.isEmpty() || record.value(QStringLiteral("sessionId")).toString() != sessionId)
            continue;
        const QJsonObject before = record.value(QStringLiteral("request"))
                                       .toObject()
                                       .value(QStringLiteral("document"))
                                       .toObject()
                                       .value(QStringLiteral("data"))
                                       .toObject();
        // Only document.data is compared, and the order of keys does not matter. The receipt is
        // read from the register again and no new one is made.
        if (before == data)
            return wrap(reg.document(record.value(QStringLiteral("docNumber")).toInt()));
        return wrap(SimRegister::errorDocument(SimReturns::SessionTaken,
            QStringLiteral("Сессия %1 уже использована: по ней пробит другой возврат, ФД № %2")
                .arg(sessionId)
                .arg(record.value(QStringLiteral("docNumber")).toInt())));
    }
    // A server that takes every return for a repetition of the last one.
    if (fault == QLatin1String("returnreplay") && lastMade > 0)
        return wrap(reg.document(lastMade));

    // Comes after the search for a repetition, so a return sent again is answered from its record
    // and not judged as a new one.
    const SimReturns::Verdict verdict = SimReturns::check(data, sessionId, reg, returns);
    if (verdict.result != 0)
        return wrap(SimRegister::errorDocument(verdict.result, verdict.text));
    const QJsonObject doc = reg.makeReturn(data);
    // Only a return the register accepted is recorded, so after a refusal the same session id can
    // be used again.
    if (doc.value(QStringLiteral("result")).toInt() == 0) {
        QJsonObject record;
        record.insert(QStringLiteral("original"), verdict.original);
        record.insert(QStringLiteral("sessionId"), document.value(QStringLiteral("sessionId")));
        record.insert(QStringLiteral("serial"), reg.identity().serial);
        record.insert(QStringLiteral("docNumber"),
            doc.value(QStringLiteral("data")).toObject().value(QStringLiteral("docNumber")));
        // The whole request is kept because the search above reads document.data from it; the
        // serial and docNumber keys are read there too, so they must stay the same in both places.
        record.insert(QStringLiteral("request"), body.object());
        returns.append(record);
    }
    return wrap(doc);
}
