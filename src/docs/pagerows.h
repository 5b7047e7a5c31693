#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <future>

// The rows of a rendered document page, read from its HTML once: the page is one table (see
// DocVisualizer), and everything the page offers on the whole of it (its text, a search, print
// and PDF) can be had from the rows themselves, without the page being laid out on the screen.
class PageRows final {
public:
    // One cell of a row as the renderer wrote it.
    struct Cell {
        enum Align { Left, Center, Right };
        Align align = Center;
        int span = 1;
        QString text; // as shown: markup gone, entities read, white space run together
        bool bold = false;
        bool rule = false;
        QString image; // the address of an image in the cell
    };

    // Reads page; false (and no rows) for a page that is not one table.
    bool parse(const QString& page);
    void clear();
    bool isEmpty() const { return rowStarts.size() < 2; }
    int size() const { return isEmpty() ? 0 : rowStarts.size() - 1; }
    const QString& page() const { return html; }

    // The page with only the rows from..to-1 in its table.
    QString pieceHtml(int from, int to) const;
    // The page with only the rows from..to-1, split into tables of rowsPerTable rows each, one
    // after another.
    QString tablesHtml(int from, int to, int rowsPerTable) const;
    // Rows whose cells, between them, are as wide as any row's (see parse()).
    const QVector<int>& sampleRows() const { return sample; }
    // The page with only those rows in its table.
    QString sampleHtml() const;
    // The cells of one row.
    QVector<Cell> cells(int row) const;

    // The rows' texts are read on a thread of their own for a long page, from parse() on; these
    // wait for them. textsReady() says whether they would wait.
    bool textsReady() const;
    // The page as text, one row a line, its cells' texts a blank apart, a rule as a line of dashes.
    QString text() const;
    // The same for the rows from..to-1 alone.
    QString text(int from, int to) const;
    // The first row at or after from (the last before from, backward) with a cell that holds
    // what, in any case; -1 when none.
    int find(const QString& what, int from, bool backward = false) const;

    // Rows from which on the texts are read apart from the window's thread.
    static constexpr int TextsApartFrom = 2000;

private:
    struct Texts {
        // Per row, its cells' texts one a line (for the search), and the line of the page's text.
        QVector<QString> search;
        QVector<QString> lines;
    };
    static Texts readTexts(const PageRows& rows);
    const Texts& texts() const;

    QString html;
    // Where the table's rows start; the last entry is where the table's closing tag starts.
    int headEnd = 0;
    QVector<int> rowStarts;
    QVector<int> sample;
    std::shared_future<Texts> pending;
};
