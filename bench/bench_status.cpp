// The status page as the user sees it: CbStatusWidget given the status reply and painted, and the
// filter typed into it a letter at a time (each keystroke until the tree is painted again). For
// the simulator's status, ten times wider (every entry repeated under nine more names), and
// replies of 10,000 and 200,000 keys. Beside each, its floor (flatmodelfloor.h): the same rows in a
// flat vector model built from the reply, shown and filtered in a plain view. Figures: milliseconds and
// ratios.
#include "benchfigures.h"
#include "cbstatusmodel.h"
#include "cbstatuswidget.h"
#include "flatmodelfloor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLineEdit>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// The word typed into the filter, a letter at a time: a caption of the status.
const QString Typed = QStringLiteral("Смена");

QVariantMap fixture()
{
    QFile file(QStringLiteral(PARVELIN_BENCH_DATA "/status.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).toVariant().toMap();
}

// Sizes up to 100 are widths (the status with every entry repeated so many times); above, a
// number of keys: the status's plain entries repeated under new names until there are so many.
QVariantMap statusReply(int size)
{
    QVariantMap reply = fixture();
    const QVariantMap status = reply.value(QStringLiteral("cashboxStatus")).toMap();
    QVariantMap wide;
    if (size <= 100) {
        for (auto it = status.cbegin(); it != status.cend(); ++it) {
            wide.insert(it.key(), it.value());
            for (int i = 1; i < size; ++i)
                wide.insert(it.key() + QString::number(i), it.value());
        }
    } else {
        wide.insert(QStringLiteral("serial"), status.value(QStringLiteral("serial")));
        for (int i = 0; wide.size() < size; ++i) {
            for (auto it = status.cbegin(); it != status.cend() && wide.size() < size; ++it) {
                if (it.value().userType() != QMetaType::QVariantMap)
                    wide.insert(it.key() + QString::number(i), it.value());
            }
        }
    }
    reply.insert(QStringLiteral("cashboxStatus"), wide);
    return reply;
}

// The reply's entries as flat rows, key and text, for the floor: what it builds from the reply.
void flatten(const QVariantMap& map, const QString& path, QVector<FlatModelFloor::Row>* rows)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QString key = path.isEmpty() ? it.key() : path + QLatin1Char('.') + it.key();
        if (it.value().userType() == QMetaType::QVariantMap) {
            rows->append({ key, QString() });
            flatten(it.value().toMap(), key, rows);
        } else {
            rows->append({ key, it.value().toString() });
        }
    }
}

QString sizeName(long size)
{
    return size <= 100 ? QStringLiteral("width %1").arg(size) : QStringLiteral("%1 keys").arg(size);
}

// Seconds of each keystroke of Typed, its result painted; the worst of them.
template <typename Type> double worstKeystroke(Type type, QWidget* shown)
{
    double worst = 0;
    for (int i = 1; i <= Typed.size(); ++i) {
        QElapsedTimer clock;
        clock.start();
        type(Typed.left(i));
        benchmark::DoNotOptimize(shown->grab());
        worst = std::max(worst, clock.nsecsElapsed() / 1e9);
    }
    type(QString());
    return worst;
}

void BM_StatusTreeFloor(benchmark::State& state)
{
    const long size = long(state.range(0));
    const QVariantMap reply = statusReply(int(size));
    FlatModelFloor model;
    QTreeView view;
    setUpFloorView(&view, &model);
    view.resize(900, 700);
    view.show();
    std::vector<double> shown;
    std::vector<double> keys;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QVector<FlatModelFloor::Row> rows;
        flatten(reply.value(QStringLiteral("cashboxStatus")).toMap(), QString(), &rows);
        model.setRows(std::move(rows));
        benchmark::DoNotOptimize(view.grab());
        shown.push_back(clock.nsecsElapsed() / 1e9);
        keys.push_back(worstKeystroke([&](const QString& text) { model.setFilter(text); }, &view));
    }
    benchfigures::record(QStringLiteral("status floor"), size, benchfigures::median(shown));
    benchfigures::record(QStringLiteral("status floor keystroke"), size, benchfigures::median(keys));
}

void BM_StatusTreeBuild(benchmark::State& state)
{
    const long size = long(state.range(0));
    const QVariantMap reply = statusReply(int(size));
    if (reply.isEmpty()) {
        state.SkipWithError("no status fixture");
        return;
    }
    std::vector<double> shown;
    std::vector<double> keys;
    int rows = 0;
    for (auto _ : state) {
        CbStatusWidget widget;
        widget.resize(900, 700);
        widget.show();
        auto* filter = widget.findChild<QLineEdit*>(QStringLiteral("leFilter"));
        QElapsedTimer clock;
        clock.start();
        widget.setStatus(reply);
        benchmark::DoNotOptimize(widget.grab());
        shown.push_back(clock.nsecsElapsed() / 1e9);
        // Typed into the line, as the user does: its textChanged filters the tree.
        keys.push_back(worstKeystroke([&](const QString& text) { filter->setText(text); }, &widget));
        rows = widget.allText().count(QLatin1Char('\n'));
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
    const double s = benchfigures::record(QStringLiteral("status shown"), size, benchfigures::median(shown));
    const double k
        = benchfigures::record(QStringLiteral("status keystroke"), size, benchfigures::median(keys));
    state.counters["shown_ms"] = s * 1e3;
    state.counters["worst_keystroke_ms"] = k * 1e3;
    const double floor = benchfigures::value(QStringLiteral("status floor"), size);
    const double floorKey = benchfigures::value(QStringLiteral("status floor keystroke"), size);
    benchfigures::note(QStringLiteral("status %1").arg(size),
        QStringLiteral(
            "status page, %1 (%2 rows): shown %3 ms, flat floor %4 ms, ratio %5 (goal: at most 2; "
            "200,000 keys within 1,000 ms); worst keystroke of the filter %6 ms (goal: at most 30), "
            "floor %7 ms, ratio %8")
            .arg(sizeName(size))
            .arg(rows)
            .arg(s * 1e3, 0, 'f', 1)
            .arg(floor * 1e3, 0, 'f', 1)
            .arg(floor > 0 ? s / floor : 0, 0, 'f', 2)
            .arg(k * 1e3, 0, 'f', 1)
            .arg(floorKey * 1e3, 0, 'f', 1)
            .arg(floorKey > 0 ? k / floorKey : 0, 0, 'f', 2));
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (long size : { 1L, 10L, 10000L, 200000L })
        b->Arg(size);
}

} // namespace

// The floors first, so that each figure of the page prints its ratio.
BENCHMARK(BM_StatusTreeFloor)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusTreeBuild)->Apply(sizes)->Unit(benchmark::kMillisecond);
