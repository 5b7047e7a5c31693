/*
 * Adds up the journal's sales on a worker thread and draws them as bars or lines. build() goes
 * through start(), or, while a job runs, keeps the new filter as pending and cancels that job. The
 * job's finished handler then starts the pending build, or puts the figures in shown and calls
 * draw(). Since draw() takes its numbers from shown, picking another chart does not read the
 * journal again. The worker touches none of the widget's fields: its figures and error text come
 * back in shared objects, read once it has finished.
 */
#include "saleschartstab.h"

#include "journal.h"
#include "journalexportjob.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <limits>

using namespace QtCharts;

namespace {

// Divides by 100.0 to keep the kopecks: 12345 gives 123.45, where a whole-number division would
// give 123.
double roubles(qint64 kopecks)
{
    return kopecks / 100.0;
}

} // namespace

SalesChartsTab::SalesChartsTab(Journal* journal, QWidget* parent)
    : QWidget(parent)
    , store(journal)
{
    setObjectName(QStringLiteral("wJournalSales"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    cbJournalChart = new QComboBox(this);
    cbJournalChart->setObjectName(QStringLiteral("cbJournalChart"));
    cbJournalChart->addItem(tr("Выручка"), int(Takings));
    cbJournalChart->addItem(tr("Чеки и средний чек"), int(Sales));
    cbJournalChart->addItem(tr("Возвраты"), int(Returns));
    row->addWidget(cbJournalChart);
    prJournalSales = new QProgressBar(this);
    prJournalSales->setObjectName(QStringLiteral("prJournalSales"));
    prJournalSales->setFormat(tr("Подсчёт продаж: %p%"));
    prJournalSales->hide();
    row->addWidget(prJournalSales, 1);
    pbJournalSalesCancel = new QPushButton(tr("Отмена"), this);
    pbJournalSalesCancel->setObjectName(QStringLiteral("pbJournalSalesCancel"));
    pbJournalSalesCancel->hide();
    row->addWidget(pbJournalSalesCancel);
    row->addStretch(1);
    pbJournalChartSave = new QPushButton(tr("Сохранить PNG…"), this);
    pbJournalChartSave->setObjectName(QStringLiteral("pbJournalChartSave"));
    row->addWidget(pbJournalChartSave);
    pbJournalChartCopy = new QPushButton(tr("Копировать"), this);
    pbJournalChartCopy->setObjectName(QStringLiteral("pbJournalChartCopy"));
    pbJournalChartCopy->setToolTip(tr("Копировать картинку в буфер обмена"));
    row->addWidget(pbJournalChartCopy);
    layout->addLayout(row);
    lJournalSales = new QLabel(this);
    lJournalSales->setObjectName(QStringLiteral("lJournalSales"));
    lJournalSales->setTextFormat(Qt::PlainText);
    lJournalSales->setWordWrap(true);
    lJournalSales->hide();
    layout->addWidget(lJournalSales);
    cvJournalChart = new QChartView(this);
    cvJournalChart->setObjectName(QStringLiteral("cvJournalChart"));
    cvJournalChart->setRenderHint(QPainter::Antialiasing);
    layout->addWidget(cvJournalChart, 1);

    // Connected after the items are added: the first addItem() moves the current index from -1 to
    // 0, and draw() would then run before cvJournalChart exists.
    connect(cbJournalChart, qOverload<int>(&QComboBox::currentIndexChanged), this, &SalesChartsTab::draw);
    connect(pbJournalSalesCancel, &QPushButton::clicked, this, &SalesChartsTab::cancel);
    connect(pbJournalChartSave, &QPushButton::clicked, this, &SalesChartsTab::savePng);
    connect(pbJournalChartCopy, &QPushButton::clicked, this,
        [this] { QApplication::clipboard()->setPixmap(cvJournalChart->grab()); });
    // Puts up an empty chart with its title before the first build.
    draw();
}

// Defined here, where JournalExportJob is a complete type, as the unique_ptr needs to delete it;
// the header only declares its name.
SalesChartsTab::~SalesChartsTab() = default;

void SalesChartsTab::build(const JournalFilter& filter)
{
    // One job at a time: the new filter waits until the old job reports that it has finished.
    // Several calls meanwhile leave the last filter standing.
    if (job) {
        pending = true;
        pendingFilter = filter;
        job->cancel();
        return;
    }
    start(filter);
}

void SalesChartsTab::cancel()
{
    // Forgets a waiting build too, or the finished handler would start it right after the stop.
    pending = false;
    if (job)
        job->cancel();
}

void SalesChartsTab::start(const JournalFilter& filter)
{
    const JournalFilter f = filter.registerAndPeriod();
    // The job gets the opener and not store, so setJournal() during a build takes effect from the
    // next start().
    const Journal::Opener opener = store->opener();
    // Shared by the worker and the finished handler, so that they live as long as either needs
    // them. The worker writes them, the handler reads them after the end.
    auto result = std::make_shared<SalesFigures>();
    auto error = std::make_shared<QString>();
    job = std::make_unique<JournalExportJob>([opener, f, result, error](const ExportProgress& progress) {
        const std::unique_ptr<Journal> own = opener();
        if (!own->open()) {
            *error = own->lastError();
            return ExportOutcome::failed(*error);
        }
        // At least 1, as a range of 0 to 0 would make the bar a busy sign instead of a measure.
        const qint64 total = qMax(1, own->count(f));
        bool stopped = false;
        // Taken after count(), so that the comparison below tells of failures in reading the
        // documents alone.
        const int failuresBefore = own->failureCount();
        // Reading is the first half of the progress and adding up the second. With 400 documents
        // the maximum is 800: 100 read show 100 of 800, 100 added up show 500 of 800.
        QVector<QJsonObject> documents = own->documentsInPieces(
            f, [&progress, total](int read) { return progress(read, 2 * total); }, &stopped);
        if (!stopped) {
            if (own->failureCount() != failuresBefore)
                *error = own->lastError();
            *result = SalesFigures::fromDocuments(
                documents, [&progress, total](int done) { return progress(total + done, 2 * total); },
                &stopped);
        }
        // Freeing 100,000 parsed documents takes a second: on the pool, so a stop is seen at once.
        QThreadPool::globalInstance()->start([dropped = std::move(documents)]() mutable { dropped.clear(); });
        // A failure while reading does not change the outcome: what was read is still drawn, and
        // the error text goes out through readFailed().
        return stopped ? ExportOutcome { ExportOutcome::Cancelled, QString() } : ExportOutcome();
    });
    // A range of 0 to 0 shows a busy bar until the first progress comes with a real total.
    prJournalSales->setRange(0, 0);
    prJournalSales->show();
    pbJournalSalesCancel->show();
    lJournalSales->hide();
    connect(job.get(), &JournalExportJob::progressChanged, prJournalSales, [this](qint64 done, qint64 total) {
        // The range is set before the value, because QProgressBar ignores a value outside its
        // range. Both are cut to what an int holds.
        prJournalSales->setRange(0, int(qMin<qint64>(total, std::numeric_limits<int>::max())));
        prJournalSales->setValue(int(qMin<qint64>(done, prJournalSales->maximum())));
    });
    connect(job.get(), &JournalExportJob::finished, this, [this, result, error](ExportOutcome outcome) {
        // The job is still sending this signal, so it is deleted later, from the event loop.
        // Releasing it first empties job, which isRunning() reads and start() fills again.
        job.release()->deleteLater();
        prJournalSales->hide();
        pbJournalSalesCancel->hide();
        // Looked at before the outcome: even if the old job ended before the cancel reached it,
        // its figures are dropped for the newer filter. finished() is not sent for the replaced
        // build.
        if (pending) {
            pending = false;
            start(pendingFilter);
            return;
        }
        lJournalSales->show();
        if (outcome.status == ExportOutcome::Cancelled) {
            // Clears the earlier figures, so that they do not stand under the words about a stop.
            shown = SalesFigures();
            lJournalSales->setText(tr("Подсчёт продаж отменён."));
        } else {
            shown = *result;
            lJournalSales->setText(
                tr("Продажи: %1 чеков на %2 ₽, возвраты на %3 ₽.")
                    .arg(shown.salesCount())
                    .arg(roubles(shown.sales()), 0, 'f', 2)
                    .arg(roubles(shown.returns()), 0, 'f', 2));
            if (!error->isEmpty())
                emit readFailed(*error);
        }
        // Drawn before finished() goes out, so that its receivers find the new chart in place.
        draw();
        emit finished();
    });
    job->start();
}

void SalesChartsTab::draw()
{
    auto* chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    // The choice comes from the item's data, not its position or its translated text.
    const Chart which = Chart(cbJournalChart->currentData().toInt());
    const QString by = shown.byHour ? tr("по часам") : tr("по дням");
    chart->setTitle(which == Takings ? tr("Выручка %1, ₽").arg(by)
            : which == Sales         ? tr("Чеки и средний чек %1").arg(by)
                                     : tr("Возвраты %1, ₽").arg(by));
    // Makes one bar per bucket, in bucket order. With |money| the value is kopecks and is turned
    // into roubles; a count stays as it is.
    const auto barSet = [this](const QString& name,
                            const std::function<qint64(const SalesFigures::Bucket&)>& value, bool money) {
        auto* set = new QBarSet(name);
        for (const SalesFigures::Bucket& b : shown.buckets)
            *set << (money ? roubles(value(b)) : double(value(b)));
        return set;
    };
    // A bar a day (or hour) while each can have its label; more days are a line over time.
    if (shown.buckets.size() <= 31) {
        // Label i names bar i. QBarCategoryAxis does not take the same category twice, so the
        // labels must differ from each other.
        QStringList labels;
        for (const SalesFigures::Bucket& b : shown.buckets)
            labels << b.start.toString(shown.byHour ? QStringLiteral("HH:00") : QStringLiteral("dd.MM"));
        auto* categories = new QBarCategoryAxis;
        categories->append(labels);
        auto* bars = new QBarSeries;
        if (which == Takings)
            bars->append(barSet(
                tr("Выручка"), [](const SalesFigures::Bucket& b) { return b.takings(); }, true));
        else if (which == Sales)
            bars->append(barSet(
                tr("Чеки"), [](const SalesFigures::Bucket& b) { return b.salesCount; }, false));
        else
            bars->append(barSet(
                tr("Возвраты"), [](const SalesFigures::Bucket& b) { return b.returns; }, true));
        // The series must be in the chart before attachAxis(), which does nothing for a series
        // without a chart.
        chart->addSeries(bars);
        chart->addAxis(categories, Qt::AlignBottom);
        bars->attachAxis(categories);
        auto* values = new QValueAxis;
        values->setLabelFormat(QStringLiteral("%.0f"));
        chart->addAxis(values, Qt::AlignLeft);
        bars->attachAxis(values);
        // Set after attaching, when the axis has taken its range from the data. The rounding comes
        // last, as it starts from the final minimum: 0 to 9470 becomes 0 to 10000.
        values->setMin(0);
        values->applyNiceNumbers();
        if (which == Sales) {
            // The average sale beside the number of sales, on an axis of its own.
            auto* average = new QLineSeries;
            average->setName(tr("Средний чек, ₽"));
            for (int i = 0; i < shown.buckets.size(); ++i)
                average->append(i, roubles(shown.buckets.at(i).averageSale()));
            chart->addSeries(average);
            auto* index = new QValueAxis;
            // Category i covers i - 0.5 to i + 0.5 on the bars' axis, so this hidden axis puts the
            // point at x = i over the middle of bar i. Seven buckets give -0.5 to 6.5, with points
            // at 0 to 6.
            index->setRange(-0.5, shown.buckets.size() - 0.5);
            index->setVisible(false);
            chart->addAxis(index, Qt::AlignBottom);
            average->attachAxis(index);
            auto* money = new QValueAxis;
            money->setLabelFormat(QStringLiteral("%.0f"));
            chart->addAxis(money, Qt::AlignRight);
            average->attachAxis(money);
            money->setMin(0);
            money->applyNiceNumbers();
        }
    } else {
        // Makes a line with a point per bucket; x is in milliseconds since the epoch, as
        // QDateTimeAxis expects.
        const auto line
            = [this](const QString& name, const std::function<double(const SalesFigures::Bucket&)>& value) {
                  auto* series = new QLineSeries;
                  series->setName(name);
                  for (const SalesFigures::Bucket& b : shown.buckets)
                      series->append(double(b.start.toMSecsSinceEpoch()), value(b));
                  return series;
              };
        QList<QLineSeries*> lines;
        if (which == Takings)
            lines << line(tr("Выручка"), [](const SalesFigures::Bucket& b) { return roubles(b.takings()); });
        else if (which == Sales)
            lines << line(tr("Чеки"), [](const SalesFigures::Bucket& b) { return double(b.salesCount); })
                  << line(tr("Средний чек, ₽"),
                         [](const SalesFigures::Bucket& b) { return roubles(b.averageSale()); });
        else
            lines << line(tr("Возвраты"), [](const SalesFigures::Bucket& b) { return roubles(b.returns); });
        auto* days = new QDateTimeAxis;
        days->setFormat(QStringLiteral("dd.MM.yy"));
        chart->addAxis(days, Qt::AlignBottom);
        // All lines share the time axis, but each has a value axis of its own: the number of sales
        // on the left and the average in roubles on the right would not fit one scale.
        for (int i = 0; i < lines.size(); ++i) {
            chart->addSeries(lines.at(i));
            lines.at(i)->attachAxis(days);
            auto* values = new QValueAxis;
            values->setLabelFormat(QStringLiteral("%.0f"));
            chart->addAxis(values, i == 0 ? Qt::AlignLeft : Qt::AlignRight);
            lines.at(i)->attachAxis(values);
            values->setMin(0);
            values->applyNiceNumbers();
        }
    }
    chart->legend()->setAlignment(Qt::AlignBottom);
    // setChart() hands the previous chart back to the caller, so it is deleted here, after the
    // view has let go of it.
    QChart* old = cvJournalChart->chart();
    cvJournalChart->setChart(chart);
    delete old;
}

void SalesChartsTab::savePng()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const QString name = cbJournalChart->currentText() + QStringLiteral(".png");
    QString path = QFileDialog::getSaveFileName(
        this, tr("Сохранить график"), QDir(folder).filePath(name), tr("Картинка PNG (*.png)"));
    // The dialog was closed without a choice.
    if (path.isEmpty())
        return;
    if (!path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
        path += QStringLiteral(".png");
    // Saves the view as it is on the screen, so the picture has the size of the widget.
    if (cvJournalChart->grab().save(path, "PNG"))
        lJournalSales->setText(tr("График сохранён в файл %1.").arg(QDir::toNativeSeparators(path)));
    else
        lJournalSales->setText(
            tr("Не удалось сохранить график в файл %1.").arg(QDir::toNativeSeparators(path)));
    lJournalSales->show();
}
