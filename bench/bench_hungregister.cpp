// The poller beside a register that does not answer: 12 registers of one simulator polled every 2 s
// by the fleet's poller (no window), with the simulator's slow register holding every answer for a
// minute, or the second register sending its answers in pieces over 2.5 s, or neither; the figure
// is the longest time between two polls of a healthy register, against the interval. And one sweep
// of 100 registers with the hung one among them: the time until the 99 others have answered,
// against the floor of 100 status round trips one after the other in the same run.
#include "benchfigures.h"
#include "fsauth.h"
#include "fsrequest.h"
#include "httpsaccessmanager.h"
#include "registerpoller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "benchsimulator.h"

#include <functional>

namespace {

// Turns the values the started simulator reports into the program's own types. Each call looks
// them up afresh and keeps nothing, so start() has to have succeeded before any of these methods
// is of use.
class Simulator : public BenchSimulator {
public:
    FsAuth auth() const
    {
        FsAuth a;
        a.setCashier(value(QStringLiteral("cashier")));
        a.setPassword(value(QStringLiteral("password")));
        a.setClient(value(QStringLiteral("client")));
        return a;
    }
    QList<RegisterRecord> registers() const
    {
        QList<RegisterRecord> list;
        const int count = value(QStringLiteral("registers")).toInt();
        for (int i = 1; i <= count; ++i) {
            RegisterRecord r;
            r.host = value(QStringLiteral("host"));
            r.port = quint16(value(QStringLiteral("port")).toUInt());
            r.scheme = QStringLiteral("HTTP");
            r.cashier = value(QStringLiteral("cashier"));
            r.client = value(QStringLiteral("client"));
            // The keys count from 1 ("register.1" is the first). The value is a line of fields
            // parted by spaces, and field 0 is the serial.
            r.serial = value(QStringLiteral("register.%1").arg(i)).section(QLatin1Char(' '), 0, 0);
            list << r;
        }
        return list;
    }
    // The register in |state| ("slow"), else an invalid record.
    RegisterRecord registerIn(const QString& state) const
    {
        const QList<RegisterRecord> list = registers();
        for (int i = 0; i < list.size(); ++i) {
            // List index i belongs to key i + 1, because registers() appends in key order. The
            // state is the fourth field: in "a b c slow", section 3 gives "slow".
            if (value(QStringLiteral("register.%1").arg(i + 1)).section(QLatin1Char(' '), 3, 3) == state)
                return list.at(i);
        }
        return {};
    }

};

// Runs the event loop until |done| says so (looked at every 20 ms, the loop asleep between); false
// when the guard passes first.
bool runUntil(const std::function<bool()>& done, int guardMs = 120000)
{
    QElapsedTimer guard;
    guard.start();
    QEventLoop loop;
    QTimer look;
    // A condition that comes true between two looks is noticed up to about 20 ms later, and a
    // caller's clock read after the return includes that delay.
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done() || guard.elapsed() > guardMs)
            loop.quit();
    });
    // A condition that already holds costs no wait: without this the caller would sit out the
    // first 20 ms tick.
    if (done())
        return true;
    look.start();
    loop.exec();
    // Asked again instead of noting why the loop quit, so a condition met just as the guard ran
    // out still counts as success.
    return done();
}

// 0: all healthy; 1: the slow register hung; 2: the second register trickling.
void BM_HungRegisterGaps(benchmark::State& state)
{
    const int variant = int(state.range(0));
    QStringList arguments { QStringLiteral("--registers"), QStringLiteral("12"),
        QStringLiteral("--slow-register-ms"), variant == 1 ? QStringLiteral("60000") : QStringLiteral("0") };
    if (variant == 2)
        arguments << QStringLiteral("--trickle-register") << QStringLiteral("2")
                  << QStringLiteral("--trickle-ms") << QStringLiteral("2500");
    Simulator sim;
    if (!sim.start(arguments)) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    const QList<RegisterRecord> registers = sim.registers();
    // The key left out of the figures. The simulator's option counts registers from 1 and the list
    // from 0, so trickling register 2 is at(1). With variant 0 there is none to leave out.
    const QString odd = variant == 1 ? sim.registerIn(QStringLiteral("slow")).key()
        : variant == 2               ? registers.at(1).key()
                                     : QString();
    const int interval = 2000;
    const int polls = 8;
    for (auto _ : state) {
        RegisterPoller poller;
        const FsAuth auth = sim.auth();
        poller.setCredentials([auth](const RegisterRecord&) { return auth; });
        poller.setInterval(interval);
        poller.setRegisters(registers);
        QElapsedTimer clock;
        QHash<QString, QList<qint64>> at;
        // A poll is recorded when its result is reported, whether it succeeded or not. The clock
        // has to run before the poller starts, or the first times would mean nothing.
        QObject::connect(&poller, &RegisterPoller::polled,
            [&](const RegisterPoll& p) { at[p.key()].append(clock.elapsed()); });
        clock.start();
        poller.start();
        // Done once every healthy register has 8 polls, which gives at least 7 gaps each. One not
        // polled yet has an empty list and so keeps the wait going; the odd register is not waited
        // for.
        const auto enough = [&] {
            for (const RegisterRecord& r : registers) {
                if (r.key() != odd && at.value(r.key()).size() < polls)
                    return false;
            }
            return true;
        };
        if (!runUntil(enough)) {
            state.SkipWithError("the healthy registers were not polled in time");
            return;
        }
        // Gaps of all healthy registers go into one list, so the median is over all of them, while
        // the longest shows a single register held up once. Times of 2000, 4000 and 6500 ms give
        // gaps of 2000 and 2500.
        std::vector<double> gaps;
        double longest = 0;
        for (const RegisterRecord& r : registers) {
            if (r.key() == odd)
                continue;
            const QList<qint64> times = at.value(r.key());
            for (int i = 1; i < times.size(); ++i) {
                gaps.push_back(double(times.at(i) - times.at(i - 1)));
                longest = std::max(longest, gaps.back());
            }
        }
        // The reported time is the length of the whole run; the result proper is in the counters.
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        const double median = benchfigures::median(gaps);
        state.counters["longest_gap_ms"] = longest;
        state.counters["median_gap_ms"] = median;
        static const char* const names[]
            = { "none", "one hung (holds every answer 60 s)", "one trickling (each answer over 2.5 s)" };
        benchfigures::note(QStringLiteral("hung register %1").arg(variant),
            QStringLiteral("poller, 12 registers of one server every %1 ms, %2: between two polls of a "
                           "healthy register at most %3 ms (median %4 ms), %5 polls each")
                .arg(interval)
                .arg(QString::fromLatin1(names[variant]))
                .arg(longest, 0, 'f', 0)
                .arg(median, 0, 'f', 0)
                .arg(polls));
    }
}

// Seconds for the requests one after the other, each sent once the last one's outcome came.
double floorOf(HttpsAccessManager& client, const QList<FsRequest>& requests)
{
    int next = 0;
    QEventLoop loop;
    // Sends the next request, or ends the loop when called with none left. As each outcome calls
    // it once, five requests mean six calls, and the sixth comes only after the last outcome. An
    // empty list ends at once.
    const auto send = [&] {
        if (next == requests.size())
            loop.quit();
        else
            client.getStatus(requests.at(next++));
    };
    const auto c1 = QObject::connect(
        &client, &HttpsAccessManager::resultReady, &loop, [&](const FsOutcome&) { send(); });
    // An error moves the chain on just as an answer does; otherwise one failed request would leave
    // the loop waiting for good.
    const auto c2 = QObject::connect(
        &client, &HttpsAccessManager::errorOccurred, &loop, [&](const FsError&) { send(); });
    QElapsedTimer timer;
    timer.start();
    // The first send runs from inside exec(), since a quit() before the loop runs would be lost
    // and an empty list would then hang.
    QTimer::singleShot(0, &loop, send);
    loop.exec();
    // The client outlives this call and is used for the next floor, while the lambdas refer to
    // this call's locals.
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    return timer.nsecsElapsed() / 1e9;
}

void BM_HungRegisterSweep(benchmark::State& state)
{
    Simulator sim;
    if (!sim.start({ QStringLiteral("--registers"), QStringLiteral("100"),
            QStringLiteral("--slow-register-ms"), QStringLiteral("60000") })) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    const QList<RegisterRecord> registers = sim.registers();
    const QString hung = sim.registerIn(QStringLiteral("slow")).key();
    const FsAuth auth = sim.auth();
    QList<FsRequest> requests;
    for (const RegisterRecord& r : registers) {
        // The hung register would hold up the whole one-by-one chain, so the floor covers the 99
        // others. The size of this list is also the number of answers the sweep waits for.
        if (r.key() != hung)
            requests << r.request(FsOperation::Status, auth);
    }
    HttpsAccessManager client;
    // A short unmeasured run, so that the first floor does not carry the cost of the client's
    // first requests.
    floorOf(client, requests.mid(0, 5));
    std::vector<double> sweeps;
    std::vector<double> floors;
    for (auto _ : state) {
        const double floor = floorOf(client, requests);
        RegisterPoller poller;
        poller.setCredentials([auth](const RegisterRecord&) { return auth; });
        poller.setRegisters(registers);
        int answered = 0;
        // Only successful polls count. If a healthy register fails, the total stays short and the
        // guard ends the run with an error instead of a flattering time.
        QObject::connect(
            &poller, &RegisterPoller::polled, [&](const RegisterPoll& p) { answered += p.ok ? 1 : 0; });
        QElapsedTimer timer;
        timer.start();
        poller.pollAll();
        if (!runUntil([&] { return answered == requests.size(); })) {
            state.SkipWithError("the healthy registers did not answer");
            return;
        }
        const double sweep = timer.nsecsElapsed() / 1e9;
        // Only the sweep is reported as the iteration's time; the floor taken just before it goes
        // into its own list.
        state.SetIterationTime(sweep);
        sweeps.push_back(sweep);
        floors.push_back(floor);
        poller.stop();
    }
    const double s = benchfigures::median(sweeps);
    const double f = benchfigures::median(floors);
    state.counters["sweep_ms"] = s * 1e3;
    state.counters["floor_ms"] = f * 1e3;
    benchfigures::note(QStringLiteral("hung register sweep"),
        QStringLiteral("poller, 100 registers of one server, one of them hung: the 99 others answered in "
                       "%1 ms, the floor (99 status round trips one after the other) %2 ms: ratio %3")
            .arg(s * 1e3, 0, 'f', 1)
            .arg(f * 1e3, 0, 'f', 1)
            .arg(f > 0 ? s / f : 0, 0, 'f', 2));
}

} // namespace

// The argument is the variant. One iteration is enough, as it already spans 8 polls of each
// healthy register at 2 s intervals.
BENCHMARK(BM_HungRegisterGaps)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// Five iterations give five pairs of floor and sweep, and the medians keep one disturbed pair from
// deciding the ratio.
BENCHMARK(BM_HungRegisterSweep)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
