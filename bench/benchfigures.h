#pragma once

// Figures that compare benchmarks with each other (one size against the next, one client
// against the other): recorded while the benchmarks run, printed by main() after them.

#include <QString>
#include <QStringList>

#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <vector>

namespace benchfigures {

// Sets the summary line under key (in the order keys first came): Google Benchmark may run a
// benchmark more than once while it settles the iteration count, and the last run counts.
void note(const QString& key, const QString& line);
QStringList notes();

// A median of positive samples; 0 for none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Records a figure under a name ("render/layout", 1000) and returns it; value(name, size)
// reads it back, 0 when not measured.
double record(const QString& name, long size, double value);
double value(const QString& name, long size);

// The time the benchmark program's application takes to handle each event its event loop delivers
// (events sent while another is handled are part of that one): |started| before the handling,
// |finished| after it with its nanoseconds. A benchmark sets one for its run and clears it.
struct DeliveryWatch {
    std::function<void()> started;
    std::function<void(qint64 nsecs)> finished;
};
void setDeliveryWatch(const DeliveryWatch* watch);
const DeliveryWatch* deliveryWatch();

} // namespace benchfigures
