// Peak memory with the 10,000-item receipt shown: the benchmark program started again as a
// child that shows the document page, once empty and once with the receipt, and reports its
// peak resident size (VmHWM). Figures: both peaks and the receipt's share.
#include "benchfigures.h"
#include "docviewwidget.h"
#include "receipts.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

const char ChildOption[] = "--peak-memory-child=";

qint64 peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// KiB of the child's peak, or -1.
qint64 childPeak(int items)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start(QCoreApplication::applicationFilePath(),
        { QString::fromLatin1(ChildOption) + QString::number(items) });
    if (!child.waitForFinished(120000) || child.exitCode() != 0)
        return -1;
    bool ok = false;
    const qint64 kib = child.readAllStandardOutput().trimmed().toLongLong(&ok);
    return ok ? kib : -1;
}

void BM_PeakMemoryReceiptShown(benchmark::State& state)
{
    qint64 empty = -1;
    qint64 shown = -1;
    for (auto _ : state) {
        empty = childPeak(0);
        shown = childPeak(int(state.range(0)));
    }
    if (empty < 0 || shown < 0) {
        state.SkipWithError("the memory probe failed");
        return;
    }
    state.counters["empty_MiB"] = empty / 1024.0;
    state.counters["shown_MiB"] = shown / 1024.0;
    state.counters["receipt_MiB"] = (shown - empty) / 1024.0;
    benchfigures::note(QStringLiteral("peak memory"),
        QStringLiteral("peak memory: document page empty %1 MiB, with the %2-item receipt "
                       "%3 MiB (%4 MiB for the receipt)")
            .arg(empty / 1024.0, 0, 'f', 1)
            .arg(state.range(0))
            .arg(shown / 1024.0, 0, 'f', 1)
            .arg((shown - empty) / 1024.0, 0, 'f', 1));
}

} // namespace

BENCHMARK(BM_PeakMemoryReceiptShown)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The child's side, called by main() before anything else; returns -1 when not a child.
int runPeakMemoryChild(int argc, char* argv[])
{
    int items = -1;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], ChildOption, sizeof ChildOption - 1) == 0)
            items = std::atoi(argv[i] + sizeof ChildOption - 1);
    if (items < 0)
        return -1;
    DocViewWidget page;
    page.resize(900, 700);
    page.show();
    if (items > 0)
        page.showDoc(receiptWithItems(items));
    page.grab();
    QCoreApplication::processEvents();
    std::printf("%lld\n", static_cast<long long>(peakKiB()));
    return 0;
}
