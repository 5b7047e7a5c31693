#include "shiftsummariestab.h"

#include "exporttable.h"
#include "journal.h"
#include "shiftsummary.h"

#include <QApplication>
#include <QHeaderView>

ShiftSummariesTab::ShiftSummariesTab(Journal* journal, QWidget* parent)
    : QTableWidget(parent)
    , store(journal)
{
    setObjectName(QStringLiteral("twJournalSummaries"));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
}

void ShiftSummariesTab::reckon(const JournalFilter& filter)
{
    QApplication::setOverrideCursor(Qt::BusyCursor);
    JournalFilter f;
    f.serial = filter.serial;
    f.from = filter.from;
    f.to = filter.to;
    const int failuresBefore = store->failureCount();
    const QVector<ShiftSummary> summaries = ShiftSummary::fromDocuments(store->documents(f));
    if (store->failureCount() != failuresBefore)
        emit readFailed(store->lastError());
    const ExportTable table = ShiftSummary::exportTable(summaries);
    clear();
    setColumnCount(table.columns.size());
    setRowCount(table.rows.size());
    QStringList titles;
    for (const ExportColumn& c : table.columns)
        titles << c.title;
    setHorizontalHeaderLabels(titles);
    for (int r = 0; r < table.rows.size(); ++r) {
        for (int c = 0; c < table.columns.size() && c < table.rows.at(r).size(); ++c) {
            const QVariant v = table.rows.at(r).at(c);
            QString text;
            qint64 n = 0;
            if (table.columns.at(c).type == ExportColumn::Money && ExportCells::kopecks(v, &n))
                text = QStringLiteral("%1.%2").arg(n / 100).arg(qAbs(n % 100), 2, 10, QLatin1Char('0'));
            else if (table.columns.at(c).type == ExportColumn::DateTime)
                text = ExportCells::dateTime(v).toString(QStringLiteral("dd.MM.yyyy HH:mm"));
            else
                text = v.toString();
            auto* item = new QTableWidgetItem(text);
            if (table.isMarked(r, c)) {
                item->setBackground(QColor(255, 205, 205));
                item->setToolTip(tr("Не сходится с отчётом о закрытии смены"));
            }
            setItem(r, c, item);
        }
    }
    resizeColumnsToContents();
    QApplication::restoreOverrideCursor();
}
