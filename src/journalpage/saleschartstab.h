#pragma once

#include "journalfilter.h"
#include "salesfigures.h"

#include <QWidget>

#include <memory>

class Journal;
class JournalExportJob;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace QtCharts {
class QChartView;
}

// The "Продажи" tab: the shop's sales as pictures, for the register and days the page's filters
// choose (all kept registers where none is chosen): takings per day (per hour, for one day), the
// sales and the average sale, the returns (cbJournalChart picks which). Built from the journal on
// a thread of its own, with progress (prJournalSales) and "Отмена" (pbJournalSalesCancel); the
// chart shown (cvJournalChart) is saved as PNG (pbJournalChartSave) or copied (pbJournalChartCopy).
class SalesChartsTab final : public QWidget {
    Q_OBJECT
public:
    enum Chart { Takings, Sales, Returns };

    explicit SalesChartsTab(Journal* journal, QWidget* parent = nullptr);
    // Works on another journal from now on (the chain's, or this computer's again).
    void setJournal(Journal* journal) { store = journal; }
    ~SalesChartsTab() override;

    // Builds the figures of |filter|'s register and days (its other fields narrow nothing). A
    // build still going is stopped first.
    void build(const JournalFilter& filter);
    void cancel();
    bool isRunning() const { return bool(job); }
    // The figures drawn now.
    const SalesFigures& figures() const { return shown; }
    QtCharts::QChartView* chartView() const { return cvJournalChart; }

signals:
    void readFailed(const QString& error);
    // A build is over (drawn, stopped or failed).
    void finished();

private:
    void start(const JournalFilter& filter);
    void draw();
    void savePng();

    Journal* store;
    QComboBox* cbJournalChart = nullptr;
    QProgressBar* prJournalSales = nullptr;
    QPushButton* pbJournalSalesCancel = nullptr;
    QPushButton* pbJournalChartSave = nullptr;
    QPushButton* pbJournalChartCopy = nullptr;
    QLabel* lJournalSales = nullptr;
    QtCharts::QChartView* cvJournalChart = nullptr;
    std::unique_ptr<JournalExportJob> job;
    bool pending = false;
    JournalFilter pendingFilter;
    SalesFigures shown;
};
