// The benchmark program: Google Benchmark's runner inside a Qt application (offscreen unless a
// platform is named), so that benchmarks can lay out widgets and run an event loop. After the
// run it prints the figures that compare one benchmark with another.
#include "benchfigures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>

int runPeakMemoryChild(int argc, char* argv[]);

namespace {

// The program logs every request and every rendered page; the benchmarks time the work, not a
// terminal scrolling.
void discardMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        std::abort();
    }
}

// Times each event's handling for a benchmark that watches them (benchfigures::DeliveryWatch).
class BenchApplication final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        // Only the window's thread: Qt's network threads deliver their own events.
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        const benchfigures::DeliveryWatch* watch = benchfigures::deliveryWatch();
        if (!watch || depth > 0) {
            ++depth;
            const bool handled = QApplication::notify(receiver, event);
            --depth;
            return handled;
        }
        if (watch->started)
            watch->started();
        QElapsedTimer clock;
        clock.start();
        ++depth;
        const bool handled = QApplication::notify(receiver, event);
        --depth;
        if (watch->finished)
            watch->finished(clock.nsecsElapsed());
        return handled;
    }

private:
    int depth = 0;
};

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(discardMessages);
    BenchApplication app(argc, argv);
    const int child = runPeakMemoryChild(argc, argv);
    if (child >= 0)
        return child;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const QStringList notes = benchfigures::notes();
    if (!notes.isEmpty()) {
        std::printf("\nFigures:\n");
        for (const QString& line : notes)
            std::printf("  %s\n", qPrintable(line));
    }
    return 0;
}
