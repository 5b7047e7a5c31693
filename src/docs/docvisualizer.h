#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// Renders one fiscal document, as the server delivers it, into an HTML page laid out like the
// printed receipt. Every visible text is the server's: the "printable" texts, and in a report the
// "caption" of each operation's counters (приход, возврат прихода, …) as the heading of its rows,
// which alone tells those blocks apart. The renderer only decides what is shown, in which order
// and in which table cells.
//
// What one page holds is bounded, since the text browser lays the page out on the GUI thread and
// its layout of one long unbroken text grows with the square of its length: a longer cell text is
// cut and ends in "…", the cells of a row past the last one go into it, and past so many
// properties or so much text the rest is left out and one row says how many.
class DocVisualizer : public QObject {
    Q_OBJECT
public:
    static constexpr int maxCellText = 2000;
    static constexpr int maxCells = 16;
    static constexpr int maxProperties = 20000;
    static constexpr int maxPageText = 1000000;

    explicit DocVisualizer(QObject* parent = nullptr);

public slots:
    QString parse(QVariantMap doc);

signals:
    void showHtml(QString html);

private:
    // A row of the fixed groups (at most one per tag) or an item's own two lines, counted once
    // as the item, do not count against maxProperties; their children do.
    enum class Count { One, Free };

    QString prepareRow(const QVariantMap& prop, int* columns, Count count = Count::One);
    // A group's caption as a row of its own above the group's rows; none for an empty caption.
    QString prepareHeading(const QString& caption);
    QString prepareItem(const QVariantList& props, int* columns);
    QString prepareQrCode(const QVariantMap& prop);
    // Whether one more property fits on the page; if not, it is counted as left out.
    bool admit(Count count);

    // Per page, reset by parse().
    int shown_ = 0;
    qint64 textShown_ = 0;
    int leftOut_ = 0;
};
