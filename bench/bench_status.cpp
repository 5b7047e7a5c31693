// Status tree build: CbStatusModel::setStatus on the simulator's status reply
// (bench/data/status.json) and on one ten times wider (every entry of the cash-box status
// repeated under nine more names). Figures: milliseconds each and their ratio (linear: 10).
#include "benchfigures.h"
#include "cbstatusmodel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

int rowsBelow(const QAbstractItemModel& model, const QModelIndex& parent)
{
    int rows = model.rowCount(parent);
    for (int r = 0, n = rows; r < n; ++r)
        rows += rowsBelow(model, model.index(r, 0, parent));
    return rows;
}

QVariantMap statusReply(int width)
{
    QFile file(QStringLiteral(PARVELIN_BENCH_DATA "/status.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QVariantMap reply = QJsonDocument::fromJson(file.readAll()).toVariant().toMap();
    const QVariantMap status = reply.value(QStringLiteral("cashboxStatus")).toMap();
    QVariantMap wide;
    for (auto it = status.cbegin(); it != status.cend(); ++it) {
        wide.insert(it.key(), it.value());
        for (int i = 1; i < width; ++i)
            wide.insert(it.key() + QString::number(i), it.value());
    }
    reply.insert(QStringLiteral("cashboxStatus"), wide);
    return reply;
}

// The model filled as the status page does, shown in an expanded tree view.
void BM_StatusTreeBuild(benchmark::State& state)
{
    const QVariantMap reply = statusReply(int(state.range(0)));
    if (reply.isEmpty()) {
        state.SkipWithError("no status fixture");
        return;
    }
    CbStatusModel model;
    QTreeView view;
    view.setModel(&model);
    view.resize(600, 800);
    view.show();
    std::vector<double> build;
    std::vector<double> shown;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        model.setStatus(reply);
        build.push_back(clock.nsecsElapsed() / 1e9);
        view.expandAll();
        benchmark::DoNotOptimize(view.grab());
        shown.push_back(clock.nsecsElapsed() / 1e9);
    }
    state.counters["rows"] = rowsBelow(model, QModelIndex());
    const long width = long(state.range(0));
    const double b = benchfigures::record(QStringLiteral("status model"), width, benchfigures::median(build));
    const double s = benchfigures::record(QStringLiteral("status shown"), width, benchfigures::median(shown));
    state.counters["model_ms"] = b * 1e3;
    state.counters["shown_ms"] = s * 1e3;
    const double narrowBuild = benchfigures::value(QStringLiteral("status model"), 1);
    const double narrowShown = benchfigures::value(QStringLiteral("status shown"), 1);
    if (width == 10 && narrowBuild > 0 && narrowShown > 0)
        benchfigures::note(QStringLiteral("status"),
            QStringLiteral(
                "status tree: model of the simulator's status %1 ms, ten times wider %2 ms (%3 times); "
                "expanded and painted %4 ms and %5 ms")
                .arg(narrowBuild * 1e3, 0, 'f', 2)
                .arg(b * 1e3, 0, 'f', 2)
                .arg(b / narrowBuild, 0, 'f', 1)
                .arg(narrowShown * 1e3, 0, 'f', 2)
                .arg(s * 1e3, 0, 'f', 2));
}

} // namespace

BENCHMARK(BM_StatusTreeBuild)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
