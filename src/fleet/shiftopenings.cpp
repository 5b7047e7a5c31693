/*
 * Stores one text entry per register, a shift number and its opening time, in a settings file.
 * Nothing is cached: known() and openedAt() read the file afresh and accept the entry only if its
 * shift number equals the one asked for. keep() writes under the same key for every shift, so a
 * new shift replaces the previous one.
 */
#include "shiftopenings.h"

#include "auxkitcore.h"
#include "pvconfig.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString Group = QStringLiteral("SHIFTS");
const QString Format = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

// "<shift> <opened>"; only the shift number for a search that found nothing.
bool read(const QString& fileName, const QString& key, int* shift, QDateTime* opened)
{
    const auxkit::FileConfigHelper file(fileName, true);
    const QString text = file.value(Group, key, QString()).toString();
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool ok = false;
    *shift = parts.value(0).toInt(&ok);
    // A missing or empty entry yields no parts, so the number fails to parse and the shift counts
    // as unknown.
    if (!ok)
        return false;
    *opened = QDateTime::fromString(parts.value(1), Format);
    // Relabels the parsed local time as UTC without converting it: 09:30 stays 09:30 in any
    // computer's zone.
    if (opened->isValid())
        opened->setTimeSpec(Qt::UTC);
    // Also reached without a readable time: known() can then be true while openedAt() returns an
    // invalid time.
    return true;
}

// Keys go in as hex: the settings format takes "/" and non-Latin letters of a key its own way.
QString fileKey(const QString& registerKey)
{
    return QString::fromLatin1(registerKey.toUtf8().toHex());
}

} // namespace

ShiftOpenings::ShiftOpenings()
    : ShiftOpenings(QFileInfo(PvConfig::defaultFileName()).dir().filePath(QStringLiteral("shifts.conf")))
{
}

ShiftOpenings::ShiftOpenings(const QString& fileName)
    : fileName_(fileName)
{
}

bool ShiftOpenings::known(const QString& registerKey, int shift) const
{
    int kept = 0;
    QDateTime opened;
    return read(fileName_, fileKey(registerKey), &kept, &opened) && kept == shift;
}

QDateTime ShiftOpenings::openedAt(const QString& registerKey, int shift) const
{
    int kept = 0;
    QDateTime opened;
    if (!read(fileName_, fileKey(registerKey), &kept, &opened) || kept != shift)
        return {};
    return opened;
}

void ShiftOpenings::keep(const QString& registerKey, int shift, const QDateTime& opened)
{
    QString text = QString::number(shift);
    if (opened.isValid())
        text += QLatin1Char(' ') + opened.toString(Format);
    auxkit::FileConfigHelper(fileName_, false).setValue(Group, fileKey(registerKey), text);
}
