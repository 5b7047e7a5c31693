/*
 * Makes new folders with mode 0700 and new files with 0600, and judges from owners and mode bits
 * whether other users could change a file or swap it through its folders. The Unix half asks the
 * system directly and, when judging, counts root as equal to the user. The other half offers the
 * same methods on Qt's own file calls. Failures come back as false, and methods that take |why|
 * accept null for it.
 */
#include "auxkitcore.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace auxkit {

#ifdef Q_OS_UNIX

namespace {

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// Root passes too, since it can change the user's files whatever their modes say.
bool trustedOwner(uid_t owner)
{
    return owner == ::geteuid() || owner == 0;
}

// Others may add, rename or remove entries: group or world write, from anyone but us and root.
bool othersCanChange(const struct stat& st)
{
    return !trustedOwner(st.st_uid) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Nobody but us and root may add, rename or remove entries: a folder of ours or root's that is
// open to no other writer, or sticky, where others may add entries but not touch ours.
bool closedToOthers(const struct stat& st)
{
    // With root as the owner, 0755 passes, 0777 does not, and 1777 passes by its sticky bit.
    return trustedOwner(st.st_uid) && ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX));
}

} // namespace

// Climbs to the nearest folder that exists, then makes the missing ones on the way back: for
// /a/b/c with only /a there, b is made first, then c. Folders already there keep their mode; a
// file in the way gives false.
bool PrivateFiles::makeFolder(const QString& path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    struct stat st { };
    if (::stat(encoded(clean).constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const QString parent = QFileInfo(clean).path();
    // At the root the parent is the path itself, which ends the recursion.
    if (parent != clean && !makeFolder(parent))
        return false;
    // The umask can only take bits away from 0700, so group and others get no access from the
    // start.
    if (::mkdir(encoded(clean).constData(), 0700) == 0)
        return true;
    // Another copy of the program may have made it in the meantime.
    return errno == EEXIST && ::stat(encoded(clean).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PrivateFiles::restrictFolder(const QString& path)
{
    struct stat st { };
    if (::stat(encoded(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // The mask takes in the set-id and sticky bits, so a folder of mode 01700 does not count as
    // done and goes on to chmod.
    if ((st.st_mode & 07777) == 0700)
        return true;
    return ::chmod(encoded(path).constData(), 0700) == 0;
}

bool PrivateFiles::isShared(const QString& path)
{
    QString folder = QDir::cleanPath(QDir(path).absolutePath());
    struct stat st { };
    // A folder that is not there yet is judged by its nearest existing ancestor, the place where
    // it would be made. If not even the root answers, the path counts as shared.
    while (::stat(encoded(folder).constData(), &st) != 0) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            return true;
        folder = parent;
    }
    // The sticky bit does not help here: /tmp itself, mode 1777, is shared, while the user's own
    // 0700 folder inside it is not.
    if (othersCanChange(st))
        return true;
    // The folder above decides who may rename this one away and put another in its place; a
    // sticky folder (/tmp) lets nobody move what is not theirs.
    const QString parent = QFileInfo(folder).path();
    struct stat up { };
    if (parent == folder || ::stat(encoded(parent).constData(), &up) != 0)
        return false;
    return !closedToOthers(up);
}

bool PrivateFiles::isTrustworthy(const QString& fileName, QString* why)
{
    const auto fail = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    const QString clean = QDir::cleanPath(QDir(fileName).absolutePath());
    struct stat st { };
    // lstat looks at the name itself; stat would follow a link and the next check could not see
    // it.
    if (::lstat(encoded(clean).constData(), &st) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(st.st_mode))
        return fail(QStringLiteral("it is a link"));
    if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a plain file"));
    if (!trustedOwner(st.st_uid))
        return fail(QStringLiteral("the file belongs to another user"));
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return fail(QStringLiteral("other users can write the file"));
    QString folder = clean;
    // Two levels are checked, the folder holding the file and the one holding that folder: for
    // /home/u/app/x these are /home/u/app and /home/u. The walk stops early at the root.
    for (int level = 0; level < 2; ++level) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            break;
        folder = parent;
        if (::stat(encoded(folder).constData(), &st) != 0)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        if (!closedToOthers(st))
            return fail(QStringLiteral("other users can change %1").arg(folder));
    }
    return true;
}

bool PrivateFiles::createNew(QFile& file, const QString& fileName, QIODevice::OpenMode mode)
{
    // O_EXCL makes the open fail if the name is taken, even by a dangling link, so the file is a
    // new one and has mode 0600 from its first moment.
    int flags = O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    // ReadWrite contains the ReadOnly bit, so it ends up as O_RDWR.
    flags |= (mode & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    const int fd = ::open(encoded(fileName).constData(), flags, 0600);
    if (fd < 0)
        return false;
    file.setFileName(fileName);
    // Once this succeeds |file| owns the descriptor and closes it.
    if (file.open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

// Leaves a plain file of the user's own at |fileName|, closed to group and others, for the caller
// to open and write. Existing content is not touched here, and a missing file is created empty.
bool PrivateFiles::prepareRewrite(const QString& fileName, QString* why)
{
    const QByteArray name = encoded(fileName);
    const auto fail = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    struct stat st { };
    if (::lstat(name.constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            // Whoever put it there, the file is ours to write, not the target.
            if (::unlink(name.constData()) != 0)
                return fail(QString::fromLocal8Bit(std::strerror(errno)));
        } else if (!S_ISREG(st.st_mode)) {
            return fail(QStringLiteral("not a plain file"));
        } else if (st.st_uid != ::geteuid()) {
            return fail(QStringLiteral("the file belongs to another user"));
        } else {
            // Masking with 0700 drops only the bits of group and others: 0644 becomes 0600 and
            // 0755 becomes 0700.
            if ((st.st_mode & 077) && ::chmod(name.constData(), st.st_mode & 0700) != 0)
                return fail(QString::fromLocal8Bit(std::strerror(errno)));
            return true;
        }
    } else if (errno != ENOENT) {
        // Only a missing file may go on to be created; any other lstat error says nothing about
        // what is there.
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    // Reached when the name was missing or its link has just been removed. If something has taken
    // the name since, O_EXCL fails instead of opening it.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    return true;
}

#else // no POSIX modes: access lists decide, and the user's own folders are private already

bool PrivateFiles::makeFolder(const QString& path)
{
    return QDir().mkpath(path);
}

bool PrivateFiles::restrictFolder(const QString& path)
{
    // Changes nothing, and only tells whether the folder is there.
    return QFileInfo(path).isDir();
}

bool PrivateFiles::isShared(const QString& path)
{
    Q_UNUSED(path)
    return false;
}

bool PrivateFiles::isTrustworthy(const QString& fileName, QString* why)
{
    const QFileInfo info(fileName);
    if (info.isFile())
        return true;
    if (why)
        *why = info.exists() ? QStringLiteral("not a plain file") : QStringLiteral("no such file");
    return false;
}

bool PrivateFiles::createNew(QFile& file, const QString& fileName, QIODevice::OpenMode mode)
{
    file.setFileName(fileName);
    // NewOnly refuses an existing file, the counterpart of O_EXCL above.
    return file.open(mode | QIODevice::NewOnly);
}

bool PrivateFiles::prepareRewrite(const QString& fileName, QString* why)
{
    const QFileInfo info(fileName);
    if (info.isSymLink())
        return QFile::remove(fileName);
    if (info.exists() && !info.isFile()) {
        if (why)
            *why = QStringLiteral("not a plain file");
        return false;
    }
    // A missing file passes as well, but is not created here as it is on Unix.
    return true;
}

#endif

} // namespace auxkit
