#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextLength>
#include <QVector>

#include "pagerows.h"

class QTextBrowser;
class QTextDocument;
class QTimer;

// Puts a rendered document page into a text browser a piece at a time. The page is one table of
// rows; Qt lays a table out whole before the first paint, which for a receipt of thousands of
// items freezes the window for seconds. So the first rows go in at once, as a table of their
// own, and the rest follow from the event loop as further tables, each piece sized to take a
// few milliseconds. Every piece gets the column widths the whole table would have had, measured
// once on a sample of the page's rows (the widest cells of each kind), so that the pieces line
// up as the one table did.
//
// What needs rows not yet in (the end of the page, a match further down) asks for them with
// bringIn(): the pieces then grow to what still leaves the window answering, one a pass of the
// event loop, until those rows are in.
class PageFeed : public QObject {
    Q_OBJECT
public:
    explicit PageFeed(QTextBrowser* browser, QObject* parent = nullptr);
    ~PageFeed() override;

    // Replaces whatever the browser shows, or is still receiving, by html.
    void show(const QString& html);
    // True once the whole page is in the browser's document.
    bool isComplete() const;
    // The rows of the page shown (empty for a page that is not one table).
    const PageRows& rows() const { return rows_; }
    // How many of them are in the browser's document.
    int rowsIn() const;
    // The column widths every piece gets (empty when the page sizes itself).
    const QVector<QTextLength>& columnWidths() const { return columns; }

    // Brings the rows up to row (all of them for -1) in from the event loop at a quicker pace,
    // then emits broughtIn(); toEnd also scrolls the page to its end then. A request for rows
    // already in is answered at once.
    void bringIn(int row, bool toEnd = false);
    // Back to the usual pace; what was asked for is no longer waited for.
    void stopBringing();
    bool isBringing() const { return wanted > 0; }
    // Holds the rows back (while a print or PDF of the page goes on, so that the window's time
    // is the print's), or lets them go on.
    void setHeld(bool held);

    // A page of no more rows than this goes in whole, as one table; a longer one first gets
    // the rows of its first screen (a sixteenth of the viewport's height, at least MinFirstRows).
    static constexpr int WholeRows = 100;
    static constexpr int MinFirstRows = 30;
    // What one later piece aims to take, in milliseconds, at the usual pace and when rows are
    // waited for.
    static constexpr int PieceBudgetMs = 12;
    static constexpr int BringBudgetMs = 32;
    // The fewest rows a piece takes while rows are waited for.
    static constexpr int MinBringRows = 10;
    // A later piece holds at least this share of the rows already in (1/PieceGrowth).
    static constexpr int PieceGrowth = 256;

public slots:
    // Puts the rest of the page in now, in one step.
    void complete();

signals:
    // The whole page is in the document (also right after show() for a short page).
    void completed();
    // While rows are brought in: how many are in of how many are waited for.
    void progress(int in, int wanted);
    // The rows asked for are in (or the page was replaced meanwhile).
    void broughtIn();

private:
    void setDocument(const QString& html);
    void appendPiece();
    void appendRows(int count);
    QVector<QTextLength> measureColumns(int width) const;
    void stop();
    void finishBringing();

    QTextBrowser* browser;
    QTimer* timer;
    PageRows rows_;
    // Whether the page went in in pieces; the next row to go in and the widths every piece gets.
    bool pieces = false;
    int nextRow = 0;
    int pieceRows = 0;
    QVector<QTextLength> columns;
    // Rows waited for (0: none), and whether the page then goes to its end.
    int wanted = 0;
    bool endWanted = false;
    bool held = false;
    // The document the rows go into; when someone else replaces it, the feed stops.
    QPointer<QTextDocument> target;
};
