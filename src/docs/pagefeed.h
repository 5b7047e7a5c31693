#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextLength>
#include <QVector>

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
class PageFeed : public QObject {
    Q_OBJECT
public:
    explicit PageFeed(QTextBrowser* browser, QObject* parent = nullptr);
    ~PageFeed() override;

    // Replaces whatever the browser shows, or is still receiving, by html.
    void show(const QString& html);
    // True once the whole page is in the browser's document.
    bool isComplete() const;

    // A page of no more rows than this goes in whole, as one table; a longer one first gets
    // the rows of its first screen (a sixteenth of the viewport's height, at least MinFirstRows).
    static constexpr int WholeRows = 100;
    static constexpr int MinFirstRows = 30;
    // What one later piece aims to take, in milliseconds.
    static constexpr int PieceBudgetMs = 12;
    // A later piece holds at least this share of the rows already in (1/PieceGrowth).
    static constexpr int PieceGrowth = 256;
    // Rows measured for the column widths at most.
    static constexpr int MaxSampleRows = 200;

public slots:
    // Puts the rest of the page in now (before printing, searching or jumping to the end).
    void complete();

signals:
    // The whole page is in the document (also right after show() for a short page).
    void completed();

private:
    bool scan(const QString& page);
    void setDocument(const QString& html);
    void appendPiece();
    void appendRows(int count);
    QString pieceHtml(int from, int to) const;
    QVector<QTextLength> measureColumns(int width) const;
    void stop();

    QTextBrowser* browser;
    QTimer* timer;
    // The page in arrival: its text, where its table's rows start (the last entry is where the
    // table's closing tag starts), the next row to go in and the widths every piece gets.
    QString html;
    int headEnd = 0;
    QVector<int> rowStarts;
    int nextRow = 0;
    int pieceRows = 0;
    QVector<int> sampleRows;
    QVector<QTextLength> columns;
    // The document the rows go into; when someone else replaces it, the feed stops.
    QPointer<QTextDocument> target;
};
