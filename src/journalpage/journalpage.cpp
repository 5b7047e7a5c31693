#include "journalpage.h"

#include "csvexport.h"
#include "directioncontrols.h"
#include "journalexportjob.h"
#include "exporttable.h"
#include "journalmodel.h"
#include "journal.h"
#include "receiptqr.h"
#include "shiftsummary.h"
#include "xlsxexport.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>

#include <limits>
#include <memory>

namespace {

// Roubles as typed ("930.14", "930,14", "930", "1 234,5") in kopecks; -1 for an empty or
// unreadable text.
qint64 kopecksOf(QString text)
{
    text.remove(QLatin1Char(' ')).remove(QChar(0x00A0));
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    if (text.isEmpty())
        return -1;
    static const QRegularExpression money(QStringLiteral("^(\\d{1,12})(?:\\.(\\d{1,2}))?$"));
    const QRegularExpressionMatch m = money.match(text);
    if (!m.hasMatch())
        return -1;
    const qint64 roubles = m.captured(1).toLongLong();
    const QString k = m.captured(2);
    const qint64 kopecks = k.isEmpty() ? 0 : (k.size() == 1 ? k.toInt() * 10 : k.toInt());
    return roubles * 100 + kopecks;
}

// Text that is a receipt's QR code rather than a piece of an item's name.
bool looksLikeQr(const QString& text)
{
    return text.contains(QStringLiteral("fn="), Qt::CaseInsensitive)
        || (text.contains(QStringLiteral("t="), Qt::CaseInsensitive) && text.contains(QLatin1Char('&')));
}

QString duration(int seconds)
{
    if (seconds < 0)
        return QStringLiteral("—");
    return seconds >= 3600 ? QStringLiteral("%1:%2:%3")
                                 .arg(seconds / 3600)
                                 .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                           : QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The table's columns as the exports write them, with their types.
QVector<ExportColumn> exportColumns(const JournalModel& model)
{
    const auto title = [&model](int c) { return model.headerData(c, Qt::Horizontal).toString(); };
    return {
        { title(JournalModel::TimeColumn), ExportColumn::DateTime, JournalModel::TimeColumn },
        { title(JournalModel::RegisterColumn), ExportColumn::Text, JournalModel::RegisterColumn },
        { title(JournalModel::NumberColumn), ExportColumn::Integer, JournalModel::NumberColumn },
        { title(JournalModel::TypeColumn), ExportColumn::Text, JournalModel::TypeColumn },
        { title(JournalModel::SignColumn), ExportColumn::Text, JournalModel::SignColumn },
        { title(JournalModel::TotalColumn), ExportColumn::Money, JournalModel::TotalColumn },
        { title(JournalModel::CashColumn), ExportColumn::Money, JournalModel::CashColumn },
        { title(JournalModel::ElectronicColumn), ExportColumn::Money, JournalModel::ElectronicColumn },
        { title(JournalModel::ShiftColumn), ExportColumn::Integer, JournalModel::ShiftColumn },
        { title(JournalModel::NumberInShiftColumn), ExportColumn::Integer, JournalModel::NumberInShiftColumn },
        { title(JournalModel::FiscalSignColumn), ExportColumn::Text, JournalModel::FiscalSignColumn },
        { title(JournalModel::ItemsColumn), ExportColumn::Text, JournalModel::ItemsColumn },
    };
}

// Enter on the table opens the current row; the view keeps every other key.
class EnterOpens : public QObject {
public:
    EnterOpens(QTableView* view, std::function<void(const QModelIndex&)> open)
        : QObject(view)
        , view(view)
        , open(std::move(open))
    {
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == view && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && view->currentIndex().isValid()) {
                open(view->currentIndex());
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QTableView* view;
    std::function<void(const QModelIndex&)> open;
};

} // namespace

JournalPage::JournalPage(
    Journal* journal, JournalDownloader* loader, std::function<FsRequest()> request, QWidget* parent)
    : QWidget(parent)
    , store(journal)
    , downloader(loader)
    , formRequest(std::move(request))
{
    setObjectName(QStringLiteral("pageJournal"));
    journalModel = new JournalModel(store, this);
    countTimer = new QTimer(this);
    countTimer->setSingleShot(true);
    countTimer->setInterval(300);
    connect(countTimer, &QTimer::timeout, this,
        [this] { lJournalCount->setText(tr("Найдено: %1").arg(journalModel->matchCount())); });
    build();
    fillRegisters();
    applyFilter();
    if (!store->notice().isEmpty())
        showMessage(store->notice());
    else if (!store->isOpen())
        showMessage(store->lastError());
}

JournalPage::~JournalPage() = default;

void JournalPage::build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // The register, the download and what acts on the whole journal.
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Касса:"), this));
    cbJournalRegister = new QComboBox(this);
    cbJournalRegister->setObjectName(QStringLiteral("cbJournalRegister"));
    cbJournalRegister->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cbJournalRegister->setMinimumContentsLength(20);
    top->addWidget(cbJournalRegister);
    pbJournalDownload = new QPushButton(tr("Загрузить журнал"), this);
    pbJournalDownload->setObjectName(QStringLiteral("pbJournalDownload"));
    pbJournalDownload->setToolTip(tr("Загрузить документы кассы, указанной в форме, до последнего"));
    top->addWidget(pbJournalDownload);
    cbJournalStart = new QComboBox(this);
    cbJournalStart->setObjectName(QStringLiteral("cbJournalStart"));
    cbJournalStart->addItem(tr("с последнего"), int(JournalDownloader::Start::FromLastStored));
    cbJournalStart->setToolTip(tr("С последнего сохранённого документа (в первый раз: за последние 30 дней), с даты "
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

    // The progress of a download.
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

    // The finders.
    auto* finders = new QHBoxLayout;
    cbJournalDates = new QCheckBox(tr("Даты:"), this);
    cbJournalDates->setObjectName(QStringLiteral("cbJournalDates"));
    finders->addWidget(cbJournalDates);
    deJournalFrom = new QDateEdit(QDate::currentDate(), this);
    deJournalFrom->setObjectName(QStringLiteral("deJournalFrom"));
    deJournalTo = new QDateEdit(QDate::currentDate(), this);
    deJournalTo->setObjectName(QStringLiteral("deJournalTo"));
    for (QDateEdit* edit : { deJournalFrom, deJournalTo }) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        edit->setEnabled(false);
        edit->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("00.00.00000")) + 40);
    }
    finders->addWidget(deJournalFrom);
    finders->addWidget(new QLabel(QStringLiteral("–"), this));
    finders->addWidget(deJournalTo);
    finders->addWidget(new QLabel(tr("Сумма:"), this));
    leJournalTotalFrom = new QLineEdit(this);
    leJournalTotalFrom->setObjectName(QStringLiteral("leJournalTotalFrom"));
    leJournalTotalFrom->setPlaceholderText(tr("от"));
    leJournalTotalTo = new QLineEdit(this);
    leJournalTotalTo->setObjectName(QStringLiteral("leJournalTotalTo"));
    leJournalTotalTo->setPlaceholderText(tr("до"));
    for (QLineEdit* edit : { leJournalTotalFrom, leJournalTotalTo }) {
        edit->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("000000,00")) + 16);
        edit->setToolTip(tr("Сумма чека в рублях; одно поле — точная сумма, оба — от и до"));
    }
    finders->addWidget(leJournalTotalFrom);
    finders->addWidget(leJournalTotalTo);
    finders->addStretch(1);
    layout->addLayout(finders);
    finders = new QHBoxLayout;
    finders->addWidget(new QLabel(tr("Смена:"), this));
    sbJournalShift = new QSpinBox(this);
    sbJournalShift->setObjectName(QStringLiteral("sbJournalShift"));
    finders->addWidget(sbJournalShift);
    finders->addWidget(new QLabel(tr("Чек №:"), this));
    sbJournalInShift = new QSpinBox(this);
    sbJournalInShift->setObjectName(QStringLiteral("sbJournalInShift"));
    for (QSpinBox* box : { sbJournalShift, sbJournalInShift }) {
        box->setRange(0, 999999);
        box->setSpecialValueText(tr("любая"));
    }
    sbJournalInShift->setSpecialValueText(tr("любой"));
    for (QSpinBox* box : { sbJournalShift, sbJournalInShift })
        box->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("999999")) + 40);
    finders->addWidget(sbJournalInShift);
    finders->addWidget(new QLabel(tr("ФП:"), this));
    leJournalSign = new QLineEdit(this);
    leJournalSign->setObjectName(QStringLiteral("leJournalSign"));
    leJournalSign->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000000000")) + 16);
    finders->addWidget(leJournalSign);
    cbJournalType = new QComboBox(this);
    cbJournalType->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cbJournalType->setObjectName(QStringLiteral("cbJournalType"));
    // Each entry: document type and sign of calculation (0 for any).
    const struct {
        const char* text;
        int docType;
        int sign;
    } types[] = {
        { "Все документы", 0, 0 },
        { "Приход", 0, 1 },
        { "Возврат прихода", 0, 2 },
        { "Расход", 0, 3 },
        { "Возврат расхода", 0, 4 },
        { "Кассовые чеки", 3, 0 },
        { "Отчёты об открытии смены", 2, 0 },
        { "Отчёты о закрытии смены", 5, 0 },
    };
    for (const auto& t : types)
        cbJournalType->addItem(tr(t.text), QVariantList { t.docType, t.sign });
    finders->addWidget(cbJournalType);
    finders->addStretch(1);
    layout->addLayout(finders);
    auto* findRow = new QHBoxLayout;
    leJournalFind = new QLineEdit(this);
    leJournalFind->setObjectName(QStringLiteral("leJournalFind"));
    leJournalFind->setClearButtonEnabled(true);
    leJournalFind->setPlaceholderText(
        tr("Найти: часть наименования товара или текст QR-кода чека (t=…&s=…&fn=…&i=…&fp=…&n=…)"));
    findRow->addWidget(leJournalFind, 1);
    lJournalCount = new QLabel(this);
    lJournalCount->setObjectName(QStringLiteral("lJournalCount"));
    findRow->addWidget(lJournalCount);
    pbJournalExport = new QPushButton(tr("Экспорт…"), this);
    pbJournalExport->setObjectName(QStringLiteral("pbJournalExport"));
    pbJournalExport->setToolTip(tr("Показанные документы и итоги смен в файл Excel (XLSX) или CSV"));
    findRow->addWidget(pbJournalExport);
    layout->addLayout(findRow);

    lJournalMessage = new QLabel(this);
    lJournalMessage->setObjectName(QStringLiteral("lJournalMessage"));
    lJournalMessage->setWordWrap(true);
    lJournalMessage->setTextFormat(Qt::PlainText); // a server's or a file's words among them
    lJournalMessage->hide();
    layout->addWidget(lJournalMessage);

    twJournal = new QTabWidget(this);
    twJournal->setObjectName(QStringLiteral("twJournal"));
    tvJournal = new QTableView(twJournal);
    tvJournal->setObjectName(QStringLiteral("tvJournal"));
    tvJournal->setModel(journalModel);
    tvJournal->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvJournal->setSelectionMode(QAbstractItemView::SingleSelection);
    tvJournal->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvJournal->setAlternatingRowColors(true);
    tvJournal->verticalHeader()->hide();
    tvJournal->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    tvJournal->horizontalHeader()->setStretchLastSection(true);
    // Widths from the header and a typical value, never from reading every row.
    const struct {
        int column;
        const char* sample;
    } widths[] = {
        { JournalModel::TimeColumn, "00.00.0000 00:00" },
        { JournalModel::RegisterColumn, "0000000000000000" },
        { JournalModel::NumberColumn, "0000000" },
        { JournalModel::TypeColumn, "Отчёт о закрытии смены" },
        { JournalModel::SignColumn, "Возврат прихода" },
        { JournalModel::TotalColumn, "0000000.00" },
        { JournalModel::CashColumn, "0000000.00" },
        { JournalModel::ElectronicColumn, "Безналичными" },
        { JournalModel::ShiftColumn, "Смена" },
        { JournalModel::NumberInShiftColumn, "Чек №" },
        { JournalModel::FiscalSignColumn, "0000000000" },
    };
    for (const auto& w : widths)
        tvJournal->setColumnWidth(w.column, fontMetrics().horizontalAdvance(QString::fromUtf8(w.sample)) + 24);
    twJournal->addTab(tvJournal, tr("Документы"));
    twJournalSummaries = new QTableWidget(twJournal);
    twJournalSummaries->setObjectName(QStringLiteral("twJournalSummaries"));
    twJournalSummaries->setEditTriggers(QAbstractItemView::NoEditTriggers);
    twJournalSummaries->verticalHeader()->hide();
    twJournal->addTab(twJournalSummaries, tr("Итоги смен"));
    layout->addWidget(twJournal, 1);

    new EnterOpens(tvJournal, [this](const QModelIndex& index) { openRow(index); });
    connect(tvJournal, &QTableView::doubleClicked, this, &JournalPage::openRow);
    connect(cbJournalRegister, qOverload<int>(&QComboBox::currentIndexChanged), this, &JournalPage::applyFilter);
    connect(cbJournalDates, &QCheckBox::toggled, this, [this](bool on) {
        deJournalFrom->setEnabled(on);
        deJournalTo->setEnabled(on);
        applyFilter();
    });
    connect(deJournalFrom, &QDateEdit::dateChanged, this, &JournalPage::applyFilter);
    connect(deJournalTo, &QDateEdit::dateChanged, this, &JournalPage::applyFilter);
    connect(leJournalTotalFrom, &QLineEdit::textChanged, this, &JournalPage::applyFilter);
    connect(leJournalTotalTo, &QLineEdit::textChanged, this, &JournalPage::applyFilter);
    connect(sbJournalShift, qOverload<int>(&QSpinBox::valueChanged), this, &JournalPage::applyFilter);
    connect(sbJournalInShift, qOverload<int>(&QSpinBox::valueChanged), this, &JournalPage::applyFilter);
    connect(leJournalSign, &QLineEdit::textChanged, this, &JournalPage::applyFilter);
    connect(cbJournalType, qOverload<int>(&QComboBox::currentIndexChanged), this, &JournalPage::applyFilter);
    connect(leJournalFind, &QLineEdit::textChanged, this, &JournalPage::findLineEdited);
    connect(leJournalFind, &QLineEdit::returnPressed, this, &JournalPage::findLineEntered);
    connect(cbJournalStart, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        const auto mode = JournalDownloader::Start::Mode(cbJournalStart->currentData().toInt());
        deJournalStart->setVisible(mode == JournalDownloader::Start::FromDate);
        sbJournalStart->setVisible(mode == JournalDownloader::Start::FromNumber);
    });
    connect(pbJournalDownload, &QPushButton::clicked, this, &JournalPage::download);
    connect(pbJournalCancel, &QPushButton::clicked, downloader, &JournalDownloader::cancel);
    connect(pbJournalClear, &QPushButton::clicked, this, &JournalPage::clearJournal);
    connect(pbJournalExport, &QPushButton::clicked, this, &JournalPage::exportRows);
    connect(twJournal, &QTabWidget::currentChanged, this, [this](int index) {
        if (twJournal->widget(index) == twJournalSummaries)
            showSummaries();
    });
    connect(downloader, &JournalDownloader::progressChanged, this, &JournalPage::onProgress);
    connect(downloader, &JournalDownloader::stageChanged, this, &JournalPage::onStage);
    connect(downloader, &JournalDownloader::finished, this, &JournalPage::onDownloadFinished);
}

void JournalPage::fillRegisters()
{
    const QString chosen = currentSerial();
    const QSignalBlocker blocker(cbJournalRegister);
    cbJournalRegister->clear();
    cbJournalRegister->addItem(tr("Все кассы"), QString());
    for (const QString& serial : store->registers())
        cbJournalRegister->addItem(tr("ЗН %1").arg(serial), serial);
    const int at = cbJournalRegister->findData(chosen);
    cbJournalRegister->setCurrentIndex(at >= 0 ? at : 0);
}

QString JournalPage::currentSerial() const
{
    return cbJournalRegister ? cbJournalRegister->currentData().toString() : QString();
}

void JournalPage::refresh()
{
    fillRegisters();
    journalModel->reload();
    updateCount();
}

void JournalPage::showMessage(const QString& text)
{
    lJournalMessage->setText(auxkit::neutralizedDirectionControls(text));
    lJournalMessage->setVisible(!text.isEmpty());
}

JournalFilter JournalPage::filterFromFields() const
{
    JournalFilter f;
    f.serial = currentSerial();
    if (cbJournalDates->isChecked()) {
        f.from = deJournalFrom->date();
        f.to = deJournalTo->date();
    }
    const qint64 low = kopecksOf(leJournalTotalFrom->text());
    const qint64 high = kopecksOf(leJournalTotalTo->text());
    // One field alone is one total exactly.
    if (low >= 0 && high < 0 && leJournalTotalTo->text().trimmed().isEmpty()) {
        f.totalFrom = f.totalTo = low;
    } else if (high >= 0 && low < 0 && leJournalTotalFrom->text().trimmed().isEmpty()) {
        f.totalFrom = f.totalTo = high;
    } else {
        f.totalFrom = low;
        f.totalTo = high;
    }
    f.shift = sbJournalShift->value();
    f.numberInShift = sbJournalInShift->value();
    f.fiscalSign = leJournalSign->text().trimmed();
    const QVariantList type = cbJournalType->currentData().toList();
    if (type.size() == 2) {
        f.docType = type.at(0).toInt();
        f.sign = type.at(1).toInt();
    }
    const QString find = leJournalFind->text().trimmed();
    if (!looksLikeQr(find))
        f.itemText = find;
    return f;
}

void JournalPage::applyFilter()
{
    const JournalFilter f = filterFromFields();
    if (f != journalModel->filter() || journalModel->rowCount() == 0)
        journalModel->setFilter(f);
    updateCount();
}

void JournalPage::updateCount()
{
    // Counted once typing pauses: the count reads the whole match, the table only its first page,
    // and a keystroke must not wait for the count of the one before.
    lJournalCount->setText(tr("Найдено: …"));
    countTimer->start();
}

void JournalPage::findLineEdited()
{
    const QString text = leJournalFind->text().trimmed();
    if (looksLikeQr(text)) {
        // Read when Enter is pressed; meanwhile the finders stay as they were.
        QString error;
        const ReceiptQr qr = ReceiptQr::parse(text, &error);
        showMessage(qr.isValid() ? tr("QR-код чека: нажмите Enter, чтобы открыть документ ФД № %1.").arg(qr.docNumber)
                                 : error);
        return;
    }
    showMessage(QString());
    applyFilter();
}

void JournalPage::findLineEntered()
{
    const QString text = leJournalFind->text().trimmed();
    if (!looksLikeQr(text)) {
        // Enter in the line opens the first document found.
        if (journalModel->rowCount() > 0)
            openRow(journalModel->index(0, 0));
        return;
    }
    QString error;
    const ReceiptQr qr = ReceiptQr::parse(text, &error);
    if (!qr.isValid()) {
        showMessage(error);
        return;
    }
    // Its document by its number and fiscal sign, in whichever register's journal it is.
    JournalFilter f;
    f.number = static_cast<int>(qr.docNumber);
    f.fiscalSign = QString::number(qr.fiscalSign);
    journalModel->setFilter(f);
    updateCount();
    if (journalModel->rowCount() > 0) {
        showMessage(QString());
        tvJournal->selectRow(0);
        openRow(journalModel->index(0, 0));
        return;
    }
    showMessage(tr("Документа ФД № %1 нет в журнале: он запрошен с кассы, указанной в форме.").arg(qr.docNumber));
    emit fetchDocument(static_cast<int>(qr.docNumber));
}

void JournalPage::openRow(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const QJsonObject document = store->document(journalModel->serialAt(index.row()), journalModel->numberAt(index.row()));
    if (document.isEmpty()) {
        showMessage(store->lastError().isEmpty() ? tr("Документ не найден в журнале.") : store->lastError());
        return;
    }
    emit openDocument(document.toVariantMap());
}

void JournalPage::download()
{
    if (downloader->isRunning())
        return;
    const FsRequest req = formRequest();
    if (req.host().trimmed().isEmpty()) {
        showMessage(tr("Укажите в форме сервер и кассу, документы которой загрузить."));
        return;
    }
    if (!store->isOpen() && !store->open()) {
        showMessage(store->lastError());
        return;
    }
    JournalDownloader::Start start;
    start.mode = JournalDownloader::Start::Mode(cbJournalStart->currentData().toInt());
    start.date = deJournalStart->date();
    start.number = sbJournalStart->value();
    showMessage(QString());
    pbJournalDownload->setEnabled(false);
    pbJournalClear->setEnabled(false);
    pbJournalCancel->show();
    progressShown.invalidate();
    prJournal->setRange(0, 0);
    prJournal->show();
    downloader->start(req, start);
}

void JournalPage::onStage(QString words)
{
    lJournalProgress->setText(words);
    lJournalProgress->setVisible(!words.isEmpty());
}

void JournalPage::onProgress(JournalDownloader::Progress p)
{
    if (!downloader->isRunning() || p.total <= 0)
        return;
    // A few times a second is enough for the eye; every document would repaint the page hundreds
    // of times a second.
    if (progressShown.isValid() && progressShown.elapsed() < 200 && p.done < p.total)
        return;
    progressShown.start();
    prJournal->setRange(0, p.total);
    prJournal->setValue(p.done);
    lJournalProgress->setText(tr("%1 из %2 · %3 док/с · осталось %4")
                                  .arg(p.done)
                                  .arg(p.total)
                                  .arg(p.perSecond, 0, 'f', 0)
                                  .arg(duration(p.secondsLeft)));
}

void JournalPage::onDownloadFinished(JournalDownloader::Result result)
{
    pbJournalDownload->setEnabled(true);
    pbJournalClear->setEnabled(true);
    pbJournalCancel->hide();
    prJournal->hide();
    QString text;
    if (result.cancelled)
        text = tr("Загрузка отменена: сохранено новых документов: %1. Следующая загрузка продолжит с того же места.")
                   .arg(result.stored);
    else if (!result.error.isEmpty())
        text = result.error;
    else
        text = tr("Журнал загружен: новых документов: %1.").arg(result.stored);
    if (!result.failed.isEmpty()) {
        QStringList numbers;
        for (auto it = result.failed.constBegin(); it != result.failed.constEnd() && numbers.size() < 10; ++it)
            numbers << QString::number(it.key());
        if (result.failed.size() > numbers.size())
            numbers << QStringLiteral("…");
        text += QLatin1Char(' ')
            + tr("Сервер не выдал документы (%1): ФД № %2; они будут запрошены снова при следующей загрузке. "
                 "Причина: %3")
                  .arg(result.failed.size())
                  .arg(numbers.join(QStringLiteral(", ")), result.failed.first());
    }
    lJournalProgress->setText(QString());
    lJournalProgress->hide();
    showMessage(text);
    fillRegisters();
    if (!result.serial.isEmpty() && currentSerial().isEmpty()) {
        const int at = cbJournalRegister->findData(result.serial);
        if (at >= 0)
            cbJournalRegister->setCurrentIndex(at);
    }
    journalModel->reload();
    updateCount();
}

void JournalPage::clearJournal()
{
    QString serial = currentSerial();
    if (serial.isEmpty()) {
        const FsRequest req = formRequest();
        serial = req.serial().trimmed();
        if (serial.isEmpty())
            serial = store->serialFor(req.regNumber(), req.inn());
    }
    if (serial.isEmpty()) {
        showMessage(tr("Выберите кассу, журнал которой очистить."));
        return;
    }
    const int count = store->count(serial);
    auto* box = new QMessageBox(QMessageBox::Question, tr("Очистить журнал"),
        tr("Удалить из журнала все документы кассы ЗН %1 (%2)? На кассе и на сервере они останутся; их можно "
           "будет загрузить снова.")
            .arg(serial)
            .arg(count),
        QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("mbJournalClear"));
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, serial](int answer) {
        if (answer != QMessageBox::Yes)
            return;
        const int removed = store->clear(serial);
        showMessage(removed < 0 ? store->lastError() : tr("Журнал кассы ЗН %1 очищен: удалено документов: %2.").arg(serial).arg(removed));
        refresh();
    });
    box->open();
}

void JournalPage::showSummaries()
{
    QApplication::setOverrideCursor(Qt::BusyCursor);
    JournalFilter f;
    f.serial = currentSerial();
    f.from = journalModel->filter().from;
    f.to = journalModel->filter().to;
    const QVector<ShiftSummary> summaries = ShiftSummary::fromDocuments(store->documents(f));
    const ExportTable table = ShiftSummary::exportTable(summaries);
    twJournalSummaries->clear();
    twJournalSummaries->setColumnCount(table.columns.size());
    twJournalSummaries->setRowCount(table.rows.size());
    QStringList titles;
    for (const ExportColumn& c : table.columns)
        titles << c.title;
    twJournalSummaries->setHorizontalHeaderLabels(titles);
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
            twJournalSummaries->setItem(r, c, item);
        }
    }
    twJournalSummaries->resizeColumnsToContents();
    QApplication::restoreOverrideCursor();
}

void JournalPage::exportRows()
{
    if (exportJob)
        return;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QString selected;
    const QString xlsx = tr("Книга Excel (*.xlsx)");
    const QString csv = tr("CSV для Excel (*.csv)");
    QString path = QFileDialog::getSaveFileName(this, tr("Экспорт журнала"),
        QDir(folder).filePath(tr("Журнал %1.xlsx").arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")))),
        xlsx + QStringLiteral(";;") + csv, &selected);
    if (path.isEmpty())
        return;
    const bool asCsv = selected == csv || path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    if (!asCsv && !path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive))
        path += QStringLiteral(".xlsx");
    // Off the window's thread, with a journal object of its own made and opened there: the window
    // goes on answering, and the export can be cancelled.
    const Journal::Opener opener = store->opener();
    const JournalFilter filter = journalModel->filter();
    const QString rowsTitle = tr("Документы");
    const QString summariesTitle = tr("Итоги смен");
    auto written = std::make_shared<int>(0);
    auto work = [opener, filter, path, asCsv, rowsTitle, summariesTitle, written](
                    const ExportProgress& progress) {
        const std::unique_ptr<Journal> own = opener();
        if (!own->open())
            return ExportOutcome::failed(own->lastError());
        // All the rows the filters find, read by a model of the export's own: the table keeps its page.
        JournalModel all(own.get());
        all.setFilter(filter);
        const ExportTable rows = ExportTable::fromModel(all, rowsTitle, exportColumns(all));
        *written = rows.rows.size();
        if (!progress(0, rows.rows.size()))
            return ExportOutcome { ExportOutcome::Cancelled, QString() };
        if (asCsv)
            return CsvExport::write(path, rows, progress);
        JournalFilter f;
        f.serial = filter.serial;
        f.from = filter.from;
        f.to = filter.to;
        ExportTable summaries = ShiftSummary::exportTable(ShiftSummary::fromDocuments(own->documents(f)));
        summaries.title = summariesTitle;
        return XlsxExport::write(path, { rows, summaries }, progress);
    };
    exportJob = std::make_unique<JournalExportJob>(work);
    auto* dialog = new QProgressDialog(tr("Экспорт журнала в файл %1…").arg(QDir::toNativeSeparators(path)),
        tr("Отмена"), 0, 0, this);
    dialog->setObjectName(QStringLiteral("pdJournalExport"));
    dialog->setWindowTitle(tr("Экспорт журнала"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    dialog->setMinimumDuration(0);
    dialog->setValue(0);
    pbJournalExport->setEnabled(false);
    connect(dialog, &QProgressDialog::canceled, exportJob.get(), [this, dialog] {
        dialog->setLabelText(tr("Экспорт отменяется…"));
        exportJob->cancel();
    });
    connect(exportJob.get(), &JournalExportJob::progressChanged, dialog, [dialog](qint64 done, qint64 total) {
        dialog->setMaximum(int(qMin<qint64>(total, std::numeric_limits<int>::max())));
        dialog->setValue(int(qMin<qint64>(done, dialog->maximum())));
    });
    connect(exportJob.get(), &JournalExportJob::finished, this, [this, dialog, path, written](ExportOutcome outcome) {
        dialog->deleteLater();
        pbJournalExport->setEnabled(true);
        exportJob.release()->deleteLater();
        if (outcome.ok())
            showMessage(tr("Сохранено в файл %1: документов %2.").arg(QDir::toNativeSeparators(path)).arg(*written));
        else if (outcome.status == ExportOutcome::Cancelled)
            showMessage(tr("Экспорт отменён; файл %1 не записан.").arg(QDir::toNativeSeparators(path)));
        else
            showMessage(outcome.error);
    });
    exportJob->start();
}
