/*
 * Collects log messages in one file-wide list through a Qt message handler, which also passes each
 * message to the handler installed before it. The constructor empties the list and installs the
 * handler; the destructor puts the earlier one back. Captures must not overlap: a second one would
 * save capture as its own predecessor and recurse.
 */
#include "logcapture.h"

#include <QStringList>

namespace {

QList<LogCapture::Line> captured;
QtMessageHandler previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    captured << LogCapture::Line { type, text, QString::fromUtf8(context.file),
        QString::fromUtf8(context.function), QString::fromUtf8(context.category) };
    if (previous)
        previous(type, context, text);
}

} // namespace

LogCapture::LogCapture()
{
    captured.clear();
    previous = qInstallMessageHandler(capture);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous);
    previous = nullptr;
}

QList<LogCapture::Line> LogCapture::lines() const
{
    return captured;
}

QStringList LogCapture::texts(QtMsgType type) const
{
    QStringList out;
    for (const Line& line : captured)
        if (line.type == type)
            out << line.text;
    return out;
}

bool LogCapture::anyContains(const QString& needle) const
{
    for (const Line& line : captured)
        if (line.text.contains(needle) || line.function.contains(needle))
            return true;
    return false;
}

void LogCapture::clear()
{
    captured.clear();
}
