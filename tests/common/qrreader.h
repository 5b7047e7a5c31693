#pragma once

#include "hosttool.h"
#include "quietzone.h"

#include <QDir>
#include <QImage>

// What zbarimg read from a QR image: the run itself (whether it ran, why not, its exit status)
// and the symbol's text, its trailing newline removed.
struct QrReading {
    HostToolRun run;
    QString text;

    bool read() const { return run.ran && run.exitCode == 0; }
};

// Reads the QR symbol of |symbol| (an image as the program writes it, without a quiet zone) with
// zbarimg, through a padded copy in |workDir|. -Sbinary: the bytes as stored, so that zbar's
// guess at the character set cannot alter them.
inline QrReading readQr(const QImage& symbol, const QString& workDir)
{
    QrReading reading;
    const QString padded = QDir(workDir).filePath(QStringLiteral("padded.png"));
    if (!withQuietZone(symbol).save(padded)) {
        reading.run.why = QStringLiteral("the padded image could not be written to ") + padded;
        return reading;
    }
    reading.run = runHostTool(QStringLiteral("zbarimg"),
        { QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"),
            QStringLiteral("--nodbus"), padded },
        { 4 });
    QByteArray out = reading.run.out;
    if (out.endsWith('\n'))
        out.chop(1);
    reading.text = QString::fromUtf8(out);
    return reading;
}
