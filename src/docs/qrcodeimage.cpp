#include "qrcodeimage.h"

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QtDebug>

#include <memory>

#include <qrencode.h>
#include <zlib.h>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

QImage QrCodeImage::render(const QByteArray& data)
{
    if (data.isEmpty())
        return {};
    QRcode* code = QRcode_encodeData(
        data.size(), reinterpret_cast<const unsigned char*>(data.constData()), 1, QR_ECLEVEL_L);
    if (!code)
        return {};

    const int width = code->width;
    QImage image(moduleSize * width, moduleSize * width, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QRgb black = QColor(Qt::black).rgb();
    for (int r = 0; r < width; ++r) {
        for (int c = 0; c < width; ++c) {
            if (!(code->data[r * width + c] & 1))
                continue;
            for (int dy = 0; dy < moduleSize; ++dy) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(moduleSize * r + dy));
                for (int dx = 0; dx < moduleSize; ++dx)
                    line[moduleSize * c + dx] = black;
            }
        }
    }
    QRcode_free(code);
    return image;
}

namespace {

const QString FolderPrefix = QStringLiteral("parvelin-qr-");
const QString LockName = QStringLiteral(".lock");
// A folder with no lock may be one that another copy has just made and not locked yet, or one
// whose lock could not be made. Its age is all there is to go by, and the wall clock can be
// stepped (NTP, a suspended machine): only an age no run of the program reaches means stale.
constexpr qint64 UnlockedMaxAgeSecs = 24 * 60 * 60;

// The lock a running copy holds in its image folder, for as long as it runs.
class FolderLock {
public:
    explicit FolderLock(const QString& folder)
#ifdef Q_OS_UNIX
        // flock() locks go with the process however it ends, and a reused process id cannot
        // fake one.
        : fd(::open(QFile::encodeName(QDir(folder).filePath(LockName)).constData(),
            O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600))
    {
        if (fd >= 0)
            ::flock(fd, LOCK_EX | LOCK_NB);
    }
    ~FolderLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
#else
        : lock(QDir(folder).filePath(LockName))
    {
        // Only a dead owner makes it stale, however long the run.
        lock.setStaleLockTime(0);
        lock.tryLock(0);
    }
#endif
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Whether a running copy holds the lock of |folder|; false too when there is no lock.
    static bool isHeld(const QString& folder)
    {
        const QString name = QDir(folder).filePath(LockName);
#ifdef Q_OS_UNIX
        const int probe = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (probe < 0)
            return false;
        const bool held = ::flock(probe, LOCK_EX | LOCK_NB) != 0;
        ::close(probe);
        return held;
#else
        QLockFile other(name);
        other.setStaleLockTime(0);
        if (!other.tryLock(0))
            return true;
        other.unlock();
        return false;
#endif
    }

private:
#ifdef Q_OS_UNIX
    int fd = -1;
#else
    QLockFile lock;
#endif
};

struct ImageFolder {
    std::unique_ptr<QTemporaryDir> dir;
    // Declared after the folder, so it goes first.
    std::unique_ptr<FolderLock> lock;
};

ImageFolder& imageFolder()
{
    static ImageFolder folder;
    return folder;
}

} // namespace

QString QrCodeImage::folder()
{
    // A long document is rendered on a thread of the pool, a short one on the window's.
    static QMutex lock;
    QMutexLocker held(&lock);
    ImageFolder& f = imageFolder();
    if (f.dir && f.dir->isValid() && QFileInfo(f.dir->path()).isDir())
        return f.dir->path();

    static bool reported = false;
    if (f.dir && !reported)
        qWarning() << "the QR image folder" << f.dir->path() << "has vanished; making a new one";
    f.lock.reset();
    // mkdtemp() creates it with mode 0700 in one step, so there is no moment when it is open.
    f.dir = std::make_unique<QTemporaryDir>(
        QDir::tempPath() + QLatin1Char('/') + FolderPrefix + QStringLiteral("XXXXXX"));
    if (!f.dir->isValid()) {
        if (!reported)
            qWarning() << "cannot create the QR image folder:" << f.dir->errorString();
        reported = true;
        f.dir.reset();
        return {};
    }
    f.lock = std::make_unique<FolderLock>(f.dir->path());
    return f.dir->path();
}

void QrCodeImage::removeStaleFolders()
{
    const QString own = imageFolder().dir ? imageFolder().dir->path() : QString();
    const QFileInfoList found = QDir(QDir::tempPath())
                                    .entryInfoList({ FolderPrefix + QLatin1Char('*') },
                                        QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : found) {
        if (entry.filePath() == own)
            continue;
#ifdef Q_OS_UNIX
        // Only folders of this user's: anyone may make one of this name in the shared folder.
        if (entry.ownerId() != ::geteuid())
            continue;
#endif
        // Where there is a lock it alone decides: held by a running copy, the folder stays however
        // old it looks; left by a copy that has ended, it goes however new.
        if (QFileInfo::exists(QDir(entry.filePath()).filePath(LockName))) {
            if (FolderLock::isHeld(entry.filePath()))
                continue;
        } else if (entry.lastModified().secsTo(QDateTime::currentDateTime()) < UnlockedMaxAgeSecs) {
            continue;
        }
        QDir(entry.filePath()).removeRecursively();
    }
}

QString QrCodeImage::fileName(const QDateTime& time)
{
    const QByteArray stamp = time.toString(Qt::RFC2822Date).toUtf8();
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(stamp.constData()),
        static_cast<uInt>(stamp.size()));
    return QStringLiteral("qr") + QString::number(static_cast<quint32>(crc)) + QStringLiteral(".png");
}

QString QrCodeImage::save(const QImage& image)
{
    const QString dir = folder();
    if (dir.isEmpty())
        return {};
    const QString path = dir + QLatin1Char('/') + fileName(QDateTime::currentDateTime());
    image.save(path);
    return path;
}
