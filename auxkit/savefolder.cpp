#include "savefolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace auxkit {

namespace SaveFolder {

namespace {

// The dialogs all run on the GUI thread.
QString& lastUsed()
{
    static QString folder;
    return folder;
}

} // namespace

QString choose(const QString& lastUsed, const QString& documents, const QString& home)
{
    // A folder that has gone since (a removed stick) is no place to start.
    if (!lastUsed.isEmpty() && QDir(lastUsed).exists())
        return lastUsed;
    if (!documents.isEmpty() && QDir(documents).exists())
        return documents;
    return home;
}

QString current()
{
    return choose(
        lastUsed(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QDir::homePath());
}

void remember(const QString& filePath)
{
    if (!filePath.isEmpty())
        lastUsed() = QFileInfo(filePath).absolutePath();
}

} // namespace SaveFolder

} // namespace auxkit
