#pragma once

#include <QDateTime>
#include <QSet>
#include <QVariantMap>

// Finds when the open shift was opened when this program did not open it: the opening report
// (document type 2 whose tag 1038 is the shift's number) is the first document of the shift, and
// documents' shift numbers only grow, so a binary search over the document numbers from 1 to the
// last finds it in about log2(last) fetches (17 for 100,000 documents), never more than bound().
// Pure: it says which document to fetch next and is fed what came back.
class OpeningSearch {
public:
    OpeningSearch() = default;
    OpeningSearch(int shiftNumber, int lastDocNumber);

    // The most fetches a search over |lastDocNumber| documents makes.
    static int bound(int lastDocNumber);

    bool isDone() const { return done_; }
    // The document number to fetch next; 0 once done.
    int next() const { return done_ ? 0 : next_; }
    int requests() const { return requests_; }
    int shiftNumber() const { return shift_; }
    // The document of next() as the client gives it (docLoaded: "data" with "docType" and
    // "fiscprops", or the properties at the top).
    void feed(const QVariantMap& document);
    // The fetch of next() failed: the search ends without an answer.
    void fail();

    // Found: the opening report's date and time as the register wrote it (Qt::UTC digits).
    bool found() const { return opened_.isValid(); }
    QDateTime opened() const { return opened_; }
    // Ended with an answer either way (found, or no such report), as opposed to failed.
    bool settled() const { return done_ && !failed_; }

private:
    void step();

    int shift_ = 0;
    int lo_ = 1;
    int hi_ = 0;
    int next_ = 0;
    int requests_ = 0;
    bool done_ = true;
    bool failed_ = false;
    QDateTime opened_;
};
