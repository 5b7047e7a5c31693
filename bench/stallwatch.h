#pragma once

// The longest the event loop stood still: a 10 ms timer notes the largest gap between its
// ticks, counted from start(), so that work done before the loop runs again counts too.

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

class StallWatch {
public:
    StallWatch()
    {
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [this] { note(); });
    }
    // Starts the clock (and the ticks once the event loop runs).
    void start()
    {
        clock.start();
        last = 0;
        longest = 0;
        tick.start();
    }
    // The gap up to now counts as well; from here on the action alone is watched.
    void mark()
    {
        note();
        sinceMark = 0;
        marked = true;
    }
    void stop()
    {
        note();
        tick.stop();
    }
    double elapsed() const { return clock.nsecsElapsed() / 1e9; }
    double longestStall() const { return longest / 1e9; }
    double longestSinceMark() const { return sinceMark / 1e9; }

private:
    void note()
    {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        if (marked)
            sinceMark = std::max(sinceMark, now - last);
        last = now;
    }

    QTimer tick;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 sinceMark = 0;
    bool marked = false;
};
