#pragma once

// Helpers shared by the fuzz targets that need Qt's application object or decoded JSON. Header
// only, so that each target stays one translation unit around one call.

#ifdef QT_WIDGETS_LIB
#include <QApplication>
using FuzzApplication = QApplication;
#else
#include <QCoreApplication>
using FuzzApplication = QCoreApplication;
#endif
#include <QByteArray>
#include <QJsonDocument>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

// The program logs every request, reply and rendered page; at a million inputs that would be
// all the fuzzer does. Fatal messages still end the run.
inline void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        fprintf(stderr, "%s\n", qPrintable(message));
        abort();
    }
}

// One application object for the whole run (a widgets one where the target links Qt Widgets),
// offscreen, made before the first input so that what
// Qt keeps for itself is not counted against an input.
inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = { name, nullptr };
    if (QCoreApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietMessages);
    static FuzzApplication app(argc, argv);
}

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
}

// The value a reply handler passes on for this body: a JSON document as variants.
inline QVariant jsonValue(const uint8_t* data, size_t size)
{
    return QJsonDocument::fromJson(bytes(data, size)).toVariant();
}

} // namespace fuzzsupport
