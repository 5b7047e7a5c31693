/*
 * Keeps one entry per watched register and renders them all as a page of Prometheus text. add() or
 * adopt() appends an entry and returns its position, which stays good because entries are only
 * appended; each poll's outcome then reaches that entry through answered() or failed().
 * setShiftOpened() has to come after answered() for the same poll, since answered() clears the
 * moment and brings the zone offset it is converted with. exposition() only reads, so a page shows
 * whatever the last outcomes left.
 */
#include "registermetrics.h"

#include "metricstext.h"
#include "pollerrorkind.h"

#include <functional>

int RegisterMetrics::add(const QString& server, const MonitorConfig::Register& reg, const QTimeZone& zone)
{
    Entry entry;
    entry.server = server;
    entry.reg = reg;
    entry.zone = zone;
    entries_.push_back(entry);
    return int(entries_.size()) - 1;
}

// Works on a full copy, so the server, the last sample, the error counts and the polled flag carry
// over and the counters do not drop to zero on a new configuration. The kept sample was converted
// with the old zone; the new one counts from the next answer.
int RegisterMetrics::adopt(const Entry& entry, const MonitorConfig::Register& reg, const QTimeZone& zone)
{
    Entry adopted = entry;
    adopted.reg = reg;
    adopted.zone = zone;
    entries_.push_back(adopted);
    return int(entries_.size()) - 1;
}

// Leaves the error counts alone: they are exposed as a counter, which must not go down when a
// register recovers.
void RegisterMetrics::answered(
    int index, const QVariantMap& reply, const QDateTime& receivedAt, double seconds)
{
    Entry& e = entries_[index];
    const RegisterSample sample = RegisterSample::fromStatus(reply, receivedAt, e.zone);
    // Set again from what the poller knows of this shift; a closed one has none.
    e.shiftOpened.reset();
    // Replaced whole, not merged: a field this answer lacks becomes empty instead of keeping an
    // older value.
    e.sample = sample;
    e.polled = true;
    e.up = true;
    e.lastDuration = seconds;
    e.lastSuccess = receivedAt.toSecsSinceEpoch();
    e.lastError.clear();
}

void RegisterMetrics::setShiftOpened(int index, const QDateTime& opened)
{
    Entry& e = entries_[index];
    if (!opened.isValid()) {
        e.shiftOpened.reset();
        return;
    }
    // The digits are read as if they were UTC, then the register's offset is taken off. With
    // zoneOffset 10800, a shift opened at 08:00 by the register's clock becomes 05:00 UTC. The
    // QDateTime's own zone must not take part, or the offset could be applied twice.
    e.shiftOpened = QDateTime(opened.date(), opened.time(), Qt::UTC).toSecsSinceEpoch() - e.sample.zoneOffset;
}

// Touches neither the sample, the shift's opening nor lastSuccess, so the page goes on showing the
// last answer's figures. A kind not met before starts from 0 in the map and becomes 1 here.
void RegisterMetrics::failed(int index, const QString& kind, const QString& words, double seconds)
{
    Entry& e = entries_[index];
    e.polled = true;
    e.up = false;
    e.lastDuration = seconds;
    e.lastError = words;
    ++e.errors[kind];
}

QByteArray RegisterMetrics::exposition() const
{
    MetricsText out;
    // The configuration's numbers, the other one from the register's answers once it has given
    // it: a register named by its serial is found by its registration number too. The answer kept
    // through an outage keeps the labels the same while the register is down.
    const auto labelsOf = [](const Entry& e) {
        const QString serial = e.reg.serial.isEmpty() ? e.sample.serial : e.reg.serial;
        const QString regNumber = e.reg.regNumber.isEmpty() ? e.sample.regNumber : e.reg.regNumber;
        return MetricsText::Labels { { QStringLiteral("server"), e.server },
            { QStringLiteral("serial"), serial }, { QStringLiteral("regnumber"), regNumber },
            { QStringLiteral("name"), e.reg.name } };
    };
    // Each register's labels are written once for the whole page.
    std::vector<QByteArray> blocks(entries_.size());
    // blocks runs parallel to entries_; the block of a register not yet polled stays empty and is
    // not used, as the gauges skip that register too.
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_.at(i).polled)
            blocks[i] = MetricsText::labelBlock(labelsOf(entries_.at(i)));
    }
    using Value = std::function<std::optional<double>(const Entry&)>;
    // Writes one family with a sample per polled register. A value that returns nothing leaves its
    // sample out, so an unknown figure is absent from the page and cannot be taken for a 0.
    const auto gauge = [&](const char* name, const char* help, const Value& value) {
        out.family(QLatin1String(name), MetricsText::Type::Gauge, QString::fromUtf8(help));
        for (size_t i = 0; i < entries_.size(); ++i) {
            const Entry& e = entries_.at(i);
            if (!e.polled)
                continue;
            if (const std::optional<double> v = value(e))
                out.sample(blocks.at(i), *v);
        }
    };
    const auto number = [](const std::optional<qint64>& v) {
        return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
    };

    gauge("parvelin_up", "1, если касса ответила на последний опрос, 0, если нет.",
        [](const Entry& e) { return e.up ? 1.0 : 0.0; });
    gauge("parvelin_shift_open", "1, если смена открыта, 0, если закрыта.", [](const Entry& e) {
        return e.sample.shiftOpen ? std::optional<double>(*e.sample.shiftOpen ? 1.0 : 0.0) : std::nullopt;
    });
    gauge("parvelin_shift_opened_timestamp_seconds", "Когда открыта текущая смена (где это известно).",
        [&](const Entry& e) {
            // An unknown shift state counts as closed here, so an opening moment is shown only
            // beside a shift known to be open.
            return e.sample.shiftOpen.value_or(false) ? number(e.shiftOpened) : std::nullopt;
        });
    gauge("parvelin_fn_expiry_timestamp_seconds", "Когда истекает срок действия ФН.",
        [&](const Entry& e) { return number(e.sample.fnExpiry); });
    gauge("parvelin_ofd_unsent_documents", "Документы, не переданные в ОФД.",
        [&](const Entry& e) { return number(e.sample.unsentDocuments); });
    gauge("parvelin_ofd_first_unsent_timestamp_seconds", "Дата первого документа, не переданного в ОФД.",
        [&](const Entry& e) { return number(e.sample.firstUnsentTime); });
    gauge("parvelin_last_document_number", "Номер последнего фискального документа.",
        [&](const Entry& e) { return number(e.sample.lastDocumentNumber); });
    gauge("parvelin_last_document_timestamp_seconds", "Дата последнего фискального документа.",
        [&](const Entry& e) { return number(e.sample.lastDocumentTime); });
    gauge("parvelin_clock_offset_seconds", "Часы кассы минус часы монитора, в секундах.",
        [&](const Entry& e) { return number(e.sample.clockOffset); });
    gauge("parvelin_fn_phase", "Фаза жизни ФН, как её сообщает касса.",
        [&](const Entry& e) { return number(e.sample.fnPhase); });
    // Set by failures as well as answers, so a poll that failed shows how long it took.
    gauge("parvelin_poll_duration_seconds", "Сколько длился последний опрос кассы.",
        [](const Entry& e) { return std::optional<double>(e.lastDuration); });
    gauge("parvelin_last_success_timestamp_seconds", "Когда касса ответила в последний раз.",
        [&](const Entry& e) { return number(e.lastSuccess); });

    // The monitor's own: always there, so that a rule can tell an exporter that polls nothing.
    out.family(QStringLiteral("parvelin_poll_interval_seconds"), MetricsText::Type::Gauge,
        QStringLiteral("Секунд между двумя опросами одной кассы."));
    out.sample(MetricsText::Labels {}, double(interval_));
    out.family(QStringLiteral("parvelin_poll_timeout_seconds"), MetricsText::Type::Gauge,
        QStringLiteral("Сколько секунд может длиться один опрос."));
    out.sample(MetricsText::Labels {}, double(timeout_));

    out.family(QStringLiteral("parvelin_poll_errors_total"), MetricsText::Type::Counter,
        QStringLiteral("Неудачные опросы кассы по видам ошибок."));
    // Every kind from the start, at 0: increase() sees a counter's first failure only where the
    // series was there before it.
    static const QStringList kinds = PollErrorKind::all() + QStringList { QStringLiteral("credentials") };
    // Unlike the gauges, this covers registers not polled yet. The labels are built anew because
    // the kind has to join them, which the ready-made blocks do not allow.
    for (const Entry& e : entries_) {
        for (const QString& kind : kinds) {
            MetricsText::Labels labels = labelsOf(e);
            labels.append({ QStringLiteral("kind"), kind });
            // value() gives 0 for a kind that never occurred, without adding it to the map.
            out.sample(labels, static_cast<double>(e.errors.value(kind)));
        }
        // Kinds outside the fixed list are written after it, once they have occurred; those in the
        // list are skipped, since a second sample with the same labels would duplicate a series.
        for (auto it = e.errors.constBegin(); it != e.errors.constEnd(); ++it) {
            if (kinds.contains(it.key()))
                continue;
            MetricsText::Labels labels = labelsOf(e);
            labels.append({ QStringLiteral("kind"), it.key() });
            out.sample(labels, static_cast<double>(it.value()));
        }
    }
    return out.text();
}
