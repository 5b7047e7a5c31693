#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// Keeps every message logged while it lives (and still prints them), with the context that
// the log needs: level, source file, function and category.
class LogCapture {
public:
    struct Line {
        QtMsgType type;
        QString text;
        QString file;
        QString function;
        QString category;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<Line> lines() const;
    QStringList texts(QtMsgType type) const;
    bool anyContains(const QString& needle) const;
    void clear();
};
