#pragma once

#include "monitorconfig.h"
#include "registersample.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

class FsError;

// What the monitor knows of every register it watches, and the page a scraper reads of it. A
// register that stops answering keeps the figures of its last answer (its storage's end date
// does not change because the line is down) beside parvelin_up 0 and the moment of its last
// answer, so that an alert on a deadline stays raised through an outage.
class RegisterMetrics final {
public:
    struct Entry {
        QString server;
        MonitorConfig::Register reg;
        QTimeZone zone;
        // At least one poll has ended.
        bool polled = false;
        bool up = false;
        RegisterSample sample;
        // When the open shift was opened, where the poller found out.
        std::optional<qint64> shiftOpened;
        double lastDuration = 0;
        std::optional<qint64> lastSuccess;
        QMap<QString, quint64> errors;
        QString lastError;
    };

    // Returns the register's index for the calls below.
    int add(const QString& server, const MonitorConfig::Register& reg, const QTimeZone& zone);
    // Takes over |entry| (its figures and counters) as a register now configured as |reg| in
    // |zone|; returns its index.
    int adopt(const Entry& entry, const MonitorConfig::Register& reg, const QTimeZone& zone);
    int size() const { return int(entries_.size()); }
    const Entry& at(int index) const { return entries_.at(index); }

    void answered(int index, const QVariantMap& reply, const QDateTime& receivedAt, double seconds);
    // |opened| as the register wrote it: its own clock's digits, whatever zone the QDateTime carries.
    void setShiftOpened(int index, const QDateTime& opened);
    // |kind| as PollErrorKind::of() gives it; |words| for the log and --check.
    void failed(int index, const QString& kind, const QString& words, double seconds);

    // How often a register is polled and how long a poll may take, in seconds: what a rule
    // measures an answer's age against.
    void setPace(int interval, int timeout)
    {
        interval_ = interval;
        timeout_ = timeout;
    }

    // Every register that has been polled, in the Prometheus text format.
    QByteArray exposition() const;

private:
    // A std::vector: GCC 12 takes QVector's shared storage for a 24-byte object and warns at
    // every write into an entry.
    std::vector<Entry> entries_;
    int interval_ = MonitorConfig::DefaultInterval;
    int timeout_ = MonitorConfig::DefaultTimeout;
};
