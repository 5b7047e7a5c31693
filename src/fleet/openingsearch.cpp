/*
 * Narrows a range of document numbers down to a shift's opening report, one document at a time.
 * The constructor picks the first number; the caller then alternates next() with feed() or fail()
 * until isDone(). Nothing here does the fetching.
 */
#include "openingsearch.h"

#include "registerwarnings.h"

#include <cmath>

namespace {

const int ShiftOpenReport = 2;
const int DateTimeTag = 1012;
const int ShiftNumberTag = 1038;

QVariant property(const QVariantList& props, int tag)
{
    for (const QVariant& p : props) {
        const QVariantMap prop = p.toMap();
        if (prop.value(QStringLiteral("tag")).toInt() == tag)
            return prop.value(QStringLiteral("value"));
    }
    return {};
}

} // namespace

OpeningSearch::OpeningSearch(int shiftNumber, int lastDocNumber)
    : shift_(shiftNumber)
    , lo_(1)
    , hi_(lastDocNumber)
    , done_(shiftNumber <= 0 || lastDocNumber <= 0)
{
    if (!done_)
        step();
}

int OpeningSearch::bound(int lastDocNumber)
{
    if (lastDocNumber <= 1)
        return 1;
    // Each fetch halves what is left: floor(log2 n) + 1 fetches leave nothing.
    return int(std::floor(std::log2(double(lastDocNumber)))) + 1;
}

void OpeningSearch::step()
{
    next_ = lo_ + (hi_ - lo_) / 2;
}

void OpeningSearch::feed(const QVariantMap& document)
{
    if (done_)
        return;
    ++requests_;
    const QVariantMap data = document.contains(QStringLiteral("data"))
        ? document.value(QStringLiteral("data")).toMap()
        : document;
    const QVariantList props = data.value(QStringLiteral("fiscprops")).toList();
    const int type = data.value(QStringLiteral("docType")).toInt();
    const QVariant shiftValue = property(props, ShiftNumberTag);
    // A document with no shift number (a registration report) comes between shifts, so before the
    // open one.
    const int shift = shiftValue.isValid() ? shiftValue.toInt() : -1;
    if (type == ShiftOpenReport && shift == shift_) {
        opened_ = RegisterWarnings::readRegisterTime(property(props, DateTimeTag).toString());
        done_ = true;
        return;
    }
    // A document of the wanted shift that is not its opening report lies after that report, so
    // equality lowers the upper end too. With 10 documents the first fetch is 1 + 9 / 2 = 5; after
    // it, 1 to 4 or 6 to 10 is left.
    if (shift >= shift_)
        hi_ = next_ - 1;
    else
        lo_ = next_ + 1;
    // An empty range is an answer as well: opened_ stays invalid and failed_ false, so settled()
    // holds without found().
    if (lo_ > hi_) {
        done_ = true;
        return;
    }
    step();
}

void OpeningSearch::fail()
{
    if (done_)
        return;
    ++requests_;
    done_ = true;
    failed_ = true;
}
