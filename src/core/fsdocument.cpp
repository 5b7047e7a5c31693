/*
 * Holds one document as JSON together with the values picked out of it, so that reading them costs
 * no parsing. The constructor goes through the tagged properties once, fills a shared record and
 * also keeps the document as compact text and as compressed text. Copies of a document share that
 * record, and the accessors just return its fields. Only the variant map is made later, on the
 * first call of map(), under the record's mutex because the record may be shared between threads.
 */
#include "fsdocument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMutex>
#include <QStringList>

#include <cmath>

struct FsDocument::Data : QSharedData {
    QJsonObject json;
    QByteArray body;
    QByteArray packedBody;
    int docType = 0;
    int number = 0;
    QString name;
    QString serial;
    QString regNumber;
    QString inn;
    QString dateTime;
    int sign = 0;
    qint64 total = 0;
    qint64 cash = 0;
    qint64 electronic = 0;
    int shift = 0;
    int numberInShift = 0;
    QString fiscalSign;
    QString items;
    int propertyCount = 0;
    // Made on first asking, by whichever thread asks first.
    mutable QMutex mapLock;
    mutable QVariantMap map;
    mutable bool mapMade = false;

    Data() = default;
    // Written out because a QMutex cannot be copied. The copy gets a mutex of its own and no map,
    // which map() then makes again from the JSON. A field added to the record must be added to
    // this list too, or copies lose its value.
    Data(const Data& other)
        : QSharedData(other)
        , json(other.json)
        , body(other.body)
        , packedBody(other.packedBody)
        , docType(other.docType)
        , number(other.number)
        , name(other.name)
        , serial(other.serial)
        , regNumber(other.regNumber)
        , inn(other.inn)
        , dateTime(other.dateTime)
        , sign(other.sign)
        , total(other.total)
        , cash(other.cash)
        , electronic(other.electronic)
        , shift(other.shift)
        , numberInShift(other.numberInShift)
        , fiscalSign(other.fiscalSign)
        , items(other.items)
        , propertyCount(other.propertyCount)
    {
    }
};

namespace {

// Gives 0 for anything that is not a usable number, so a caller cannot tell a missing value from a
// real 0. Fractions are rounded: 12.6 becomes 13. The bound comes before llround(), whose result
// is unspecified for a value that does not fit.
qint64 integerOf(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        return std::isfinite(d) && std::fabs(d) < 9e15 ? static_cast<qint64>(std::llround(d)) : 0;
    }
    if (value.isString()) {
        bool ok = false;
        // Tried as an integer first, so that long digit strings keep every digit; the double below
        // is for texts such as "150.0", which gives 150.
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
        const double d = value.toString().trimmed().toDouble(&ok);
        return ok && std::isfinite(d) && std::fabs(d) < 9e15 ? static_cast<qint64>(std::llround(d)) : 0;
    }
    return 0;
}

QString textOf(const QJsonValue& value)
{
    if (value.isString())
        return value.toString().trimmed();
    // Goes through integerOf() because QString::number() of a double keeps six significant digits
    // by default: 1234567890 would come out as "1.23457e+09".
    if (value.isDouble())
        return QString::number(integerOf(value));
    return QString();
}

} // namespace

// Even an empty document has a record, so the accessors need no null check.
FsDocument::FsDocument()
    : d(new Data)
{
}

FsDocument::FsDocument(const QJsonObject& document)
{
    auto* r = new Data;
    r->json = document;
    // The fields may sit under "data" or directly in the document; "name" is read from the outer
    // object in both cases. If "data" is there but is not an object, it reads as empty and the
    // picked-out values keep their defaults.
    const QJsonObject data = document.contains(QStringLiteral("data"))
        ? document.value(QStringLiteral("data")).toObject()
        : document;
    r->docType = static_cast<int>(integerOf(data.value(QStringLiteral("docType"))));
    r->number = static_cast<int>(integerOf(data.value(QStringLiteral("docNumber"))));
    r->name = document.value(QStringLiteral("name")).toString();
    QStringList items;
    const QJsonArray props = data.value(QStringLiteral("fiscprops")).toArray();
    // Counts the top-level properties, those with tags not handled below included, but not the
    // ones nested inside them.
    r->propertyCount = props.size();
    for (const QJsonValue& p : props) {
        const QJsonObject prop = p.toObject();
        const QJsonValue value = prop.value(QStringLiteral("value"));
        // A property without a readable tag gives 0 and falls to the default. Where a tag occurs
        // twice the later value replaces the earlier, except for 1040 and 1059.
        switch (integerOf(prop.value(QStringLiteral("tag")))) {
        case 1012:
            r->dateTime = textOf(value);
            break;
        case 1013:
            r->serial = textOf(value);
            break;
        case 1018:
            r->inn = textOf(value);
            break;
        case 1020:
            r->total = integerOf(value);
            break;
        case 1031:
            r->cash = integerOf(value);
            break;
        case 1037:
            r->regNumber = textOf(value);
            break;
        case 1038:
            r->shift = static_cast<int>(integerOf(value));
            break;
        case 1040:
            // "docNumber" wins; this tag only fills in when that gave no positive number.
            if (r->number <= 0)
                r->number = static_cast<int>(integerOf(value));
            break;
        case 1042:
            r->numberInShift = static_cast<int>(integerOf(value));
            break;
        case 1054:
            r->sign = static_cast<int>(integerOf(value));
            break;
        case 1077:
            r->fiscalSign = textOf(value);
            break;
        case 1081:
            r->electronic = integerOf(value);
            break;
        case 1059:
            // Each 1059 property adds the 1030 texts of its children, in document order, so two of
            // them holding "Milk" and "Bread" give two lines in the joined text.
            for (const QJsonValue& c : prop.value(QStringLiteral("fiscprops")).toArray()) {
                const QJsonObject child = c.toObject();
                if (integerOf(child.value(QStringLiteral("tag"))) == 1030)
                    items << textOf(child.value(QStringLiteral("value")));
            }
            break;
        default:
            break;
        }
    }
    r->items = items.join(QLatin1Char('\n'));
    // The whole document as it was passed in, not just its "data" part.
    r->body = QJsonDocument(document).toJson(QJsonDocument::Compact);
    // Level 1 favours speed over size. qCompress() puts the length before the zlib data, so
    // qUncompress() is the matching way back.
    r->packedBody = qCompress(r->body, 1);
    d = r;
}

// For a caller that already has the map: the other constructor fills the record, then the map is
// put in place so that map() need not convert. Nothing checks that the two agree. No lock is
// needed, as no other thread can know the object yet.
FsDocument::FsDocument(const QJsonObject& document, const QVariantMap& asMap)
    : FsDocument(document)
{
    d->map = asMap;
    d->mapMade = true;
}

// Defaulted here rather than in the class because the shared pointer needs the full definition of
// Data to copy or delete the record.
FsDocument::FsDocument(const FsDocument& other) = default;
FsDocument& FsDocument::operator=(const FsDocument& other) = default;
FsDocument::~FsDocument() = default;

// A document made from an empty object counts as null, just like a default one.
bool FsDocument::isNull() const
{
    return d->json.isEmpty();
}

QJsonObject FsDocument::json() const
{
    return d->json;
}

QByteArray FsDocument::body() const
{
    return d->body;
}

QByteArray FsDocument::packedBody() const
{
    return d->packedBody;
}

QVariantMap FsDocument::map() const
{
    // The lock covers the test and the filling, so threads asking at the same time build the map
    // once. The returned copy is also taken before the lock is released.
    QMutexLocker lock(&d->mapLock);
    if (!d->mapMade) {
        d->map = d->json.toVariantMap();
        d->mapMade = true;
    }
    return d->map;
}

int FsDocument::docType() const
{
    return d->docType;
}
int FsDocument::number() const
{
    return d->number;
}
QString FsDocument::name() const
{
    return d->name;
}
QString FsDocument::serial() const
{
    return d->serial;
}
QString FsDocument::regNumber() const
{
    return d->regNumber;
}
QString FsDocument::inn() const
{
    return d->inn;
}
// The text as sent, trimmed but not parsed or checked as a date.
QString FsDocument::dateTime() const
{
    return d->dateTime;
}
int FsDocument::sign() const
{
    return d->sign;
}
qint64 FsDocument::total() const
{
    return d->total;
}
qint64 FsDocument::cash() const
{
    return d->cash;
}
qint64 FsDocument::electronic() const
{
    return d->electronic;
}
int FsDocument::shift() const
{
    return d->shift;
}
int FsDocument::numberInShift() const
{
    return d->numberInShift;
}
QString FsDocument::fiscalSign() const
{
    return d->fiscalSign;
}
// One line for each item text found, in document order; empty when there was none.
QString FsDocument::items() const
{
    return d->items;
}
int FsDocument::propertyCount() const
{
    return d->propertyCount;
}
