#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <qrencode.h>
#include <signal.h>
#include <sys/stat.h>
#include <utime.h>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "hosttool.h"
#include "qrcodeimage.h"
#include "qrreader.h"

namespace {

QByteArray repeated(int size)
{
    QByteArray text;
    while (text.size() < size)
        text += "t=20240517T1234&s=359.60&fn=9999078900012345&i=123&fp=1234567890&n=1;";
    return text.left(size);
}

bool isDark(const QImage& image, int row, int column)
{
    return image.pixel(QrCodeImage::moduleSize * column + 1, QrCodeImage::moduleSize * row + 1)
        == QColor(Qt::black).rgb();
}

// A finder pattern: a dark 7 x 7 ring, a light ring inside it and a dark 3 x 3 core, with a light
// separator on the sides facing the symbol.
bool hasFinderAt(const QImage& image, int top, int left)
{
    for (int r = 0; r < 7; ++r) {
        for (int c = 0; c < 7; ++c) {
            const bool ring = r == 0 || r == 6 || c == 0 || c == 6;
            const bool core = r >= 2 && r <= 4 && c >= 2 && c <= 4;
            if (isDark(image, top + r, left + c) != (ring || core))
                return false;
        }
    }
    return true;
}

// A second copy of the program: the test binary started with --hold-qr makes its image folder,
// prints it and keeps it until its standard input closes.
int holdFolder(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString folder = QrCodeImage::folder();
    if (folder.isEmpty())
        return 1;
    std::printf("%s\n", QFile::encodeName(folder).constData());
    std::fflush(stdout);
    while (std::getchar() != EOF) { }
    return 0;
}

// Starts a second copy and returns the folder it holds.
QString startHolder(QProcess& process)
{
    process.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--hold-qr") });
    if (!process.waitForStarted() || !process.waitForReadyRead(60000))
        return {};
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

} // namespace

class tst_QrCodeImage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void size_data();
    void size();
    void printedOrientation_data();
    void printedOrientation();
    void decodesBack_data();
    void decodesBack();
    void fileName_data();
    void fileName();
    void privateFolder();
    void plantedLinkNotWrittenThrough();
    void vanishedFolderIsMadeAgain();
    void foldersOfEndedCopiesAreRemoved();
    void staleByLockOrByAge_data();
    void staleByLockOrByAge();

private:
    // The temporary folder of this test alone: other programs' image folders are not ours to
    // judge.
    QTemporaryDir temp;
};

void tst_QrCodeImage::initTestCase()
{
    QVERIFY(temp.isValid());
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
#ifdef Q_OS_WIN
    // GetTempPath() reads TMP, then TEMP.
    qputenv("TMP", QDir::toNativeSeparators(temp.path()).toLocal8Bit());
    qputenv("TEMP", QDir::toNativeSeparators(temp.path()).toLocal8Bit());
#endif
    QCOMPARE(QDir::tempPath(), temp.path());
}

void tst_QrCodeImage::size_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("side");

    QTest::newRow("empty: no image") << QByteArray() << 0;
    QTest::newRow("1 byte, version 1") << QByteArrayLiteral("1") << 84;
    QTest::newRow("17 bytes, version 1") << repeated(17) << 84;
    QTest::newRow("18 bytes, version 2") << repeated(18) << 100;
    QTest::newRow("32 bytes, version 2") << repeated(32) << 100;
    QTest::newRow("33 bytes, version 3") << repeated(33) << 116;
    QTest::newRow("fiscal QR text, 69 bytes, version 4")
        << QByteArrayLiteral("t=20240517T1234&s=359.60&fn=9999078900012345&i=123&fp=1234567890&n=1") << 132;
    QTest::newRow("2953 bytes, version 40") << repeated(2953) << 708;
    QTest::newRow("2954 bytes: too long for any version") << repeated(2954) << 0;
    // Two bytes a letter: 8 letters fit version 1, 9 letters do not.
    QTest::newRow("8 Cyrillic letters, version 1") << QStringLiteral("Квитанци").toUtf8() << 84;
    QTest::newRow("9 Cyrillic letters, version 2") << QStringLiteral("Квитанция").toUtf8() << 100;
}

void tst_QrCodeImage::size()
{
    QFETCH(QByteArray, data);
    QFETCH(int, side);

    const QImage image = QrCodeImage::render(data);
    if (side == 0) {
        QVERIFY(image.isNull());
        return;
    }
    QCOMPARE(image.format(), QImage::Format_RGB32);
    QCOMPARE(image.width(), side);
    QCOMPARE(image.height(), side);
    // Every module is a uniform 4 x 4 block of pure black or pure white.
    const QRgb black = QColor(Qt::black).rgb();
    const QRgb white = QColor(Qt::white).rgb();
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const QRgb pixel = image.pixel(x, y);
            QVERIFY2(
                pixel == black || pixel == white, qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
            QCOMPARE(pixel, image.pixel(x - x % 4, y - y % 4));
        }
    }
}

void tst_QrCodeImage::printedOrientation_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("version 1") << QByteArrayLiteral("fn=99990789");
    QTest::newRow("version 4") << QByteArrayLiteral(
        "t=20240517T1234&s=359.60&fn=9999078900012345&i=123&fp=1234567890&n=1");
    QTest::newRow("Cyrillic") << QStringLiteral("Кассовый чек №34, итог 359,60").toUtf8();
}

void tst_QrCodeImage::printedOrientation()
{
    QFETCH(QByteArray, data);

    const QImage image = QrCodeImage::render(data);
    QVERIFY(!image.isNull());
    const int width = image.width() / QrCodeImage::moduleSize;

    QVERIFY2(hasFinderAt(image, 0, 0), "top left");
    QVERIFY2(hasFinderAt(image, 0, width - 7), "top right");
    QVERIFY2(hasFinderAt(image, width - 7, 0), "bottom left");
    QVERIFY2(!hasFinderAt(image, width - 7, width - 7), "bottom right has none");
    // The dark module sits beside the bottom-left finder, at row width - 8 of column 8; in the
    // mirror image it would be at row 8 of column width - 8.
    QVERIFY(isDark(image, width - 8, 8));

    // Module by module the image is the encoder's matrix read row after row.
    QRcode* code = QRcode_encodeData(
        data.size(), reinterpret_cast<const unsigned char*>(data.constData()), 1, QR_ECLEVEL_L);
    QVERIFY(code);
    QCOMPARE(code->width, width);
    int mismatches = 0;
    for (int r = 0; r < width; ++r)
        for (int c = 0; c < width; ++c)
            mismatches += isDark(image, r, c) != bool(code->data[r * width + c] & 1);
    QRcode_free(code);
    QCOMPARE(mismatches, 0);
}

void tst_QrCodeImage::decodesBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("short") << QStringLiteral("n=1");
    QTest::newRow("fiscal QR text") << QStringLiteral(
        "t=20240517T1234&s=359.60&fn=9999078900012345&i=123&fp=1234567890&n=1");
    QTest::newRow("Cyrillic") << QStringLiteral("Кассовый чек №34, итог 359,60 ₽");
    QTest::newRow("long") << QString::fromLatin1(repeated(600));
}

void tst_QrCodeImage::decodesBack()
{
    QFETCH(QString, text);

    const QString zbarimg = hostTool(QStringLiteral("zbarimg"));
    if (zbarimg.isEmpty())
        QSKIP("zbarimg (zbar-tools) is not installed");

    // Decode the PNG as written for the page, not the image in memory.
    const QString path = QrCodeImage::save(QrCodeImage::render(text.toUtf8()));
    QVERIFY(!path.isEmpty());
    const QImage written(path, "PNG");
    QVERIFY(!written.isNull());

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QrReading reading = readQr(written, work.path());
    QVERIFY2(reading.run.ran, qPrintable(reading.run.why));
    QCOMPARE(reading.run.exitCode, 0);
    QCOMPARE(reading.text, text);
}

void tst_QrCodeImage::fileName_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("name");
    const int msk = 3 * 3600;
    // CRC-32 of "17 May 2024 01:00:00 +0300" and of "17 May 2024 12:34:56 +0300".
    QTest::newRow("below 2^31") << QDateTime(QDate(2024, 5, 17), QTime(1, 0), Qt::OffsetFromUTC, msk)
                                << QStringLiteral("qr1139489514.png");
    QTest::newRow("above 2^31: no sign") << QDateTime(QDate(2024, 5, 17), QTime(12, 34, 56),
        Qt::OffsetFromUTC, msk) << QStringLiteral("qr3625405047.png");
    QTest::newRow("milliseconds take no part") << QDateTime(QDate(2024, 5, 17), QTime(12, 34, 56, 789),
        Qt::OffsetFromUTC, msk) << QStringLiteral("qr3625405047.png");
}

void tst_QrCodeImage::fileName()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, name);
    QCOMPARE(QrCodeImage::fileName(time), name);
}

void tst_QrCodeImage::privateFolder()
{
    const QString folder = QrCodeImage::folder();
    QVERIFY(!folder.isEmpty());
    QCOMPARE(QrCodeImage::folder(), folder); // one folder while it lasts
    const QFileInfo info(folder);
    QVERIFY(info.isDir());
    QVERIFY(!info.isSymLink());
    QCOMPARE(info.absoluteDir().canonicalPath(), QDir(QDir::tempPath()).canonicalPath());

#ifdef Q_OS_UNIX
    struct stat st { };
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
    QCOMPARE(st.st_uid, ::getuid());
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
#endif

    const QString path = QrCodeImage::save(QrCodeImage::render("n=1"));
    QCOMPARE(QFileInfo(path).absolutePath(), folder);
    QVERIFY(
        QRegularExpression(QStringLiteral("^qr[0-9]+\\.png$")).match(QFileInfo(path).fileName()).hasMatch());
    QVERIFY(QFileInfo(path).isFile());
}

void tst_QrCodeImage::plantedLinkNotWrittenThrough()
{
    // Another local user could plant links at the names the images would get in the shared
    // temporary folder, one per second ahead; none of them may be followed.
    QTemporaryDir victimDir;
    QVERIFY(victimDir.isValid());
    const QString victim = victimDir.filePath(QStringLiteral("victim"));
    {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("precious");
    }

    QStringList planted;
    const QDateTime now = QDateTime::currentDateTime();
    for (int s = -2; s <= 30; ++s) {
        const QString link = QDir::tempPath() + QLatin1Char('/') + QrCodeImage::fileName(now.addSecs(s));
        if (QFileInfo(link).exists() || QFileInfo(link).isSymLink())
            continue; // not ours to touch
        if (QFile::link(victim, link))
            planted << link;
    }
    QVERIFY(!planted.isEmpty());

    const QString path = QrCodeImage::save(QrCodeImage::render("t=20240517T1234&s=359.60"));
    for (const QString& link : qAsConst(planted))
        QFile::remove(link);

    QVERIFY(!path.isEmpty());
    QVERIFY(QFileInfo(path).isFile());
    QVERIFY(!QFileInfo(path).isSymLink());
    QVERIFY(QFileInfo(path).absolutePath() != QDir(QDir::tempPath()).absolutePath());
    QFile file(victim);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArrayLiteral("precious"));
}

void tst_QrCodeImage::vanishedFolderIsMadeAgain()
{
#ifdef Q_OS_WIN
    QSKIP("Windows does not let a folder go while this process holds its lock file open");
#endif
    const QString first = QrCodeImage::save(QrCodeImage::render("n=1"));
    QVERIFY(QFileInfo(first).isFile());
    // A cleaner empties the temporary folder while the program runs.
    QVERIFY(QDir(QrCodeImage::folder()).removeRecursively());

    const QImage image = QrCodeImage::render("n=2");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("has vanished")));
    const QString second = QrCodeImage::save(image);
    QVERIFY(QFileInfo(second).isFile());
    QCOMPARE(QImage(second, "PNG").convertToFormat(QImage::Format_RGB32), image);
    QCOMPARE(QFileInfo(second).absolutePath(), QrCodeImage::folder());
    QCOMPARE(QFileInfo(QrCodeImage::folder()).permissions() & 0x0077, QFileDevice::Permissions());
}

void tst_QrCodeImage::foldersOfEndedCopiesAreRemoved()
{
#ifdef Q_OS_WIN
    QSKIP("a folder's time cannot be set through utime() on Windows");
#endif
    const QString own = QrCodeImage::folder();
    QProcess running;
    const QString runningFolder = startHolder(running);
    QVERIFY(QFileInfo(runningFolder).isDir());
    QProcess killed;
    const QString killedFolder = startHolder(killed);
    QVERIFY(QFileInfo(killedFolder).isDir());
    // Killed, it had no chance to remove its folder.
    killed.kill(); // SIGKILL; TerminateProcess on Windows
    QVERIFY(killed.waitForFinished(60000));
    QVERIFY(QFileInfo(killedFolder).isDir());

    // Left by an earlier version, which held no lock: two days old, or just made.
    const QString oldFolder = temp.filePath(QStringLiteral("parvelin-qr-old111"));
    const QString newFolder = temp.filePath(QStringLiteral("parvelin-qr-new111"));
    QVERIFY(QDir().mkpath(oldFolder) && QDir().mkpath(newFolder));
    const QString image = QrCodeImage::save(QrCodeImage::render("n=3"));
    QVERIFY(QFile::copy(image, oldFolder + QStringLiteral("/qr1.png")));
    struct utimbuf longAgo { };
    longAgo.actime = longAgo.modtime = QDateTime::currentSecsSinceEpoch() - 2 * 24 * 3600;
    QCOMPARE(::utime(QFile::encodeName(oldFolder).constData(), &longAgo), 0);
    // Not a folder of the program's at all.
    const QString other = temp.filePath(QStringLiteral("someone-else"));
    QVERIFY(QDir().mkpath(other));

    QrCodeImage::removeStaleFolders();

    QVERIFY(QFileInfo(own).isDir());
    QVERIFY(QFileInfo(image).isFile());
    QVERIFY(QFileInfo(runningFolder).isDir());
    QVERIFY(!QFileInfo::exists(killedFolder));
    QVERIFY(!QFileInfo::exists(oldFolder));
    QVERIFY(QFileInfo(newFolder).isDir());
    QVERIFY(QFileInfo(other).isDir());

    // The running copy's folder goes when it ends, by its own hand.
    running.closeWriteChannel();
    QVERIFY(running.waitForFinished(60000));
    QCOMPARE(running.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(runningFolder));
}

void tst_QrCodeImage::staleByLockOrByAge_data()
{
    QTest::addColumn<QString>("lock"); // "held", "left" (its owner has ended) or "none"
    QTest::addColumn<qint64>("age"); // seconds before now the folder was last changed
    QTest::addColumn<bool>("stays");

    const qint64 minute = 60;
    const qint64 hour = 60 * minute;
    const qint64 day = 24 * hour;
    QTest::newRow("held lock, a year old") << QStringLiteral("held") << 365 * day << true;
    QTest::newRow("held lock, dated in the future") << QStringLiteral("held") << -hour << true;
    // The clock stepped forward under a folder that has just been made and not locked yet.
    QTest::newRow("no lock, minutes old") << QStringLiteral("none") << 5 * minute << true;
    QTest::newRow("no lock, hours old") << QStringLiteral("none") << 6 * hour << true;
    QTest::newRow("no lock, dated in the future") << QStringLiteral("none") << -day << true;
    QTest::newRow("no lock, over a day old") << QStringLiteral("none") << day + hour << false;
    QTest::newRow("lock left, just now") << QStringLiteral("left") << qint64(0) << false;
    QTest::newRow("lock left, a year old") << QStringLiteral("left") << 365 * day << false;
}

void tst_QrCodeImage::staleByLockOrByAge()
{
#ifdef Q_OS_WIN
    QSKIP("a folder's time cannot be set through utime() on Windows");
#endif
    QFETCH(QString, lock);
    QFETCH(qint64, age);
    QFETCH(bool, stays);

    QProcess holder;
    QString folder;
    if (lock == QLatin1String("none")) {
        folder = temp.filePath(QStringLiteral("parvelin-qr-nolock"));
        QVERIFY(QDir().mkpath(folder));
    } else {
        folder = startHolder(holder);
        QVERIFY(QFileInfo(folder).isDir());
        if (lock == QLatin1String("left")) {
            // Killed: the lock goes with the process, the folder and its lock file stay.
            holder.kill();
            QVERIFY(holder.waitForFinished(60000));
        }
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/.lock")));
    }
    QVERIFY(QFile(folder + QStringLiteral("/qr1.png")).open(QIODevice::WriteOnly));
    struct utimbuf then { };
    then.actime = then.modtime = QDateTime::currentSecsSinceEpoch() - age;
    QCOMPARE(::utime(QFile::encodeName(folder).constData(), &then), 0);

    QrCodeImage::removeStaleFolders();
    const bool stayed = QFileInfo(folder).isDir();
    if (holder.state() != QProcess::NotRunning) {
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(60000));
    }
    if (stayed)
        QDir(folder).removeRecursively();
    QCOMPARE(stayed, stays);
}

int main(int argc, char* argv[])
{
    if (argc == 2 && qstrcmp(argv[1], "--hold-qr") == 0)
        return holdFolder(argc, argv);
    QCoreApplication app(argc, argv);
    tst_QrCodeImage test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_qrcodeimage.moc"
