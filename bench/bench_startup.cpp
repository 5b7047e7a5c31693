// Start-up to the first painted window: the program (its own main(), built with a hook that
// quits after the first paint) beside two yardsticks with the same hook: a minimal Qt Widgets
// program (one label) and the program's bare widget tree (its window's Designer forms, none of
// its logic). Each is started as a fresh process, in rotating order, N times; on Qt's offscreen
// platform and on a real X server (Xvfb), where painting goes through the X protocol. Figures:
// the medians and the program's ratio to each yardstick.
#include "benchfigures.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

// An X server of its own for the run, on a display number it picks.
class VirtualDisplay {
public:
    bool start()
    {
        server.setProgram(QStringLiteral("Xvfb"));
        server.setArguments({ QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
            QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp") });
        server.setStandardErrorFile(QProcess::nullDevice());
        server.start();
        if (!server.waitForStarted(10000))
            return false;
        QByteArray out;
        while (!out.contains('\n') && server.waitForReadyRead(10000))
            out += server.readAllStandardOutput();
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (ok)
            display = QStringLiteral(":%1").arg(number);
        return ok;
    }
    ~VirtualDisplay()
    {
        server.terminate();
        if (!server.waitForFinished(5000)) {
            server.kill();
            server.waitForFinished();
        }
    }
    QString display;

private:
    QProcess server;
};

// Seconds from starting the process to its "first-paint" line; negative on failure. With a
// display, on it through the xcb platform; otherwise offscreen.
double timeToFirstPaint(const QString& program, const QString& display = QString())
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (display.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
    }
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
    const bool onX = state.range(0) != 0;
    VirtualDisplay x;
    if (onX && !x.start()) {
        state.SkipWithError("Xvfb did not start (scripts/bench.sh installs it)");
        return;
    }
    const QString display = onX ? x.display : QString();
    const QStringList programs { QStringLiteral(PARVELIN_STARTUP_PROBE),
        QStringLiteral(PARVELIN_MINIMAL_WIDGET), QStringLiteral(PARVELIN_BARE_WIDGET_TREE) };
    // One unmeasured start of each first: page cache and fontconfig's cache warm for all.
    for (const QString& program : programs) {
        if (timeToFirstPaint(program, display) < 0) {
            state.SkipWithError("a start-up probe did not show its window");
            return;
        }
    }
    std::vector<std::vector<double>> times(size_t(programs.size()));
    int first = 0;
    for (auto _ : state) {
        // Rotating the order evens out drift of the machine's load between them.
        for (int k = 0; k < programs.size(); ++k) {
            const int i = (first + k) % programs.size();
            const double t = timeToFirstPaint(programs.at(i), display);
            if (t < 0) {
                state.SkipWithError("a start-up probe did not show its window");
                return;
            }
            times[size_t(i)].push_back(t);
            if (i == 0)
                state.SetIterationTime(t);
        }
        first = (first + 1) % programs.size();
    }
    const double p = benchfigures::median(times[0]);
    const double m = benchfigures::median(times[1]);
    const double b = benchfigures::median(times[2]);
    state.counters["parvelin_ms"] = p * 1e3;
    state.counters["minimal_ms"] = m * 1e3;
    state.counters["bare_tree_ms"] = b * 1e3;
    state.counters["ratio"] = m > 0 ? p / m : 0;
    benchfigures::note(QStringLiteral("start-up %1").arg(onX),
        QStringLiteral("start-up to the first painted window, %1: program %2 ms, minimal Widgets program "
                       "%3 ms: ratio %4 (goal: at most 1.3); bare widget tree %5 ms: ratio %6 to the "
                       "minimal program, the program %7 to the bare tree")
            .arg(onX ? QStringLiteral("Xvfb") : QStringLiteral("offscreen"))
            .arg(p * 1e3, 0, 'f', 1)
            .arg(m * 1e3, 0, 'f', 1)
            .arg(m > 0 ? p / m : 0, 0, 'f', 2)
            .arg(b * 1e3, 0, 'f', 1)
            .arg(m > 0 ? b / m : 0, 0, 'f', 2)
            .arg(b > 0 ? p / b : 0, 0, 'f', 2));
}

} // namespace

// 0: offscreen; 1: under Xvfb.
BENCHMARK(BM_StartUpToFirstPaint)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
