// The document page's whole-page actions as a user does them, right after the receipt appears:
// the end of the page (End), a search for the last row's text (Ctrl+F), copy as text and save as
// PDF, for receipts of 1,000 and 10,000 items. Each is timed from showDoc on, with the longest
// stall of the event loop: of it all (showDoc itself is synchronous: the renderer's time) and of
// the action alone. Beside each, its floor (rowpainterfloor.h): the same receipt rendered, its rows
// read and only what the action needs drawn row by row. Figures: the times, stalls and ratios.
#include "benchfigures.h"
#include "docviewwidget.h"
#include "receipts.h"
#include "showdoc.h"
#include "rowpainterfloor.h"
#include "stallwatch.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

namespace {

enum Action { End, Find, Copy, Pdf, SelectCopy };
const char* const ActionNames[] = { "end", "find", "copy", "PDF", "Ctrl+A Ctrl+C" };
// The last row of the receipt: its fiscal sign.
const QString LastRowText = QStringLiteral("ФП");

// A key pressed and let go on the page, as the user does.
void press(QWidget* target, int key)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::ControlModifier);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::ControlModifier);
    QApplication::sendEvent(target, &up);
}

void waitUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_ReceiptAction(benchmark::State& state)
{
    const long n = long(state.range(0));
    const Action action = Action(state.range(1));
    const QVariantMap doc = receiptWithItems(int(n));
    QTemporaryDir dir;
    std::vector<double> times;
    std::vector<double> stalls;
    std::vector<double> actionStalls;
    std::vector<double> copyTimes;
    for (auto _ : state) {
        DocViewWidget page;
        page.resize(900, 700);
        page.show();
        auto* browser = page.findChild<QTextBrowser*>(QStringLiteral("textBrowser"));
        StallWatch watch;
        watch.start();
        // The user acts on the receipt once it is on the screen.
        showAndWait(page, doc);
        page.grab();
        watch.mark();
        bool ok = true;
        switch (action) {
        case End: {
            QScrollBar* bar = browser->verticalScrollBar();
            // End, as the user presses it.
            bar->triggerAction(QAbstractSlider::SliderToMaximum);
            waitUntil([&] { return page.isPageComplete() && !page.isBusy(); });
            ok = bar->value() == bar->maximum();
            break;
        }
        case Find: {
            page.showFindBar();
            page.findChild<QLineEdit*>(QStringLiteral("leFind"))->setText(LastRowText);
            page.findNext();
            waitUntil([&] { return !page.isBusy(); });
            ok = browser->textCursor().selectedText() == LastRowText;
            break;
        }
        case Copy:
            QApplication::clipboard()->clear();
            page.copyAsText();
            // A long page's text is read apart: it is on the clipboard once the page is no longer busy.
            waitUntil([&] { return !page.isBusy(); });
            ok = !QApplication::clipboard()->text().isEmpty();
            break;
        case SelectCopy: {
            // Select all, and once the page shows it selected, copy, and the paste elsewhere
            // reads the clipboard's text. The action's own stall is that of the copy and paste.
            QApplication::clipboard()->clear();
            browser->setFocus();
            press(browser, Qt::Key_A);
            waitUntil([&] { return browser->textCursor().hasSelection(); });
            watch.mark();
            QElapsedTimer copyClock;
            copyClock.start();
            press(browser, Qt::Key_C);
            waitUntil([&] { return !QApplication::clipboard()->text().isEmpty(); });
            ok = QApplication::clipboard()->text().size() > n;
            copyTimes.push_back(copyClock.nsecsElapsed() / 1e9);
            break;
        }
        case Pdf: {
            bool done = false;
            QObject::connect(&page, &DocViewWidget::pageWorkFinished, [&](bool result) {
                done = true;
                ok = result;
            });
            page.startSavingPdf(dir.filePath(QStringLiteral("receipt.pdf")));
            waitUntil([&] { return done; });
            break;
        }
        }
        page.grab();
        watch.stop();
        if (!ok) {
            state.SkipWithError("the action did not come to its end");
            return;
        }
        times.push_back(watch.elapsed());
        stalls.push_back(watch.longestStall());
        actionStalls.push_back(watch.longestSinceMark());
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    const QString name = QString::fromLatin1(ActionNames[action]);
    const double t = benchfigures::record(name, n, benchfigures::median(times));
    const double stall = benchfigures::median(stalls);
    const double actionStall = benchfigures::median(actionStalls);
    benchfigures::record(name + QStringLiteral(" stall"), n, actionStall);
    state.counters["stall_ms"] = stall * 1e3;
    state.counters["action_stall_ms"] = actionStall * 1e3;
    const double floor = benchfigures::value(name + QStringLiteral(" floor"), n);
    if (!copyTimes.empty())
        benchfigures::note(QStringLiteral("action %1 %2 copy").arg(name).arg(n),
            QStringLiteral("%1, %2 items: the copy and paste alone %3 ms (floor %4 ms, ratio %5)")
                .arg(name)
                .arg(n)
                .arg(benchfigures::median(copyTimes) * 1e3, 0, 'f', 1)
                .arg(floor > 0 ? QString::number(floor * 1e3, 'f', 1) : QStringLiteral("-"))
                .arg(floor > 0 ? QString::number(benchfigures::median(copyTimes) / floor, 'f', 1)
                               : QStringLiteral("-")));
    benchfigures::note(QStringLiteral("action %1 %2").arg(name).arg(n),
        QStringLiteral("%1, %2 items: %3 ms from showDoc on, longest stall %4 ms (of the action alone %5 ms, "
                       "goal: at most 50); floor %6 ms, ratio %7")
            .arg(name)
            .arg(n)
            .arg(t * 1e3, 0, 'f', 1)
            .arg(stall * 1e3, 0, 'f', 1)
            .arg(actionStall * 1e3, 0, 'f', 1)
            .arg(floor > 0 ? QString::number(floor * 1e3, 'f', 1) : QStringLiteral("-"))
            .arg(floor > 0 ? QString::number(t / floor, 'f', 1) : QStringLiteral("-")));
}

void BM_ReceiptActionFloor(benchmark::State& state)
{
    const long n = long(state.range(0));
    const Action action = Action(state.range(1));
    const QVariantMap doc = receiptWithItems(int(n));
    QTemporaryDir dir;
    const QSize screen(860, 600);
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        bool ok = true;
        switch (action) {
        case End:
            rowpainterfloor::showEnd(doc, screen);
            break;
        case Find:
            ok = rowpainterfloor::showMatch(doc, LastRowText, screen) >= 0;
            break;
        case Copy:
        case SelectCopy:
            ok = !rowpainterfloor::rowsOf(doc).text().isEmpty();
            break;
        case Pdf:
            ok = rowpainterfloor::savePdf(doc, dir.filePath(QStringLiteral("floor.pdf")));
            break;
        }
        if (!ok) {
            state.SkipWithError("the floor did not come to its end");
            return;
        }
        times.push_back(clock.nsecsElapsed() / 1e9);
    }
    benchfigures::record(
        QString::fromLatin1(ActionNames[action]) + QStringLiteral(" floor"), n, benchfigures::median(times));
}

void actionArgs(benchmark::internal::Benchmark* b)
{
    // The floor of each runs first, so that the page's figure prints its ratio.
    for (long n : { 1000L, 10000L })
        for (long a : { long(End), long(Find), long(Copy), long(SelectCopy), long(Pdf) })
            b->Args({ n, a });
}

} // namespace

BENCHMARK(BM_ReceiptActionFloor)->Apply(actionArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiptAction)->Apply(actionArgs)->Iterations(1)->Unit(benchmark::kMillisecond);
