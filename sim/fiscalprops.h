#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Fiscal properties as a register prints them: the tag, its value, the printed line (cells separated
// by TAB) and the tag's caption.
namespace FiscalProps {

// Kopecks as printed on a receipt: 123450 gives "1234.50".
QString money(qint64 kopecks);

// A leaf property whose printable line is made from the tag's print rule and the value.
QJsonObject make(int tag, const QJsonValue& value);
QJsonObject makeMoney(int tag, qint64 kopecks);
QJsonObject makeDate(int tag, const QDateTime& when);
// A structured property: no printable of its own, the children carry the lines.
QJsonObject makeStructured(int tag, const QJsonArray& children);

QString caption(int tag);

// Date values travel as ISO text without zone.
QString dateValue(const QDateTime& when);

// Reads an integer from a number or digit text, as a peer may send either.
qint64 intOf(const QJsonValue& value, qint64 fallback = 0);
double numberOf(const QJsonValue& value, double fallback = 0);

QString settlementName(int sign);

} // namespace FiscalProps
