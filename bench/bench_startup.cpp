// Start-up to the first painted window: the program (its own main(), built with a hook that
// quits after the first paint) beside a minimal Qt Widgets program with the same hook, each
// started as a fresh process, alternately, N times. Figures: the medians and their ratio.
#include "benchfigures.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

// Seconds from starting the process to its "first-paint" line; negative on failure.
double timeToFirstPaint(const QString& program)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());

    QElapsedTimer clock;
    clock.start();
    process.start(program, QStringList());
    double seconds = -1;
    QByteArray out;
    while (process.waitForReadyRead(30000)) {
        out += process.readAllStandardOutput();
        if (out.contains("first-paint\n")) {
            seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            break;
        }
    }
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return seconds;
}

void BM_StartUpToFirstPaint(benchmark::State& state)
{
    const QString program = QStringLiteral(PARVELIN_STARTUP_PROBE);
    const QString minimal = QStringLiteral(PARVELIN_MINIMAL_WIDGET);
    // One unmeasured start of each first: page cache and fontconfig's cache warm for both.
    if (timeToFirstPaint(program) < 0 || timeToFirstPaint(minimal) < 0) {
        state.SkipWithError("a start-up probe did not show its window");
        return;
    }
    std::vector<double> programTimes;
    std::vector<double> minimalTimes;
    bool programFirst = true;
    for (auto _ : state) {
        double p;
        double m;
        // Alternating the order evens out drift of the machine's load between the two.
        if (programFirst) {
            p = timeToFirstPaint(program);
            m = timeToFirstPaint(minimal);
        } else {
            m = timeToFirstPaint(minimal);
            p = timeToFirstPaint(program);
        }
        programFirst = !programFirst;
        if (p < 0 || m < 0) {
            state.SkipWithError("a start-up probe did not show its window");
            return;
        }
        state.SetIterationTime(p);
        programTimes.push_back(p);
        minimalTimes.push_back(m);
    }
    const double p = benchfigures::median(programTimes);
    const double m = benchfigures::median(minimalTimes);
    state.counters["parvelin_ms"] = p * 1e3;
    state.counters["minimal_ms"] = m * 1e3;
    state.counters["ratio"] = m > 0 ? p / m : 0;
    benchfigures::note(QStringLiteral("start-up"),
        QStringLiteral("start-up to the first painted window: %1 ms, minimal Widgets program %2 ms: "
                       "ratio %3 (goal: at most 1.3)")
            .arg(p * 1e3, 0, 'f', 1)
            .arg(m * 1e3, 0, 'f', 1)
            .arg(m > 0 ? p / m : 0, 0, 'f', 2));
}

} // namespace

BENCHMARK(BM_StartUpToFirstPaint)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
