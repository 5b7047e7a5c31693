// Peak memory with a receipt of 10 to 10,000 items shown whole: the benchmark program started
// again as a child that shows the document page, empty or with the receipt (all of it arrived),
// and reports its peak resident size (VmHWM); the same with the page as it was before, the one
// table put in at once. Figures: the peaks, the receipt's share, and each size to the 10-item one.
#include "benchfigures.h"
#include "docviewwidget.h"
#include "docvisualizer.h"
#include "onetablepage.h"
#include "peakmemory.h"
#include "receipts.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTextBrowser>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

const char ChildOption[] = "--peak-memory-child=";
// After the item count: the page as it was, one table at once.
const char OneTableSuffix[] = "-one-table";

// KiB of the child's peak, or -1.
qint64 childPeak(int items, bool oneTable = false)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start(QCoreApplication::applicationFilePath(),
        { QString::fromLatin1(ChildOption) + QString::number(items)
            + (oneTable ? QString::fromLatin1(OneTableSuffix) : QString()) });
    if (!child.waitForFinished(120000) || child.exitCode() != 0)
        return -1;
    bool ok = false;
    const qint64 kib = child.readAllStandardOutput().trimmed().toLongLong(&ok);
    return ok ? kib : -1;
}

void BM_PeakMemoryReceiptShown(benchmark::State& state)
{
    const int items = int(state.range(0));
    qint64 empty = -1;
    qint64 shown = -1;
    qint64 before = -1;
    for (auto _ : state) {
        empty = childPeak(0);
        shown = childPeak(items);
        before = childPeak(items, true);
    }
    if (empty < 0 || shown < 0 || before < 0) {
        state.SkipWithError("the memory probe failed");
        return;
    }
    state.counters["empty_MiB"] = empty / 1024.0;
    state.counters["shown_MiB"] = shown / 1024.0;
    state.counters["one_table_MiB"] = before / 1024.0;
    benchfigures::record(QStringLiteral("peak memory"), items, shown / 1024.0);
    benchfigures::record(QStringLiteral("one table, peak memory"), items, before / 1024.0);
    benchfigures::note(QStringLiteral("peak memory %1").arg(items),
        QStringLiteral("peak memory, %1 items: document page empty %2 MiB, with the receipt %3 MiB "
                       "(%4 MiB for the receipt); one table at once %5 MiB (%6 MiB for the receipt)")
            .arg(items)
            .arg(empty / 1024.0, 0, 'f', 1)
            .arg(shown / 1024.0, 0, 'f', 1)
            .arg((shown - empty) / 1024.0, 0, 'f', 1)
            .arg(before / 1024.0, 0, 'f', 1)
            .arg((before - empty) / 1024.0, 0, 'f', 1));
    QStringList ratios;
    const double base = benchfigures::value(QStringLiteral("peak memory"), 10);
    for (long n : { 10L, 100L, 1000L, 10000L }) {
        const double v = benchfigures::value(QStringLiteral("peak memory"), n);
        ratios << (v > 0 && base > 0 ? QString::number(v / base, 'f', 2) : QStringLiteral("-"));
    }
    benchfigures::note(QStringLiteral("peak memory sizes"),
        QStringLiteral("peak memory to the 10-item figure, 10 / 100 / 1,000 / 10,000 items: %1")
            .arg(ratios.join(QStringLiteral(" / "))));
}

} // namespace

BENCHMARK(BM_PeakMemoryReceiptShown)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The child's side, called by main() before anything else; returns -1 when not a child.
int runPeakMemoryChild(int argc, char* argv[])
{
    int items = -1;
    bool oneTable = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], ChildOption, sizeof ChildOption - 1) == 0) {
            items = std::atoi(argv[i] + sizeof ChildOption - 1);
            oneTable = std::strstr(argv[i], OneTableSuffix) != nullptr;
        }
    }
    if (items < 0)
        return -1;
    DocViewWidget page;
    page.resize(900, 700);
    page.show();
    if (oneTable) {
        auto* browser = page.findChild<QTextBrowser*>(QStringLiteral("textBrowser"));
        if (items > 0)
            showAsOneTable(browser, DocVisualizer().parse(receiptWithItems(items)));
    } else if (items > 0) {
        page.showDoc(receiptWithItems(items));
    }
    page.grab();
    // The rest of a long page, as the event loop would put it in.
    while (!page.isPageComplete())
        QCoreApplication::processEvents();
    page.grab();
    QCoreApplication::processEvents();
    std::printf("%lld\n", peakmemory::peakKiB());
    return 0;
}
