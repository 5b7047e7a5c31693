// Receipt rendering: DocVisualizer::parse, then the text browser's layout of the page, for
// receipts of 10, 100, 1,000 and 10,000 items, and the whole way to the screen (the document
// page's showDoc and its first paint). Figures: milliseconds per stage and size, and how each
// tenfold size scales the time (goal: at most 12).
#include "auxkitcore.h"
#include "benchfigures.h"
#include "docvisualizer.h"
#include "docviewwidget.h"
#include "receipts.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QElapsedTimer>
#include <QTextBrowser>
#include <QTemporaryDir>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

void reportScaling(const QString& stage, long n)
{
    const double now = benchfigures::value(stage, n);
    const double before = benchfigures::value(stage, n / 10);
    if (now > 0 && before > 0)
        benchfigures::note(stage + QString::number(n),
            QStringLiteral("%1: %2 items %3 ms, %4 items %5 ms: %6 times (goal: at most 12)")
                .arg(stage)
                .arg(n / 10)
                .arg(before * 1e3, 0, 'f', 2)
                .arg(n)
                .arg(now * 1e3, 0, 'f', 2)
                .arg(now / before, 0, 'f', 1));
}

void BM_ReceiptParse(benchmark::State& state)
{
    const QVariantMap doc = receiptWithItems(int(state.range(0)));
    if (doc.isEmpty()) {
        state.SkipWithError("no receipt fixture");
        return;
    }
    DocVisualizer visualizer;
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const QString html = visualizer.parse(doc);
        benchmark::DoNotOptimize(html.size());
        times.push_back(clock.nsecsElapsed() / 1e9);
    }
    state.SetComplexityN(state.range(0));
    benchfigures::record(QStringLiteral("parse"), long(state.range(0)), benchfigures::median(times));
    reportScaling(QStringLiteral("parse"), long(state.range(0)));
}

void BM_ReceiptLayout(benchmark::State& state)
{
    DocVisualizer visualizer;
    const QString html = visualizer.parse(receiptWithItems(int(state.range(0))));
    QTextBrowser browser;
    browser.resize(480, 800);
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        browser.setHtml(html);
        // The document size needs the whole page laid out.
        benchmark::DoNotOptimize(browser.document()->documentLayout()->documentSize());
        times.push_back(clock.nsecsElapsed() / 1e9);
    }
    state.SetComplexityN(state.range(0));
    benchfigures::record(QStringLiteral("layout"), long(state.range(0)), benchfigures::median(times));
    reportScaling(QStringLiteral("layout"), long(state.range(0)));
}

// Seconds from handing the document to the page until the page is painted, one per iteration.
std::vector<double> timeShowDoc(benchmark::State& state, DocViewWidget& page, const QVariantMap& doc)
{
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        page.showDoc(doc);
        benchmark::DoNotOptimize(page.grab());
        times.push_back(clock.nsecsElapsed() / 1e9);
        // The page lets the previous document go once the event loop runs again, after the
        // paint; the event loop would, so do that here, off the clock.
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    return times;
}

// What the user waits for: the fetched document handed to the page until the page is painted.
void BM_ReceiptOnScreen(benchmark::State& state)
{
    const QVariantMap doc = receiptWithItems(int(state.range(0)));
    DocViewWidget page;
    page.resize(900, 700);
    page.show();
    const std::vector<double> times = timeShowDoc(state, page, doc);
    state.SetComplexityN(state.range(0));
    const double t = benchfigures::record(
        QStringLiteral("on screen"), long(state.range(0)), benchfigures::median(times));
    reportScaling(QStringLiteral("on screen"), long(state.range(0)));
    if (state.range(0) == 1000)
        benchfigures::note(QStringLiteral("on screen 1000"),
            QStringLiteral("1,000-item receipt on screen in %1 ms (goal: under 100 ms)")
                .arg(t * 1e3, 0, 'f', 1));
}

} // namespace

BENCHMARK(BM_ReceiptParse)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ReceiptLayout)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ReceiptOnScreen)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

namespace {

// The same with the program's logging on, as main() sets it up (a log file, and the console,
// here sent to /dev/null): the page goes to the log as a warning, one line of its full HTML.
void BM_ReceiptOnScreenLogged(benchmark::State& state)
{
    QTemporaryDir dir;
    const QVariantMap doc = receiptWithItems(int(state.range(0)));
    DocViewWidget page;
    page.resize(900, 700);
    page.show();
    std::fflush(stderr);
    const int console = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    LoggerManager::setKeepLogHandlers(false);
    LoggerManager::setDebugOuts(LoggerManager::QtDebugOuts(3));
    LoggerManager::initLog(dir.path(), 1, true, QtDebugMsg);
    const std::vector<double> times = timeShowDoc(state, page, doc);
    LoggerManager::releaseLog();
    std::fflush(stderr);
    dup2(console, STDERR_FILENO);
    close(console);
    close(null);
    const double logged = benchfigures::median(times);
    const double plain = benchfigures::value(QStringLiteral("on screen"), long(state.range(0)));
    if (plain > 0)
        benchfigures::note(QStringLiteral("on screen logged %1").arg(state.range(0)),
            QStringLiteral("%1-item receipt on screen with logging on: %2 ms (%3 ms without)")
                .arg(state.range(0))
                .arg(logged * 1e3, 0, 'f', 1)
                .arg(plain * 1e3, 0, 'f', 1));
}

} // namespace

BENCHMARK(BM_ReceiptOnScreenLogged)->Arg(1000)->Unit(benchmark::kMillisecond);
