/*
 * Drives a register's journal download from a row of controls. download() checks that the form
 * names a server and that the journal is open, puts the bar into its running state and hands the
 * request and the starting point to the downloader. From then on the downloader's signals move the
 * bar: onStage() and onProgress() write to the same label, and onFinished() undoes what download()
 * set and puts the result into words. The two must stay mirror images, or a button stays disabled
 * after a run.
 */
#include "journaldownloadbar.h"

#include "journal.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

namespace {

// A negative count gives a dash. Hours appear from 3600 seconds up, and the parts after the first
// are padded to two digits: 3725 gives 1:02:05, 125 gives 2:05.
QString duration(int seconds)
{
    if (seconds < 0)
        return QStringLiteral("—");
    return seconds >= 3600
        ? QStringLiteral("%1:%2:%3")
              .arg(seconds / 3600)
              .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
              .arg(seconds % 60, 2, 10, QLatin1Char('0'))
        : QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// The journal and the downloader are kept as plain pointers and not owned, so both must outlive
// the bar's use of them.
JournalDownloadBar::JournalDownloadBar(
    Journal* journal, JournalDownloader* loader, std::function<FsRequest()> request, QWidget* parent)
    : QWidget(parent)
    , store(journal)
    , downloader(loader)
    , formRequest(std::move(request))
{
    setObjectName(QStringLiteral("wJournalDownloadBar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    top = new QHBoxLayout;
    pbJournalDownload = new QPushButton(tr("Загрузить журнал"), this);
    pbJournalDownload->setObjectName(QStringLiteral("pbJournalDownload"));
    pbJournalDownload->setToolTip(tr("Загрузить документы кассы, указанной в форме, до последнего"));
    top->addWidget(pbJournalDownload);
    cbJournalStart = new QComboBox(this);
    cbJournalStart->setObjectName(QStringLiteral("cbJournalStart"));
    // The mode travels as the item's data, so the items' order and words can change without
    // touching the code that reads it.
    cbJournalStart->addItem(tr("с последнего"), int(JournalDownloader::Start::FromLastStored));
    cbJournalStart->setToolTip(
        tr("С последнего сохранённого документа (в первый раз: за последние 30 дней), с даты "
           "или с номера ФД"));
    cbJournalStart->addItem(tr("с даты"), int(JournalDownloader::Start::FromDate));
    cbJournalStart->addItem(tr("с номера ФД"), int(JournalDownloader::Start::FromNumber));
    top->addWidget(cbJournalStart);
    deJournalStart = new QDateEdit(QDate::currentDate().addDays(-30), this);
    deJournalStart->setObjectName(QStringLiteral("deJournalStart"));
    deJournalStart->setCalendarPopup(true);
    deJournalStart->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    deJournalStart->hide();
    top->addWidget(deJournalStart);
    sbJournalStart = new QSpinBox(this);
    sbJournalStart->setObjectName(QStringLiteral("sbJournalStart"));
    sbJournalStart->setRange(1, 99999999);
    sbJournalStart->hide();
    top->addWidget(sbJournalStart);
    pbJournalCancel = new QPushButton(tr("Отменить загрузку"), this);
    pbJournalCancel->setObjectName(QStringLiteral("pbJournalCancel"));
    pbJournalCancel->hide();
    top->addWidget(pbJournalCancel);
    top->addStretch(1);
    pbJournalClear = new QPushButton(tr("Очистить журнал"), this);
    pbJournalClear->setObjectName(QStringLiteral("pbJournalClear"));
    top->addWidget(pbJournalClear);
    layout->addLayout(top);

    auto* progressRow = new QHBoxLayout;
    prJournal = new QProgressBar(this);
    prJournal->setObjectName(QStringLiteral("prJournal"));
    prJournal->setFormat(tr("%v из %m"));
    prJournal->hide();
    progressRow->addWidget(prJournal, 1);
    lJournalProgress = new QLabel(this);
    lJournalProgress->setObjectName(QStringLiteral("lJournalProgress"));
    lJournalProgress->setTextFormat(Qt::PlainText);
    lJournalProgress->hide();
    progressRow->addWidget(lJournalProgress);
    layout->addLayout(progressRow);

    // Connected after the items are added, so filling the box does not run this; the two editors
    // therefore start hidden by hand, to match the first item.
    connect(cbJournalStart, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        const auto mode = JournalDownloader::Start::Mode(cbJournalStart->currentData().toInt());
        deJournalStart->setVisible(mode == JournalDownloader::Start::FromDate);
        sbJournalStart->setVisible(mode == JournalDownloader::Start::FromNumber);
    });
    connect(pbJournalDownload, &QPushButton::clicked, this, &JournalDownloadBar::download);
    connect(pbJournalCancel, &QPushButton::clicked, downloader, &JournalDownloader::cancel);
    connect(pbJournalClear, &QPushButton::clicked, this, &JournalDownloadBar::clearRequested);
    connect(downloader, &JournalDownloader::progressChanged, this, &JournalDownloadBar::onProgress);
    connect(downloader, &JournalDownloader::stageChanged, this, &JournalDownloadBar::onStage);
    connect(downloader, &JournalDownloader::finished, this, &JournalDownloadBar::onFinished);
}

void JournalDownloadBar::addLeading(QWidget* widget)
{
    top->insertWidget(0, widget);
}

void JournalDownloadBar::download()
{
    // A public slot can be called while the button is disabled, hence the check.
    if (downloader->isRunning())
        return;
    // Read at the moment of the click, so the form's latest contents count.
    const FsRequest req = formRequest();
    if (req.host().trimmed().isEmpty()) {
        emit message(tr("Укажите в форме сервер и кассу, документы которой загрузить."));
        return;
    }
    if (!store->isOpen() && !store->open()) {
        emit message(store->lastError());
        return;
    }
    JournalDownloader::Start start;
    // Date and number are filled in whatever the mode; the mode tells which one counts.
    start.mode = JournalDownloader::Start::Mode(cbJournalStart->currentData().toInt());
    start.date = deJournalStart->date();
    start.number = sbJournalStart->value();
    emit message(QString());
    pbJournalDownload->setEnabled(false);
    pbJournalClear->setEnabled(false);
    pbJournalCancel->show();
    // Forgets the last run's clock, so the first progress report of this one is drawn at once.
    progressShown.invalidate();
    // An empty range shows a busy bar until onProgress() learns the total.
    prJournal->setRange(0, 0);
    prJournal->show();
    downloader->start(req, start);
}

void JournalDownloadBar::onStage(const QString& words)
{
    lJournalProgress->setText(words);
    lJournalProgress->setVisible(!words.isEmpty());
}

// A report that arrives after the run has ended is dropped, or it would write into the label that
// onFinished() cleared.
void JournalDownloadBar::onProgress(JournalDownloader::Progress p)
{
    if (!downloader->isRunning() || p.total <= 0)
        return;
    // A few times a second is enough for the eye; every document would repaint the page hundreds
    // of times a second.
    if (progressShown.isValid() && progressShown.elapsed() < 200 && p.done < p.total)
        return;
    progressShown.start();
    // The range goes before the value: QProgressBar ignores a value outside the range it has.
    prJournal->setRange(0, p.total);
    prJournal->setValue(p.done);
    lJournalProgress->setText(tr("%1 из %2 · %3 док/с · осталось %4")
                                  .arg(p.done)
                                  .arg(p.total)
                                  .arg(p.perSecond, 0, 'f', 0)
                                  .arg(duration(p.secondsLeft)));
}

// The controls are restored before the signals go out, so a slot finds the bar idle.
void JournalDownloadBar::onFinished(JournalDownloader::Result result)
{
    pbJournalDownload->setEnabled(true);
    pbJournalClear->setEnabled(true);
    pbJournalCancel->hide();
    prJournal->hide();
    QString text;
    // Cancelling goes before an error: with both set, the user reads of the cancelled download.
    if (result.cancelled)
        text = tr("Загрузка отменена: сохранено новых документов: %1. Следующая загрузка продолжит с того же "
                  "места.")
                   .arg(result.stored);
    else if (!result.error.isEmpty())
        text = result.error;
    else
        text = tr("Журнал загружен: новых документов: %1.").arg(result.stored);
    // At most ten numbers are listed, though the count in brackets is the full one: 12 failures
    // give "12", ten numbers and an ellipsis. The reason shown is that of the first number.
    if (!result.failed.isEmpty()) {
        QStringList numbers;
        for (auto it = result.failed.constBegin(); it != result.failed.constEnd() && numbers.size() < 10;
             ++it)
            numbers << QString::number(it.key());
        if (result.failed.size() > numbers.size())
            numbers << QStringLiteral("…");
        text += QLatin1Char(' ')
            + tr("Сервер не выдал документы (%1): ФД № %2; они будут запрошены снова при следующей загрузке. "
                 "Причина: %3")
                  .arg(result.failed.size())
                  .arg(numbers.join(QStringLiteral(", ")), result.failed.first());
    }
    if (!result.damaged.isEmpty())
        text = result.damaged + QLatin1Char(' ') + text;
    // What the journal now holds is added when the result names a register, after a cancelled or
    // failed run too.
    if (!result.serial.isEmpty() && store->isOpen())
        text += QLatin1Char(' ') + JournalDownloader::holdings(*store, result.serial);
    lJournalProgress->setText(QString());
    lJournalProgress->hide();
    emit message(text);
    emit finished(result);
}
