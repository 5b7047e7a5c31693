// The registers page polling a fleet of 100, 1,000 and 10,000 registers on one simulator: the wall
// time of a whole round of the window's poller against the floor, as many status round trips one
// after the other through the program's client in the same run; what "Обновить всё" takes by
// itself (the call, not the round it starts); the longest the window's event loop was held
// during a round (a zero-interval timer on the window's thread: the longest gap between two of its
// ticks); and the page's batches, each the handling of the one event in which a batch of answers
// went into the table (read into their rows, one change for the views, the sort, the summary),
// timed by the benchmark program's application. Once with the page on screen, once with the
// window on another page (shown:0), where no paint follows a batch. The simulator's slow register
// answers at once here, so that the round is the poller's.
//
// Beside it, the remembered registers' store adding 100, 1,000 and 10,000 registers one at a time
// (as the form's statuses add them) and as one list (as "Добавить кассы…" does).
#include "benchfigures.h"
#include "fsauth.h"
#include "fsrequest.h"
#include "httpsaccessmanager.h"
#include "mainwidget.h"
#include "pvconfig.h"
#include "registerpoller.h"
#include "registersmodel.h"
#include "registerspage.h"
#include "registerstore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "benchsimulator.h"

#include <vector>

namespace {

// The simulator with a fleet of |registers|, none of them slow.
class FleetSimulator : public BenchSimulator {
public:
    bool start(int registers)
    {
        return BenchSimulator::start({ QStringLiteral("--registers"), QString::number(registers),
            QStringLiteral("--slow-register-ms"), QStringLiteral("0") });
    }
};

// Runs the event loop until |done| says so; false when ten minutes pass first.
bool runUntil(const std::function<bool()>& done)
{
    QElapsedTimer guard;
    guard.start();
    while (!done()) {
        if (guard.elapsed() > 600000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Seconds for the requests one after the other, each sent once the last one's outcome came.
double floorOf(HttpsAccessManager& client, const QList<FsRequest>& requests)
{
    int next = 0;
    int failed = 0;
    QEventLoop loop;
    const auto send = [&] {
        // next counts requests already sent. With five requests, the outcome of the fifth finds
        // next at 5 and ends the loop.
        if (next == requests.size())
            loop.quit();
        else
            client.getStatus(requests.at(next++));
    };
    const auto c1 = QObject::connect(
        &client, &HttpsAccessManager::resultReady, &loop, [&](const FsOutcome&) { send(); });
    const auto c2 = QObject::connect(&client, &HttpsAccessManager::errorOccurred, &loop, [&](const FsError&) {
        // A failure still sends the next request, so the chain reaches its end; the whole run then
        // returns -1 instead of a time.
        ++failed;
        send();
    });
    QElapsedTimer timer;
    timer.start();
    // The first send is queued so that it runs inside exec(). With an empty list, a direct call
    // would quit a loop not yet running, and exec() would then never return.
    QTimer::singleShot(0, &loop, send);
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    return failed ? -1 : seconds;
}

double longestOf(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void BM_RegistersRound(benchmark::State& state)
{
    const int Registers = int(state.range(0));
    const bool shown = state.range(1) != 0;
    FleetSimulator sim;
    if (!sim.start(Registers)) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    QTemporaryDir settings;
    PvConfig::setDefaultFileName(settings.filePath(QStringLiteral("pv.conf")));
    FsAuth auth;
    auth.setCashier(sim.value(QStringLiteral("cashier")));
    auth.setPassword(sim.value(QStringLiteral("password")));
    auth.setClient(sim.value(QStringLiteral("client")));
    PvConfig().setAuth(auth, PvConfig::PasswordKeeping::InStoreOrFile);
    QList<FsRequest> requests;
    RegisterStore store;
    QList<RegisterRecord> records;
    for (int i = 1; i <= Registers; ++i) {
        RegisterRecord r;
        r.host = sim.value(QStringLiteral("host"));
        r.port = quint16(sim.value(QStringLiteral("port")).toUInt());
        r.scheme = QStringLiteral("HTTP");
        r.cashier = auth.cashier();
        r.client = auth.client();
        r.serial = sim.value(QStringLiteral("register.%1").arg(i)).section(QLatin1Char(' '), 0, 0);
        records << r;
        requests << r.request(FsOperation::Status, auth);
    }
    store.rememberAll(records);

    {
        MainWidget window;
        window.resize(1280, 720);
        window.show();
        auto* page = window.findChild<RegistersPage*>(QStringLiteral("pageRegisters"));
        auto* button = window.findChild<QPushButton*>(QStringLiteral("pbRegisters"));
        // The first round starts with the window (with the search for the open shift's opening);
        // the page is then on screen for the rounds measured, or the window stays on its first page.
        if (!page || !button || !runUntil([page, Registers] {
                return page->poller()->total() == Registers && !page->poller()->isPolling();
            })) {
            state.SkipWithError("the first round did not end");
            PvConfig::setDefaultFileName(QString());
            return;
        }
        if (shown) {
            button->click();
            runUntil([page] { return page->isVisible(); });
        } else if (page->isVisible()) {
            state.SkipWithError("the registers page is on screen at the start");
            PvConfig::setDefaultFileName(QString());
            return;
        }
        // A batch: the answers polled since the last one, put into the table by the event being
        // handled when the model says its rows changed.
        int answers = 0;
        int batchAnswers = -1;
        const auto counting
            = QObject::connect(page->poller(), &RegisterPoller::polled, page, [&] { ++answers; });
        const auto marking = QObject::connect(page->model(), &QAbstractItemModel::dataChanged, page, [&] {
            batchAnswers = qMax(batchAnswers, answers);
            answers = 0;
        });
        std::vector<double> batches;
        std::vector<double> batchSizes;
        double longestOther = 0;
        benchfigures::DeliveryWatch watch;
        watch.started = [&] { batchAnswers = -1; };
        watch.finished = [&](qint64 nsecs) {
            if (batchAnswers > 0) {
                batches.push_back(nsecs / 1e6);
                batchSizes.push_back(batchAnswers);
            } else {
                longestOther = qMax(longestOther, nsecs / 1e6);
            }
        };
        HttpsAccessManager client;
        floorOf(client, requests.mid(0, 5));

        std::vector<double> rounds;
        std::vector<double> floors;
        std::vector<double> stalls;
        std::vector<double> longestBatches;
        std::vector<double> roundBatches;
        std::vector<double> others;
        std::vector<double> sizes;
        std::vector<double> refreshes;
        int n = 0;
        for (auto _ : state) {
            double round = 0;
            double floor = 0;
            double stall = 0;
            for (int k = 0; k < 2; ++k) {
                if ((n + k) % 2 == 0) {
                    floor = floorOf(client, requests);
                    continue;
                }
                QElapsedTimer tick;
                qint64 longest = 0;
                QTimer probe;
                probe.setInterval(0);
                QObject::connect(&probe, &QTimer::timeout, [&] {
                    longest = qMax(longest, tick.nsecsElapsed());
                    tick.restart();
                });
                batches.clear();
                batchSizes.clear();
                longestOther = 0;
                QElapsedTimer timer;
                // The round ends as the poller says so, after the page's last batch: runUntil()
                // looks only every 50 ms while the probe keeps the loop busy, which would round
                // the time up to that.
                bool ended = false;
                qint64 endedAt = 0;
                const auto c = QObject::connect(page->poller(), &RegisterPoller::roundFinished, [&] {
                    ended = true;
                    endedAt = timer.nsecsElapsed();
                });
                timer.start();
                tick.start();
                probe.start();
                benchfigures::setDeliveryWatch(&watch);
                QElapsedTimer call;
                call.start();
                page->refreshAll();
                refreshes.push_back(call.nsecsElapsed() / 1e6);
                const bool ok = runUntil([&] { return ended; });
                benchfigures::setDeliveryWatch(nullptr);
                round = endedAt / 1e9;
                probe.stop();
                longestBatches.push_back(longestOf(batches));
                roundBatches.insert(roundBatches.end(), batches.begin(), batches.end());
                sizes.insert(sizes.end(), batchSizes.begin(), batchSizes.end());
                others.push_back(longestOther);
                QObject::disconnect(c);
                stall = longest / 1e6;
                if (!ok)
                    round = -1;
            }
            ++n;
            if (round < 0 || floor < 0) {
                state.SkipWithError("a round or a request failed");
                break;
            }
            state.SetIterationTime(round);
            rounds.push_back(round);
            floors.push_back(floor);
            stalls.push_back(stall);
        }
        const double r = benchfigures::median(rounds);
        const double f = benchfigures::median(floors);
        const double s = benchfigures::median(stalls);
        const double worst = longestOf(stalls);
        const double b = benchfigures::median(longestBatches);
        state.counters["round_ms"] = r * 1e3;
        state.counters["floor_ms"] = f * 1e3;
        state.counters["ratio"] = f > 0 ? r / f : 0;
        state.counters["stall_ms"] = s;
        state.counters["batch_ms"] = b;
        const double refresh = benchfigures::median(refreshes);
        state.counters["refresh_ms"] = refresh;
        benchfigures::note(
            (shown ? QStringLiteral("registers round %1") : QStringLiteral("registers round %1, page hidden"))
                .arg(Registers),
            QStringLiteral(
                "registers page %7, %1 registers of one simulator: a round %2 ms, the floor (%1 status "
                "round trips one after the other) %3 ms: ratio %4; the window's longest event-loop "
                "stall during a round %5 ms (median of rounds; worst %6 ms; goal: at most 16 ms); "
                "a batch of answers into the table: %8 a round, %9 answers at most, each %10 ms "
                "(median of all), the round's longest %11 ms (median of rounds; worst %12 ms); "
                "the longest other event's handling %13 ms (median of rounds; worst %14 ms); "
                "\"Обновить всё\" by itself %15 ms")
                .arg(Registers)
                .arg(r * 1e3, 0, 'f', 1)
                .arg(f * 1e3, 0, 'f', 1)
                .arg(f > 0 ? r / f : 0, 0, 'f', 2)
                .arg(s, 0, 'f', 1)
                .arg(worst, 0, 'f', 1)
                .arg(shown ? QStringLiteral("on screen")
                           : QStringLiteral("hidden (the window on its first page)"))
                .arg(rounds.empty() ? 0 : double(roundBatches.size()) / rounds.size(), 0, 'f', 1)
                .arg(longestOf(sizes), 0, 'f', 0)
                .arg(benchfigures::median(roundBatches), 0, 'f', 2)
                .arg(b, 0, 'f', 2)
                .arg(longestOf(longestBatches), 0, 'f', 2)
                .arg(benchfigures::median(others), 0, 'f', 2)
                .arg(longestOf(others), 0, 'f', 2)
                .arg(refresh, 0, 'f', 2));
        QObject::disconnect(counting);
        QObject::disconnect(marking);
    }
    PvConfig::setDefaultFileName(QString());
}

RegisterRecord storedRecord(int i)
{
    RegisterRecord r;
    r.host = QStringLiteral("kassa.shop.local");
    r.port = 8180;
    r.scheme = QStringLiteral("HTTPS");
    r.cashier = QStringLiteral("79990000001");
    r.client = QStringLiteral("shop");
    r.serial = QStringLiteral("0491%1").arg(i, 12, 10, QLatin1Char('0'));
    return r;
}

// |state.range(0)| registers into an empty store, one remember() each, then the same number as one
// list into another; and the last remember() at that size, against the first.
void BM_RegisterStoreAdd(benchmark::State& state)
{
    const int n = int(state.range(0));
    QList<RegisterRecord> records;
    for (int i = 1; i <= n; ++i)
        records << storedRecord(i);
    std::vector<double> ones;
    std::vector<double> lists;
    std::vector<double> lasts;
    for (auto _ : state) {
        QTemporaryDir dir;
        RegisterStore store(dir.filePath(QStringLiteral("pv.conf")));
        QElapsedTimer timer;
        timer.start();
        qint64 last = 0;
        for (int i = 0; i < n; ++i) {
            const qint64 before = timer.nsecsElapsed();
            store.remember(records.at(i));
            last = timer.nsecsElapsed() - before;
        }
        const double one = timer.nsecsElapsed() / 1e6;
        if (store.count() != n) {
            state.SkipWithError("the store lost registers");
            return;
        }
        RegisterStore batch(dir.filePath(QStringLiteral("other.conf")));
        timer.restart();
        batch.rememberAll(records);
        const double list = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(one / 1e3);
        ones.push_back(one);
        lists.push_back(list);
        lasts.push_back(last / 1e6);
    }
    const double one = benchfigures::median(ones);
    const double list = benchfigures::median(lists);
    const double last = benchfigures::median(lasts);
    state.counters["one_by_one_ms"] = one;
    state.counters["as_a_list_ms"] = list;
    state.counters["last_one_ms"] = last;
    benchfigures::note(QStringLiteral("register store %1").arg(n),
        QStringLiteral("register store, %1 registers: one at a time %2 ms (%3 ms the last one), as one list "
                       "%4 ms")
            .arg(n)
            .arg(one, 0, 'f', 1)
            .arg(last, 0, 'f', 3)
            .arg(list, 0, 'f', 1));
}

} // namespace

BENCHMARK(BM_RegistersRound)
    ->ArgNames({ "registers", "shown" })
    ->Args({ 100, 1 })
    ->Args({ 100, 0 })
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegistersRound)
    ->ArgNames({ "registers", "shown" })
    ->Args({ 1000, 1 })
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegistersRound)
    ->ArgNames({ "registers", "shown" })
    ->Args({ 10000, 1 })
    ->Args({ 10000, 0 })
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegisterStoreAdd)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
