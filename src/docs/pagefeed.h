#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextLength>
#include <QVector>

#include <memory>

#include "pagerows.h"

class QEvent;
class QTextBlock;
class QTextBrowser;
class QTextDocument;
class QTextTable;
class QTimer;

// Puts a rendered document page into a text browser without standing the window still. The page
// is one table of rows; Qt imports and lays a table out whole, which for a receipt of thousands
// of items takes seconds. So:
// - the rows of the first screen go in at once, as a table of their own;
// - the whole page is imported on a thread of its own meanwhile, as tables of TableRows rows one
//   after another (an import of many rows would hold the window for seconds, and every edit of
//   a shown document costs a pass over all of it, so the page is not built up in the browser);
// - once imported, it takes the first screen's place, and is laid out from the event loop, a
//   few tables a pass, while the window goes on answering. Qt would lay it out lazily on its
//   own too, but in steps that double up to 200,000 characters: those steps are the feed's.
// Every table gets the column widths the one table would have had, measured once on a sample
// of the page's rows (the widest cells of each kind), so that the tables line up as one.
//
// What needs rows not yet laid out (the end of the page, a match further down) asks for them
// with bringIn(): they then come at once when they can, or from the event loop, with progress.
class PageFeed : public QObject {
    Q_OBJECT
public:
    explicit PageFeed(QTextBrowser* browser, QObject* parent = nullptr);
    ~PageFeed() override;

    // Replaces whatever the browser shows, or is still receiving, by html.
    void show(const QString& html);
    // True once the whole page is in the browser's document and has been laid out.
    bool isComplete() const;
    // The rows of the page shown (empty for a page that is not one table).
    const PageRows& rows() const { return rows_; }
    // How many of them, from the first on, are laid out in the browser's document.
    int rowsIn() const;
    // The column widths every table gets (empty when the page sizes itself).
    const QVector<QTextLength>& columnWidths() const { return columns; }

    // Where the rows are in the browser's document (for a page of rows):
    // - whether the feed knows (false for a page that is not one table);
    bool mapsRows() const { return !tables.isEmpty(); }
    // - the row a position lies in, -1 before the rows and rows().size() after them;
    int rowAt(int position) const;
    // - the first and the last position of a row's cells, false for a row not in the document yet;
    bool rowSpan(int row, int* first, int* last) const;
    // - whether a row is laid out, so that it can be selected and shown at once.
    bool isRowReady(int row) const;

    // Brings the rows up to row (all of them for -1) in and lays them out from the event loop,
    // then emits broughtIn(); toEnd also scrolls the page to its end then. A request for rows
    // ready already is answered at once.
    void bringIn(int row, bool toEnd = false);
    // What was asked for is no longer waited for; the page goes on at its usual pace.
    void stopBringing();
    bool isBringing() const { return wanted > 0; }
    // Holds the page back (while a print or PDF of the page goes on, so that the window's time
    // is the print's), or lets it go on.
    void setHeld(bool held);

    // A page of no more rows than this goes in whole, as one table; a longer one first gets
    // the rows of its first screen (a sixteenth of the viewport's height, at least MinFirstRows).
    static constexpr int WholeRows = 100;
    static constexpr int MinFirstRows = 30;
    // The rows of each table of a long page. Qt lays a table out whole, and a page out in steps
    // no shorter than about 2,000 pixels: tables no taller than that keep a step at one such.
    static constexpr int TableRows = 50;
    // The rows imported at a time on the page's thread (a whole number of tables).
    static constexpr int ImportRows = 10 * TableRows;

public slots:
    // Puts the rest of the page in and lays it out now, in one step.
    void complete();

signals:
    // The whole page is in the document and laid out (also right after show() for a short page).
    void completed();
    // While rows are brought in: how many are ready of how many are waited for.
    void progress(int in, int wanted);
    // The rows asked for are ready (or the page was replaced meanwhile).
    void broughtIn();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Build;

    void setDocument(QTextDocument* doc);
    QTextDocument* newDocument() const;
    void startBuild();
    void pollBuild();
    void install(QTextDocument* doc);
    void layOutStep();
    void mapTables(QTextDocument* doc, int rowsPerTable, int rowCount);
    int firstUnlaidTable() const;
    bool isLaidOut(int table) const;
    QVector<QTextLength> measureColumns(int width) const;
    void abandonBuild();
    void stop();
    void finish();
    void finishBringing();
    void bringOn();

    QTextBrowser* browser;
    QTimer* stepper;
    QTimer* buildPoll;
    PageRows rows_;
    QVector<QTextLength> columns;
    // The whole page on its way from its thread (null when none is).
    std::shared_ptr<Build> build;
    // Whether the page goes in in parts, and whether all of it is in and laid out.
    bool pieces = false;
    bool done = true;
    // Whether the whole page is in the browser's document (rather than its first screen).
    bool whole = false;
    // The tables of the rows in the document shown: where each starts, its first row and how
    // many rows each holds; the rows in the document.
    QVector<QTextTable*> tables;
    int rowsPerTable = 0;
    int rowsInDocument = 0;
    // Rows waited for (0: none), and whether the page then goes to its end.
    int wanted = 0;
    bool endWanted = false;
    bool held = false;
    // The document the rows are in; when someone else replaces it, the feed stops.
    QPointer<QTextDocument> target;
};
