// parvelin-fiscal-sim: plays the fiscal server over real HTTP for tests, demonstrations and
// cashier training. Everything it knows lives in memory and is gone when it stops.

#include "fiscalsimulator.h"
#include "simfleet.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRandomGenerator>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// Writes one "key: value" line to stdout, which carries only the start-up details; errors and stop
// notices go to stderr. Nothing is flushed here, so a reader on a pipe may see nothing until
// main() flushes after "ready".
void printLine(const char* key, const QString& value)
{
    // The temporary QByteArray from toUtf8() lives until the end of the whole statement, so the
    // pointer stays good while printf reads it.
    std::printf("%s: %s\n", key, value.toUtf8().constData());
}

// The simulator a stop asked for from outside (a signal, a console event) goes to, while main()
// has it: a stop under way holds the lock, so main() does not end under it.
std::mutex stopLock;
// Guarded by stopLock. Null until the socket is bound and again once run() has returned; a stop
// asked for at those times does nothing.
FiscalSimulator* running = nullptr;

// Calls stop() with the lock still held. When main() then takes the same lock to clear the
// pointer, it waits for this call to finish, so the simulator is not destroyed in the middle of
// it.
void stopRunning()
{
    std::lock_guard<std::mutex> hold(stopLock);
    if (running)
        running->stop();
}

#ifdef _WIN32

// Ctrl+C, Ctrl+Break or the console closing: stop serving, as SIGINT and SIGTERM do elsewhere.
BOOL WINAPI stopOnConsoleEvent(DWORD event)
{
    std::fprintf(stderr, "sim: console event %lu, stopping\n", static_cast<unsigned long>(event));
    // Windows runs console handlers on a thread of their own, so this may wait for the lock while
    // the main thread is inside run().
    stopRunning();
    // TRUE marks the event as handled. For Ctrl+C and Ctrl+Break this keeps the default handler
    // from ending the process, so run() can return and main() can finish.
    return TRUE;
}
#endif

// With --registers: "registers: N", then "register.K: SERIAL REGNUMBER INN STATE" for K from 1.
void printFleet(const FiscalSimulator& simulator, const FiscalSimulator::Options& options)
{
    if (options.registers <= 0)
        return;
    const auto& all = simulator.registerIdentities();
    printLine("registers", QString::number(all.size()));
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string key = "register." + std::to_string(i + 1);
        // Keys count from 1 but conditionOf() takes the index from 0: "register.1" shows the state
        // of conditionOf(0). The four values are joined by single spaces, in the order given
        // above.
        printLine(key.c_str(),
            QStringList {
                all[i].serial, all[i].regNumber, all[i].inn, SimFleet::nameOf(SimFleet::conditionOf(int(i))) }
                .join(QLatin1Char(' ')));
    }
}

} // namespace

int main(int argc, char* argv[])
{
#ifndef _WIN32
    // Signals are taken by one thread with sigwait, so block them before any thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit this mask. A thread started before this call would still have the
    // signals unblocked, and one delivered there would end the process by default instead of
    // reaching sigwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a socket whose client has closed it then fails with an error instead of ending
    // the whole process.
    signal(SIGPIPE, SIG_IGN);
#endif

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parvelin-fiscal-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A fiscal-server simulator: answers the fiscal server's HTTP paths for simulated cash registers."));
    parser.addHelpOption();
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Address to listen on."),
        QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port; 0 picks a free one."),
        QStringLiteral("N"), QStringLiteral("8180"));
    const QCommandLineOption faultOption(QStringLiteral("fault"),
        QStringLiteral("Initial fault mode: ") + FiscalSimulator::faultModes().join(QStringLiteral(", "))
            + QLatin1Char('.'),
        QStringLiteral("MODE"), QStringLiteral("none"));
    const QCommandLineOption slowOption(QStringLiteral("slow-ms"),
        QStringLiteral("How long the slow fault holds an answer, in ms."), QStringLiteral("MS"),
        QStringLiteral("40000"));
    const QCommandLineOption passwordOption(QStringLiteral("password"),
        QStringLiteral("The cashier's password (a random one when not given)."), QStringLiteral("TEXT"));
    // A QCommandLineOption takes one value, so only CERT belongs to the option. KEY arrives as a
    // positional argument and is picked up further down.
    const QCommandLineOption tlsOption(QStringLiteral("tls"),
        QStringLiteral("Serve HTTPS with the certificate CERT and, as the next argument, its private key KEY "
                       "(PEM files): --tls CERT KEY."),
        QStringLiteral("CERT"));
    const QCommandLineOption documentsOption(QStringLiteral("documents"),
        QStringLiteral("The first register holds N documents over many shifts and days (sales, returns, "
                       "expenses) in place of its short history."),
        QStringLiteral("N"), QStringLiteral("0"));
    // Has no default, unlike the other numeric options: leaving it out keeps options.registers at
    // 0, while an explicit "--registers 0" is refused.
    const QCommandLineOption registersOption(QStringLiteral("registers"),
        QStringLiteral("Serve N registers in varied states, each showing one warning, the rest healthy."),
        QStringLiteral("N"));
    const QCommandLineOption registerSlowOption(QStringLiteral("slow-register-ms"),
        QStringLiteral("How long the slow register of --registers holds an answer, in ms."),
        QStringLiteral("MS"), QStringLiteral("3000"));
    const QCommandLineOption trickleOption(QStringLiteral("trickle-register"),
        QStringLiteral("Register K of --registers (from 1) sends each answer in pieces over --trickle-ms."),
        QStringLiteral("K"), QStringLiteral("0"));
    const QCommandLineOption trickleMsOption(QStringLiteral("trickle-ms"),
        QStringLiteral("How long the trickling register takes to send an answer, in ms."),
        QStringLiteral("MS"), QStringLiteral("3000"));
    const QCommandLineOption hostileOption(QStringLiteral("hostile"),
        QStringLiteral("A hostile server: TEXT (markup, say) is appended to every text of its own in an "
                       "answer: error descriptions, item, user and place names, the status's words."),
        QStringLiteral("TEXT"));
    parser.addOptions(
        { hostOption, portOption, faultOption, slowOption, passwordOption, tlsOption, registersOption,
            registerSlowOption, documentsOption, hostileOption, trickleOption, trickleMsOption });
    parser.addPositionalArgument(QStringLiteral("KEY"), QStringLiteral("The private key, after --tls CERT."));
    // Exits the process by itself for --help, an unknown option or a missing value, so the code
    // below sees only a command line that parsed.
    parser.process(app);

    FiscalSimulator::Options options;
    options.host = parser.value(hostOption);
    bool ok = false;
    options.port = parser.value(portOption).toInt(&ok);
    // toInt() gives 0 for text that is not a number, and 0 is a valid port here, so only the ok
    // flag tells "--port abc" from "--port 0".
    if (!ok || options.port < 0 || options.port > 65535) {
        std::fprintf(stderr, "parvelin-fiscal-sim: --port wants a number from 0 to 65535\n");
        return 2;
    }
    options.fault = parser.value(faultOption);
    if (!FiscalSimulator::faultModes().contains(options.fault)) {
        std::fprintf(stderr, "parvelin-fiscal-sim: unknown fault mode \"%s\"; one of: %s\n",
            options.fault.toUtf8().constData(),
            FiscalSimulator::faultModes().join(QStringLiteral(", ")).toUtf8().constData());
        return 2;
    }
    options.slowMs = parser.value(slowOption).toInt(&ok);
    if (!ok || options.slowMs < 0) {
        std::fprintf(stderr, "parvelin-fiscal-sim: --slow-ms wants a number of milliseconds\n");
        return 2;
    }
    options.documents = parser.value(documentsOption).toInt(&ok);
    if (!ok || options.documents < 0 || options.documents > 10000000) {
        std::fprintf(stderr, "parvelin-fiscal-sim: --documents wants a number from 0 to 10000000\n");
        return 2;
    }
    if (parser.isSet(registersOption)) {
        options.registers = parser.value(registersOption).toInt(&ok);
        if (!ok || options.registers < 1 || options.registers > 10000) {
            std::fprintf(stderr, "parvelin-fiscal-sim: --registers wants a number from 1 to 10000\n");
            return 2;
        }
    }
    options.registerSlowMs = parser.value(registerSlowOption).toInt(&ok);
    if (!ok || options.registerSlowMs < 0) {
        std::fprintf(stderr, "parvelin-fiscal-sim: --slow-register-ms wants a number of milliseconds\n");
        return 2;
    }
    options.trickleRegister = parser.value(trickleOption).toInt(&ok);
    // Relies on options.registers having been read already. With "--registers 5", K may be 0 to 5
    // and 6 is refused; without --registers the count is 0, so any K above 0 is refused.
    if (!ok || options.trickleRegister < 0
        || (options.trickleRegister > 0 && options.trickleRegister > options.registers)) {
        std::fprintf(
            stderr, "parvelin-fiscal-sim: --trickle-register wants a register of --registers, from 1\n");
        return 2;
    }
    options.trickleMs = parser.value(trickleMsOption).toInt(&ok);
    if (!ok || options.trickleMs < 0) {
        std::fprintf(stderr, "parvelin-fiscal-sim: --trickle-ms wants a number of milliseconds\n");
        return 2;
    }
    const QStringList rest = parser.positionalArguments();
    // With --tls exactly one positional argument must remain, the key; without it there must be
    // none. "--tls a.pem b.pem" leaves just b.pem, which passes.
    if (parser.isSet(tlsOption) ? rest.size() != 1 : !rest.isEmpty()) {
        std::fprintf(
            stderr, "parvelin-fiscal-sim: --tls wants a certificate and a key file: --tls CERT KEY\n");
        return 2;
    }
    if (parser.isSet(tlsOption)) {
        options.tlsCert = parser.value(tlsOption);
        options.tlsKey = rest.first();
    }
    options.hostile = parser.value(hostileOption);
    options.cashier = QStringLiteral("79990000001");
    // A fresh password for every run unless one is asked for: no password is built in.
    options.password = parser.isSet(passwordOption)
        ? parser.value(passwordOption)
        : QString::number(QRandomGenerator::system()->bounded(10000000u, 99999999u));
    options.client = QStringLiteral("parvelin-sim-client");

    FiscalSimulator simulator(options);
    if (!simulator.isValid()) {
        std::fprintf(stderr, "parvelin-fiscal-sim: cannot use the certificate %s with the key %s\n",
            options.tlsCert.toUtf8().constData(), options.tlsKey.toUtf8().constData());
        return 2;
    }
    // Must come before the details are printed, since with --port 0 the real port is known only
    // after binding. Failing here exits with 1, while bad arguments or an unusable certificate
    // exit with 2.
    if (!simulator.bind()) {
        std::fprintf(stderr, "parvelin-fiscal-sim: cannot listen on %s port %d\n",
            options.host.toUtf8().constData(), options.port);
        return 1;
    }

    {
        std::lock_guard<std::mutex> hold(stopLock);
        // Set before the console handler or signal thread exists, so the first stop they pass on
        // finds the simulator.
        running = &simulator;
    }
#ifdef _WIN32
    SetConsoleCtrlHandler(stopOnConsoleEvent, TRUE);
#else
    // A signal that came during start-up has stayed pending, because it was blocked, and is taken
    // as soon as this thread waits. The set is captured by value because the detached thread can
    // outlive main()'s locals. It takes one signal and ends; if none comes, it ends with the
    // process.
    std::thread([stopSignals] {
        int received = 0;
        // This returns in an ordinary thread, not in a signal handler, so printing and locking a
        // mutex afterwards are allowed.
        sigwait(&stopSignals, &received);
        std::fprintf(stderr, "sim: signal %d, stopping\n", received);
        stopRunning();
    }).detach();
#endif

    const SimRegister::Identity& reg = simulator.firstRegister();
    printLine("host", options.host);
    // Asks the simulator, not the options: with --port 0 the option would still say 0.
    printLine("port", QString::number(simulator.port()));
    printLine("scheme", options.tlsCert.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"));
    printLine("cashier", options.cashier);
    printLine("password", options.password);
    printLine("client", options.client);
    printLine("serial", reg.serial);
    printLine("regnumber", reg.regNumber);
    printLine("inn", reg.inn);
    printFleet(simulator, options);
    std::printf("ready\n");
    // Stdout to a pipe or file is usually buffered in full and run() blocks next, so without this
    // flush a program waiting for "ready" could wait until the simulator stops.
    std::fflush(stdout);
    // Skipped for a fleet, whose registers printFleet() has already listed. Goes to stderr, so
    // "ready" stays the last line on stdout.
    for (size_t i = 1; options.registers == 0 && i < simulator.registerIdentities().size(); ++i) {
        const SimRegister::Identity& other = simulator.registerIdentities().at(i);
        std::fprintf(stderr, "sim: also register serial %s, regnumber %s, inn %s\n",
            other.serial.toUtf8().constData(), other.regNumber.toUtf8().constData(),
            other.inn.toUtf8().constData());
    }

    const bool served = simulator.run();
    // A stop that came as the server started may still be on its way out of the simulator.
    {
        std::lock_guard<std::mutex> hold(stopLock);
        // From here a late signal or console event finds null and leaves the simulator alone,
        // which is destroyed when main() returns.
        running = nullptr;
    }
    return served ? 0 : 1;
}
