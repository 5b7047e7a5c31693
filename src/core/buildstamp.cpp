/*
 * Joins the compiler's two strings, parses them as one English date and time and writes that as
 * ISO text.
 */
#include "buildstamp.h"

#include <QDateTime>
#include <QLocale>

QString buildStamp(const QString& compilerDate, const QString& compilerTime)
{
    // simplified() folds the padding blank, so "Jul  8 2019" becomes "Jul 8 2019" and matches "MMM
    // d yyyy".
    const QString text = QStringLiteral("%1 %2").arg(compilerDate, compilerTime).simplified();
    return QLocale(QStringLiteral("en"))
        .toDateTime(text, QStringLiteral("MMM d yyyy hh:mm:ss"))
        .toString(Qt::ISODate);
}
