/*
 * Reads a password from a file or an environment variable and reports a failure through the
 * caller's error string. That pointer is written without a null check and left untouched on
 * success, so callers must pass a real string.
 */
#include "passwordfrom.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace PasswordFrom {

bool isOwnerOnly(const QString& fileName)
{
#ifdef Q_OS_UNIX
    struct stat info { };
    // A file whose mode cannot be read counts as open to others.
    if (::stat(QFile::encodeName(fileName).constData(), &info) != 0)
        return false;
    // Mode 0600 passes; 0640 and 0604 do not.
    return (info.st_mode & (S_IRGRP | S_IROTH)) == 0;
#else
    Q_UNUSED(fileName);
    return true;
#endif
}

QString file(const QString& fileName, const QString& what, QString* error)
{
    QFile f(fileName);
    if (!QFileInfo(fileName).isFile() || !f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: файл с паролем %2 не читается: %3")
                     .arg(what, fileName,
                         QFileInfo::exists(fileName) ? f.errorString() : QStringLiteral("его нет"));
        return QString();
    }
    // Checked before the read, so a refused file yields no password.
    if (!isOwnerOnly(fileName)) {
        *error = QStringLiteral(
            "%1: файл с паролем %2 могут читать и другие пользователи; оставьте его читаемым "
            "только владельцу (chmod 600 %2)")
                     .arg(what, fileName);
        return QString();
    }
    QByteArray line = f.read(4096);
    const int end = line.indexOf('\n');
    if (end >= 0)
        line.truncate(end);
    // A file with Windows line ends leaves "\r" after the cut: "abc\r\n" becomes "abc". Other
    // blanks stay part of the password.
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        *error = QStringLiteral("%1: в файле %2 нет пароля").arg(what, fileName);
    return QString::fromUtf8(line);
}

QString environment(const QString& name, const QString& what, QString* error)
{
    const QString value = QProcessEnvironment::systemEnvironment().value(name);
    if (value.isEmpty())
        *error = QStringLiteral("%1: переменная окружения %2 не задана или пуста").arg(what, name);
    return value;
}

} // namespace PasswordFrom
