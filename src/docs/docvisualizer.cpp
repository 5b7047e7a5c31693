#include "docvisualizer.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QtDebug>

#include "directioncontrols.h"
#include "fiscaltags.h"
#include "qrcodeimage.h"

namespace {

const char pageHead[] = "<!DOCTYPE HTML><html><head>\n"
                        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\n"
                        "</head><body>\n"
                        "<table border=0 cellspacing=0 cellpadding=0 width=60% align=\"center\">";
const char pageTail[] = "</table></body></html>";

// Tags in the order they are printed. The groups are disjoint and keep one property per tag.
const int headerTags[] = { 1048, 1018, 1009, 1187, 1021, 1203 };
const int infoTags[] = { 1012, 1038, 1042, 1054, 1055, 1060, 1117 };
// 1020, the receipt total, comes first, as on a printed receipt.
const int totalTags[] = { 1020, 1031, 1081, 1215, 1216, 1217, 1101, 1102, 1103, 1104, 1105, 1106, 1107 };
const int registrationTags[] = { 1188, 1209, 1189, 1037, 1013, 1041, 1040, 1077 };

using namespace Fiscal;

QString printableKey()
{
    return QStringLiteral("printable");
}
QString fiscpropsKey()
{
    return QStringLiteral("fiscprops");
}

QString printableOf(const QVariantMap& prop)
{
    return prop.value(printableKey()).toString();
}

// Server text goes into the page as text: markup in it is shown, not obeyed, a direction control
// in it cannot turn the rest of its row around, and "$" is written as a character reference so
// that the column placeholder pass only ever sees our own markers.
QString escaped(const QString& text)
{
    return auxkit::neutralizedDirectionControls(text).toHtmlEscaped().replace(
        QLatin1Char('$'), QLatin1String("&#36;"));
}

// At most maxCellText characters, the last of them "…" when the text was longer; a surrogate
// pair is never split.
QString cutText(const QStringRef& text)
{
    if (text.size() <= DocVisualizer::maxCellText)
        return text.toString();
    int keep = DocVisualizer::maxCellText - 1;
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep).toString() + QChar(0x2026);
}

// The cells of one row, cut at the TABs: at most maxCells of them, the last one holding the rest
// of the text with its TABs shown as spaces.
QStringList splitCells(const QString& printable)
{
    QStringList parts;
    int from = 0;
    while (parts.size() < DocVisualizer::maxCells - 1) {
        const int tab = printable.indexOf(QLatin1Char('\t'), from);
        if (tab < 0)
            break;
        parts << cutText(printable.midRef(from, tab - from));
        from = tab + 1;
    }
    QString last = cutText(printable.midRef(from));
    if (parts.size() == DocVisualizer::maxCells - 1)
        last.replace(QLatin1Char('\t'), QLatin1Char(' '));
    parts << last;
    return parts;
}

QString placeholder(int k)
{
    return QStringLiteral("$(%1)").arg(k);
}

QString cell(const QString& align, const QString& span, const QString& text)
{
    return QStringLiteral("<td valign=\"middle\" align=\"%1\" colspan=%2>%3</td>").arg(align, span, text);
}

QString fullWidthRow(const QString& align, const QString& text)
{
    return QStringLiteral("<tr><td valign=\"middle\" align=\"%1\" colspan=$(1)>%2</td></tr>")
        .arg(align, text);
}

// Every "$(k)" with 1 <= k <= columns becomes columns - k + 1, in one pass over the page: one
// pass per column would make a row of many thousand cells take minutes.
QString resolvePlaceholders(const QString& page, int columns)
{
    const QLatin1String open("$(");
    QString out;
    out.reserve(page.size());
    int from = 0;
    for (int at = page.indexOf(open); at >= 0; at = page.indexOf(open, from)) {
        const int digits = at + open.size();
        int end = digits;
        while (end < page.size() && page.at(end) >= QLatin1Char('0') && page.at(end) <= QLatin1Char('9'))
            ++end;
        bool ok = end > digits && end < page.size() && page.at(end) == QLatin1Char(')')
            && page.at(digits) != QLatin1Char('0');
        const int k = ok ? page.midRef(digits, end - digits).toInt(&ok) : 0;
        out += page.midRef(from, at - from);
        if (ok && k >= 1 && k <= columns) {
            out += QString::number(columns - k + 1);
            from = end + 1;
        } else {
            out += open;
            from = digits;
        }
    }
    out += page.midRef(from);
    return out;
}

bool isGrouped(int tag)
{
    static const QSet<int> tags = [] {
        QSet<int> all;
        for (int t : headerTags)
            all.insert(t);
        for (int t : infoTags)
            all.insert(t);
        for (int t : totalTags)
            all.insert(t);
        for (int t : registrationTags)
            all.insert(t);
        all.insert(QrCode);
        return all;
    }();
    return tags.contains(tag);
}

// The groups of one kind of operation in a report's totals: their rows ("Чеков", "ИТОГО",
// "НАЛИЧНЫМИ", …) are the same in each, and only the group's caption tells them apart.
bool isOperationCounters(int tag)
{
    return tag == SalesCounters || tag == SalesReturnCounters || tag == ExpenseCounters
        || tag == ExpenseReturnCounters || tag == CorrectionCounters;
}

} // namespace

DocVisualizer::DocVisualizer(QObject* parent)
    : QObject(parent)
{
}

QString DocVisualizer::parse(QVariantMap doc)
{
    shown_ = 0;
    textShown_ = 0;
    leftOut_ = 0;
    const QString dataKey = QStringLiteral("data");
    const QString nameKey = QStringLiteral("name");
    const QVariantMap body = doc.contains(dataKey) ? doc.value(dataKey).toMap() : doc;
    QString title = doc.value(nameKey).toString();
    if (title.isEmpty())
        title = body.value(nameKey).toString();

    QHash<int, QVariantMap> grouped; // the later occurrence replaces the earlier
    QList<QVariantMap> items;
    QMap<int, QList<QVariantMap>> others; // in document order within a tag
    const QVariantList props = body.value(fiscpropsKey()).toList();
    for (const QVariant& entry : props) {
        QVariantMap prop = entry.toMap();
        const int tag = tagOf(prop);
        if (tag == DateTime) {
            // The date and time go into the right-hand cell of a two-cell row.
            const QString printable = printableOf(prop);
            if (!printable.startsWith(QLatin1Char('\t')))
                prop.insert(printableKey(), QLatin1Char('\t') + printable);
        }
        if (tag == Item)
            items.append(prop);
        else if (isGrouped(tag))
            grouped.insert(tag, prop);
        else
            others[tag].append(prop);
    }

    int columns = 0;
    QString page = QLatin1String(pageHead);
    const auto appendRow = [&](int tag) {
        const auto it = grouped.constFind(tag);
        if (it != grouped.constEnd())
            page += prepareRow(*it, &columns, Count::Free);
    };

    for (int tag : headerTags)
        appendRow(tag);
    page += fullWidthRow(QStringLiteral("center"), escaped(cutText(QStringRef(&title))));
    appendRow(DateTime);
    appendRow(ShiftNumber);
    if (grouped.contains(ReceiptNumber)) {
        // The receipt number shares its row with the settlement sign; the sign alone is not shown.
        QVariantMap number = grouped.value(ReceiptNumber);
        number.insert(printableKey(),
            printableOf(number) + QLatin1Char('\t') + printableOf(grouped.value(SettlementSign)));
        page += prepareRow(number, &columns, Count::Free);
    }
    appendRow(TaxSystem);
    appendRow(TaxServiceSite);
    appendRow(SenderEmail);
    for (auto it = others.cbegin(); it != others.cend(); ++it) {
        for (int i = it->size() - 1; i >= 0; --i)
            page += prepareRow(it->at(i), &columns);
    }
    const QString rule = fullWidthRow(QStringLiteral("center"), QStringLiteral("<hr>"));
    bool ruled = false;
    for (const QVariantMap& item : qAsConst(items)) {
        const QString rows = prepareItem(item.value(fiscpropsKey()).toList(), &columns);
        if (rows.isEmpty())
            continue;
        if (!ruled)
            page += rule;
        ruled = true;
        page += rows + rule;
    }
    // What did not fit is missing here, before the totals, which are always shown.
    const int leftOutAt = page.size();
    for (int tag : totalTags)
        appendRow(tag);
    page += prepareQrCode(grouped.value(QrCode));
    for (int tag : registrationTags)
        appendRow(tag);

    if (leftOut_ > 0) {
        qWarning() << "page cut:" << leftOut_ << "properties left out," << shown_ << "shown with"
                   << textShown_ << "characters of text";
        page.insert(leftOutAt,
            fullWidthRow(QStringLiteral("center"),
                escaped(
                    tr("Документ слишком велик для показа целиком: не показано строк — %1.").arg(leftOut_))));
    }

    // Now that the widest row is known, every row's last cell takes the columns left to it.
    page = resolvePlaceholders(page, columns);

    page += QLatin1String(pageTail);
    emit showHtml(page);
    return page;
}

bool DocVisualizer::admit(Count count)
{
    if (count == Count::Free)
        return true;
    if (shown_ >= maxProperties || textShown_ >= maxPageText) {
        ++leftOut_;
        return false;
    }
    ++shown_;
    return true;
}

QString DocVisualizer::prepareRow(const QVariantMap& prop, int* columns, Count count)
{
    const QString printable = printableOf(prop);
    if (printable.isEmpty()) {
        QString rows;
        const int tag = tagOf(prop);
        const bool totals = tag == ShiftTotals || tag == FsTotals;
        const QVariantList children = prop.value(fiscpropsKey()).toList();
        for (const QVariant& child : children) {
            const QVariantMap group = child.toMap();
            const QString groupRows = prepareRow(group, columns);
            if (totals && isOperationCounters(tagOf(group)) && !groupRows.isEmpty())
                rows += prepareHeading(group.value(QStringLiteral("caption")).toString().trimmed());
            rows += groupRows;
        }
        return rows;
    }
    if (!admit(count))
        return {};

    const QStringList parts = splitCells(printable);
    const int n = parts.size();
    for (const QString& part : parts)
        textShown_ += part.size();
    QStringList lines { QStringLiteral("<tr>") };
    if (n == 1) {
        lines << cell(QStringLiteral("center"), placeholder(1), escaped(parts.first()));
    } else {
        for (int i = 0; i < n; ++i) {
            const QString align = i == 0 ? QStringLiteral("left")
                : i == n - 1             ? QStringLiteral("right")
                                         : QStringLiteral("center");
            const QString span = i == n - 1 ? placeholder(n) : QStringLiteral("1");
            lines << cell(align, span, escaped(parts.at(i)));
        }
    }
    lines << QStringLiteral("</tr>");
    if (n > *columns)
        *columns = n;
    return lines.join(QLatin1Char('\n'));
}

QString DocVisualizer::prepareHeading(const QString& caption)
{
    if (caption.isEmpty() || !admit(Count::One))
        return {};
    const QString text = cutText(QStringRef(&caption));
    textShown_ += text.size();
    return fullWidthRow(QStringLiteral("center"), QStringLiteral("<b>%1</b>").arg(escaped(text)));
}

QString DocVisualizer::prepareItem(const QVariantList& props, int* columns)
{
    // The item counts as one property: its name and attribute lines come with it.
    if (!admit(Count::One))
        return {};
    QMap<int, QList<QVariantMap>> index; // in list order within a tag
    for (const QVariant& entry : props) {
        const QVariantMap prop = entry.toMap();
        index[tagOf(prop)].append(prop);
    }
    const auto lookup = [&index](int tag) {
        const auto it = index.constFind(tag);
        return it == index.constEnd() || it->isEmpty() ? QVariantMap() : it->last();
    };
    const auto text = [&lookup](int tag) { return printableOf(lookup(tag)); };

    QVariantMap name = lookup(ItemName);
    name.insert(printableKey(),
        text(ItemName) + QLatin1Char('\t') + text(UnitPrice) + QLatin1String(" x ") + text(Quantity)
            + QLatin1Char(' ') + text(Unit) + QLatin1String(" = ") + text(Cost));
    for (int tag : { ItemName, UnitPrice, Quantity, Cost, Unit })
        index.remove(tag);
    QString rows = prepareRow(name, columns, Count::Free);

    QVariantMap attributes = lookup(PaymentMethod);
    attributes.insert(printableKey(),
        text(PaymentMethod) + QLatin1Char('\t') + text(ItemKind).trimmed() + QLatin1Char('\t')
            + text(TaxRate).trimmed());
    for (int tag : { PaymentMethod, ItemKind, TaxRate })
        index.remove(tag);
    rows += prepareRow(attributes, columns, Count::Free);

    for (auto it = index.cbegin(); it != index.cend(); ++it) {
        for (int i = it->size() - 1; i >= 0; --i)
            rows += prepareRow(it->at(i), columns);
    }
    return rows;
}

QString DocVisualizer::prepareQrCode(const QVariantMap& prop)
{
    const QByteArray data = printableOf(prop).toUtf8();
    if (data.isEmpty())
        return {};
    // The receipt must not lose its QR code without a word: the row says why it is missing.
    const auto notice
        = [](const QString& text) { return fullWidthRow(QStringLiteral("center"), escaped(text)); };
    if (data.size() > QrCodeImage::maxBytes) {
        qWarning() << "QR text of" << data.size()
                   << "bytes, more than a QR code holds:" << QrCodeImage::maxBytes;
        return notice(
            tr("QR-код не показан: его текст слишком длинный для QR-кода (%1 байт).").arg(data.size()));
    }
    const QImage image = QrCodeImage::render(data);
    if (image.isNull()) {
        qWarning() << "the QR encoder gave no symbol for" << data.size() << "bytes";
        return notice(tr("QR-код не удалось построить."));
    }
    const QString path = QrCodeImage::save(image);
    if (path.isEmpty())
        return {};
    // fromLocalFile gives "file:///C:/..." on Windows and "file:///tmp/..." elsewhere.
    const QString address = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    return QStringLiteral("<tr><td valign=\"middle\" align=\"%1\" colspan=$(1)><img src=\"%2\"></td></tr>")
        .arg(QStringLiteral("center"), escaped(address));
}
