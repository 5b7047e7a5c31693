#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

// The QR code of a fiscal document as a PNG file that the text browser can load by file URL.
class QrCodeImage final {
public:
    // Side of one module in pixels.
    static constexpr int moduleSize = 4;
    // The most bytes a QR code holds (version 40, level L, 8-bit mode); render() gives a null
    // image for more.
    static constexpr int maxBytes = 2953;

    // The symbol in its printed orientation: module row r, column c covers pixel rows 4r to 4r + 3
    // and pixel columns 4c to 4c + 3, black on white, no quiet zone. A null image when there is
    // nothing to encode or the encoder gives up (too long for any version at level L).
    static QImage render(const QByteArray& data);

    // A folder of our own under the temporary directory, owner-only, kept for the life of the
    // process: a predictable file name directly in the shared temporary folder would let another
    // local user plant a link there that we would write through. Made anew when it has vanished
    // (a cleaner emptied the temporary folder). Empty when it cannot be created.
    static QString folder();

    // Removes the image folders that copies of the program no longer running have left behind
    // (after a crash or a kill): each copy holds a lock in its folder while it runs.
    static void removeStaleFolders();

    // "qr<n>.png", n the CRC-32 of the time in RFC 2822 form, in decimal without sign.
    static QString fileName(const QDateTime& time);

    // Writes the image as PNG into folder() under the name of the current second and returns the
    // path; empty when there is no folder. A failed write is not detected: the page then shows a
    // missing image, which is all a user could be told anyway.
    static QString save(const QImage& image);
};
