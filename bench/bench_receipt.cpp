// Receipt rendering and display for receipts of 10, 100, 1,000 and 10,000 items:
// DocVisualizer::parse; Qt's HTML import of the page alone (no layout) and with a full layout at
// a set page width; the document page's first paint (showDoc until the first screen is painted)
// and its whole page (until the last piece is in), with the longest stall of the event loop
// meanwhile; and the same for the page as it was before, one table put in at once. Figures: each
// size as a ratio to the 10-item figure of the same run, and the goals' checks.
#include "auxkitcore.h"
#include "benchfigures.h"
#include "docvisualizer.h"
#include "docviewwidget.h"
#include "onetablepage.h"
#include "receipts.h"
#include "showdoc.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QElapsedTimer>
#include <QTextBrowser>
#include <QTemporaryDir>
#include <QTimer>
#include <QEventLoop>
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

// What this times is Qt's import of the page's HTML: the browser is never shown, so its page
// size stays 0x0 and nothing is laid out.
void BM_ReceiptImport(benchmark::State& state)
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
        benchmark::DoNotOptimize(browser.document()->blockCount());
        times.push_back(clock.nsecsElapsed() / 1e9);
    }
    state.SetComplexityN(state.range(0));
    benchfigures::record(QStringLiteral("import"), long(state.range(0)), benchfigures::median(times));
    reportScaling(QStringLiteral("import"), long(state.range(0)));
}

// Import and a full layout of the one table, at the width the document page lays it out at.
void BM_ReceiptLayout(benchmark::State& state)
{
    DocVisualizer visualizer;
    const QString html = visualizer.parse(receiptWithItems(int(state.range(0))));
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QTextDocument doc;
        doc.setUndoRedoEnabled(false);
        doc.setTextWidth(860);
        doc.setHtml(html);
        // The document size needs the whole page laid out.
        benchmark::DoNotOptimize(doc.documentLayout()->documentSize());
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
        showAndWait(page, doc);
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

// Every figure of a stage across the sizes, and each as a ratio to the 10-item figure.
void reportSizes(const QString& stage, const QString& unit = QStringLiteral("ms"), double scale = 1e3)
{
    QStringList values;
    QStringList ratios;
    const double base = benchfigures::value(stage, 10);
    for (long n : { 10L, 100L, 1000L, 10000L }) {
        const double v = benchfigures::value(stage, n);
        values << (v > 0 ? QString::number(v * scale, 'f', v * scale < 100 ? 1 : 0) : QStringLiteral("-"));
        // A figure near nothing (the stall of a page that goes in whole) makes no base.
        ratios << (v > 0 && base > 1e-3 ? QString::number(v / base, 'f', 1) : QStringLiteral("-"));
    }
    benchfigures::note(stage + QStringLiteral(" sizes"),
        QStringLiteral("%1, 10 / 100 / 1,000 / 10,000 items: %2 %3; to the 10-item figure: %4")
            .arg(stage, values.join(QStringLiteral(" / ")), unit, ratios.join(QStringLiteral(" / "))));
}

// The document page's browser, the size it has in a 900x700 page.
QSize browserSize()
{
    DocViewWidget page;
    page.resize(900, 700);
    page.show();
    return page.findChild<QTextBrowser*>(QStringLiteral("textBrowser"))->size();
}

// What the user waits for: the fetched document handed to the page until its first screen is
// painted (the rest of a long page comes after, from the event loop).
void BM_ReceiptFirstPaint(benchmark::State& state)
{
    const long n = long(state.range(0));
    const QVariantMap doc = receiptWithItems(int(n));
    DocViewWidget page;
    page.resize(900, 700);
    page.show();
    DocVisualizer visualizer;
    std::vector<double> times;
    std::vector<double> beyondRenderer;
    int round = 0;
    const auto renderer = [&] {
        QElapsedTimer clock;
        clock.start();
        benchmark::DoNotOptimize(visualizer.parse(doc).size());
        return clock.nsecsElapsed() / 1e9;
    };
    for (auto _ : state) {
        // The renderer's own time for the same document next to each run, off the clock, before
        // and after it in turn: on a shared machine only a paired figure says what the page adds.
        double parse = 0;
        state.PauseTiming();
        if (round % 2 == 0)
            parse = renderer();
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        showAndWait(page, doc);
        benchmark::DoNotOptimize(page.grab());
        const double t = clock.nsecsElapsed() / 1e9;
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (round++ % 2 == 1)
            parse = renderer();
        state.ResumeTiming();
        times.push_back(t);
        beyondRenderer.push_back(t - parse);
    }
    state.SetComplexityN(n);
    const double t = benchfigures::record(QStringLiteral("first paint"), n, benchfigures::median(times));
    const double beyond = benchfigures::median(beyondRenderer);
    state.counters["beyond_renderer_ms"] = beyond * 1e3;
    reportSizes(QStringLiteral("first paint"));
    const double ten = benchfigures::value(QStringLiteral("first paint"), 10);
    if (n == 1000 && ten > 0)
        benchfigures::note(QStringLiteral("first paint goal 1000"),
            QStringLiteral("first paint, 1,000 items: %1 times the 10-item one (goal: at most 3)")
                .arg(t / ten, 0, 'f', 2));
    if (n == 10000)
        benchfigures::note(QStringLiteral("first paint goal 10000"),
            QStringLiteral("first paint, 10,000 items: %1 ms, %2 ms beyond the renderer's own time (goal: "
                           "at most 15 ms)")
                .arg(t * 1e3, 0, 'f', 1)
                .arg(beyond * 1e3, 0, 'f', 1));
}

// The same for the page as it was: the one table imported, laid out and painted at once. Its
// whole page is its first paint, and the event loop stands still all that time.
void BM_ReceiptFirstPaintOneTable(benchmark::State& state)
{
    const long n = long(state.range(0));
    const QVariantMap doc = receiptWithItems(int(n));
    DocVisualizer visualizer;
    QTextBrowser browser;
    browser.setOpenLinks(false);
    browser.resize(browserSize());
    browser.show();
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        showAsOneTable(&browser, visualizer.parse(doc));
        benchmark::DoNotOptimize(browser.grab());
        times.push_back(clock.nsecsElapsed() / 1e9);
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
    benchfigures::record(QStringLiteral("one table, first paint"), n, benchfigures::median(times));
    reportSizes(QStringLiteral("one table, first paint"));
}

// The whole page: from showDoc until the last piece is in, with the event loop running as in
// the program; meanwhile a 10 ms timer notes its largest gap, the longest the window stood still,
// counted from before showDoc. The whole-page actions are in bench_wholepage.cpp.
void BM_ReceiptWholePage(benchmark::State& state)
{
    const long n = long(state.range(0));
    const QVariantMap doc = receiptWithItems(int(n));
    DocViewWidget page;
    page.resize(900, 700);
    page.show();
    std::vector<double> times;
    std::vector<double> stalls;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        page.showDoc(doc);
        page.grab();
        // From the start: showDoc (the renderer's time, for a short document) and the first
        // paint are synchronous, and the window stands still through them as through any piece.
        qint64 last = 0;
        qint64 longest = 0;
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        QEventLoop loop;
        QObject::connect(&page, &DocViewWidget::pageCompleted, &loop, &QEventLoop::quit);
        tick.start();
        if (!page.isPageComplete())
            loop.exec();
        const qint64 end = clock.nsecsElapsed();
        longest = std::max(longest, end - last);
        times.push_back(end / 1e9);
        stalls.push_back(longest / 1e9);
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
    const double stall
        = benchfigures::record(QStringLiteral("longest stall"), n, benchfigures::median(stalls));
    benchfigures::record(QStringLiteral("whole page"), n, benchfigures::median(times));
    state.counters["stall_ms"] = stall * 1e3;
    reportSizes(QStringLiteral("whole page"));
    reportSizes(QStringLiteral("longest stall"));
}

} // namespace

BENCHMARK(BM_ReceiptParse)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ReceiptImport)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ReceiptLayout)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ReceiptFirstPaint)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ReceiptFirstPaintOneTable)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ReceiptWholePage)->RangeMultiplier(10)->Range(10, 10000)->Unit(benchmark::kMillisecond);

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
    const double plain = benchfigures::value(QStringLiteral("first paint"), long(state.range(0)));
    if (plain > 0)
        benchfigures::note(QStringLiteral("on screen logged %1").arg(state.range(0)),
            QStringLiteral("%1-item receipt's first paint with logging on: %2 ms (%3 ms without)")
                .arg(state.range(0))
                .arg(logged * 1e3, 0, 'f', 1)
                .arg(plain * 1e3, 0, 'f', 1));
}

} // namespace

BENCHMARK(BM_ReceiptOnScreenLogged)->Arg(1000)->Unit(benchmark::kMillisecond);
