#pragma once

#include "qrcodeimage.h"

#include <QImage>
#include <QPainter>

// zbarimg wants a quiet zone around the symbol, which the page image leaves out on purpose: the
// symbol on white, four modules each side, every pixel made scale x scale for the reader.
inline QImage withQuietZone(const QImage& symbol, int scale = 2)
{
    const int margin = 4 * QrCodeImage::moduleSize;
    QImage padded(symbol.width() + 2 * margin, symbol.height() + 2 * margin, QImage::Format_RGB32);
    padded.fill(Qt::white);
    QPainter painter(&padded);
    painter.drawImage(margin, margin, symbol);
    painter.end();
    return padded.scaled(padded.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}
