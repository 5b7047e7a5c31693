/*
 * Draws bytes as a black-on-white QR code and keeps such pictures as PNG files. render() builds
 * the image in memory; save() separately writes one into a temporary folder shared by the whole
 * process. A null image or an empty path tells the caller that there was nothing to draw or no
 * place to put it.
 */
#include "qrcodeimage.h"

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QtDebug>

#include <qrencode.h>
#include <zlib.h>

QImage QrCodeImage::render(const QByteArray& data)
{
    if (data.isEmpty())
        return {};
    // 1 is the smallest symbol version to use: the library takes a larger one when the data needs
    // it.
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

QString QrCodeImage::folder()
{
    // mkdtemp() creates it with mode 0700 in one step, so there is no moment when it is open.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/parvelin-qr-XXXXXX"));
    // The folder is tried once, on the first call, so one warning covers every later call.
    static bool reported = false;
    if (!dir.isValid()) {
        if (!reported)
            qWarning() << "cannot create the QR image folder:" << dir.errorString();
        reported = true;
        return {};
    }
    return dir.path();
}

QString QrCodeImage::fileName(const QDateTime& time)
{
    const QByteArray stamp = time.toString(Qt::RFC2822Date).toUtf8();
    // The inner call with a null buffer yields the checksum's starting value.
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
