// Peak memory with a receipt of 10 to 10,000 items shown whole: the benchmark program started
// again as a child that shows the document page, empty or with the receipt (all of it arrived),
// and reports its peak resident size (VmHWM); the same with the page as it was before, the one
// table put in at once. Then the whole-page actions right after the receipt appears (the end of
// the page, a search for its last row, PDF, copy), each in a child of its own; and a reply of
// tiny properties turned into the record as the client does it, up to and past the bound on what
// is built. Figures: the peaks, the receipt's share, and each size to the 10-item one.
#include "benchfigures.h"
#include "docviewwidget.h"
#include "docvisualizer.h"
#include "onetablepage.h"
#include "peakmemory.h"
#include "receipts.h"
#include "showdoc.h"

#include <QClipboard>
#include <QApplication>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBrowser>

#include "jsonrecord.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

const char ChildOption[] = "--peak-memory-child=";
// After the item count: the page as it was, one table at once.
const char OneTableSuffix[] = "-one-table";
// After the item count: the whole-page action done once the receipt is shown.
const char* const ActionSuffixes[] = { "-end", "-find", "-pdf", "-copy" };
const char ReplyOption[] = "--peak-memory-reply=";

// KiB of a child's peak, or -1.
qint64 runChild(const QString& argument)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start(QCoreApplication::applicationFilePath(), { argument });
    if (!child.waitForFinished(300000) || child.exitCode() != 0)
        return -1;
    bool ok = false;
    const qint64 kib = child.readAllStandardOutput().trimmed().toLongLong(&ok);
    return ok ? kib : -1;
}

// KiB of the child's peak, or -1.
qint64 childPeak(int items, bool oneTable = false)
{
    return runChild(QString::fromLatin1(ChildOption) + QString::number(items)
        + (oneTable ? QString::fromLatin1(OneTableSuffix) : QString()));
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

// The whole-page actions: each right after the receipt appears, the page's peak with it.
void BM_PeakMemoryReceiptAction(benchmark::State& state)
{
    const int items = int(state.range(0));
    const int action = int(state.range(1));
    qint64 peak = -1;
    for (auto _ : state)
        peak = runChild(QString::fromLatin1(ChildOption) + QString::number(items)
            + QString::fromLatin1(ActionSuffixes[action]));
    if (peak < 0) {
        state.SkipWithError("the memory probe failed");
        return;
    }
    state.counters["peak_MiB"] = peak / 1024.0;
    const QString name = QString::fromLatin1(ActionSuffixes[action] + 1);
    benchfigures::note(QStringLiteral("peak memory %1 %2").arg(name).arg(items),
        QStringLiteral(
            "peak memory, %1 items, %2 right after it appears: %3 MiB (goal at 10,000: under 111 MiB, "
            "half of the 223 before)")
            .arg(items)
            .arg(name)
            .arg(peak / 1024.0, 0, 'f', 1));
}

// A reply of so many tiny properties ({"a":0} each) turned into the record: under the bound it is
// built, past it refused as it is converted.
void BM_PeakMemoryReply(benchmark::State& state)
{
    const int properties = int(state.range(0));
    qint64 peak = -1;
    for (auto _ : state)
        peak = runChild(QString::fromLatin1(ReplyOption) + QString::number(properties));
    if (peak < 0) {
        state.SkipWithError("the memory probe failed");
        return;
    }
    state.counters["peak_MiB"] = peak / 1024.0;
    const qint64 bytes = qint64(properties) * 8 + 40;
    benchfigures::note(QStringLiteral("peak memory reply %1").arg(properties),
        QStringLiteral("peak memory, a reply of %1 tiny properties (%2 MiB of JSON, %3 entries, bound %4): "
                       "%5 MiB (goal: at most 300)")
            .arg(properties)
            .arg(bytes / 1048576.0, 0, 'f', 1)
            .arg(2 * qint64(properties))
            .arg(JsonRecord::DefaultMaxEntries)
            .arg(peak / 1024.0, 0, 'f', 1));
}

} // namespace

BENCHMARK(BM_PeakMemoryReceiptAction)
    ->ArgsProduct({ { 1000, 10000 }, { 0, 1, 2, 3 } })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// Under the bound (2 entries each), and the 58 MiB document of 2.3 million that built 1.5 GB.
BENCHMARK(BM_PeakMemoryReply)->Arg(490000)->Arg(2300000)->Iterations(1)->Unit(benchmark::kMillisecond);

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
    int action = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], ReplyOption, sizeof ReplyOption - 1) == 0) {
            const int properties = std::atoi(argv[i] + sizeof ReplyOption - 1);
            QByteArray json = "{\"cashboxStatus\":{\"tiny\":[";
            json.reserve(properties * 8 + 40);
            for (int p = 0; p < properties; ++p)
                json += "{\"a\":0},";
            json += "{}]}}";
            {
                // As the client takes it: counted on its bytes, then parsed and built.
                bool tooLarge = !JsonRecord::mayFit(json);
                const QVariant record
                    = tooLarge ? QVariant() : JsonRecord::toVariant(QJsonDocument::fromJson(json), &tooLarge);
                std::fprintf(stderr, "%s\n", tooLarge ? "refused" : "built");
                json.clear();
                json.squeeze();
            }
            std::printf("%lld\n", peakmemory::peakKiB());
            return 0;
        }
        if (std::strncmp(argv[i], ChildOption, sizeof ChildOption - 1) == 0) {
            items = std::atoi(argv[i] + sizeof ChildOption - 1);
            oneTable = std::strstr(argv[i], OneTableSuffix) != nullptr;
            for (int a = 0; a < 4; ++a)
                if (std::strstr(argv[i], ActionSuffixes[a]))
                    action = a;
        }
    }
    if (items < 0)
        return -1;
    if (action >= 0) {
        DocViewWidget page;
        page.resize(900, 700);
        page.show();
        showAndWait(page, receiptWithItems(items));
        page.grab();
        auto* browser = page.findChild<QTextBrowser*>(QStringLiteral("textBrowser"));
        QTemporaryDir dir;
        bool done = false;
        QObject::connect(&page, &DocViewWidget::pageWorkFinished, [&](bool) { done = true; });
        switch (action) {
        case 0:
            // End, as the user presses it.
            browser->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
            while (!page.isPageComplete() || page.isBusy())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            break;
        case 1:
            page.showFindBar();
            page.findChild<QLineEdit*>(QStringLiteral("leFind"))->setText(QStringLiteral("ФП"));
            page.findNext();
            while (page.isBusy())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            break;
        case 2:
            page.startSavingPdf(dir.filePath(QStringLiteral("receipt.pdf")));
            while (!done)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            break;
        default:
            page.copyAsText();
            while (page.isBusy())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            break;
        }
        page.grab();
        QCoreApplication::processEvents();
        std::printf("%lld\n", peakmemory::peakKiB());
        return 0;
    }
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
