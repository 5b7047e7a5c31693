#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// The Prometheus text exposition format (version 0.0.4): families declared with their type and
// help, then their samples, written as one text. Label values and help texts are escaped as the
// format wants them, so a register named with quotes, backslashes or line breaks cannot break
// the page a scraper reads.
class MetricsText final {
public:
    enum class Type { Gauge, Counter };
    using Labels = QList<QPair<QString, QString>>;

    // Starts a family; the samples added next belong to it. A family with no samples still
    // writes its HELP and TYPE lines.
    void family(const QString& name, Type type, const QString& help);
    void sample(const Labels& labels, double value);
    // The same with the labels written once beforehand (labelBlock()), for a page where each
    // register's labels repeat in every family.
    void sample(const QByteArray& labelBlock, double value);
    // "{a=\"x\",b=\"y\"}", escaped; empty for no labels.
    static QByteArray labelBlock(const Labels& labels);
    QByteArray text() const { return text_; }

    // "a\"b" for a"b: backslash, double quote and line feed escaped.
    static QString escapeLabelValue(const QString& value);
    // Backslash and line feed escaped (a help text may hold quotes as they are).
    static QString escapeHelp(const QString& help);
    // The shortest text that reads back as the same double; NaN, +Inf and -Inf as the format
    // spells them.
    static QByteArray number(double value);

private:
    QByteArray text_;
    QString current_;
    QByteArray currentBytes_;
};
