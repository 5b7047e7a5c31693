/*
 * Lays out the journal's finder fields and reads them back as a JournalFilter on request. An
 * edited field sends filterChanged() without the filter in it, so the receiver asks inputError()
 * first and then filter(), which reads the widgets afresh; no copy of the filter is kept here. The
 * find line has signals of its own, findEdited() and findEntered(), because its text may be a
 * receipt's QR code instead of a piece of an item's name. Sums go through kopecksOf() for the
 * marking, the error text and the filter alike, so the three agree on what can be read.
 */
#include "journalfindbar.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSpinBox>

JournalFindBar::JournalFindBar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("wJournalFindBar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // The register's label and combo sit in a widget of their own, so that registerChooser() can
    // hand the pair to the page for another row. The combo's pointer and its connection stay with
    // this bar wherever the widget goes.
    chooser = new QWidget(this);
    auto* chooserRow = new QHBoxLayout(chooser);
    chooserRow->setContentsMargins(0, 0, 0, 0);
    chooserRow->addWidget(new QLabel(tr("Касса:"), chooser));
    cbJournalRegister = new QComboBox(chooser);
    cbJournalRegister->setObjectName(QStringLiteral("cbJournalRegister"));
    cbJournalRegister->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cbJournalRegister->setMinimumContentsLength(20);
    chooserRow->addWidget(cbJournalRegister);
    auto* finders = new QHBoxLayout;
    finders->addWidget(chooser);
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
        // Disabled to agree with the unticked cbJournalDates: filter() reads the dates only while
        // that box is ticked.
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
        // 0 is the minimum, so the box shows its special text there, and filter() passes that 0 on
        // as the value.
        box->setRange(0, 999999);
        box->setSpecialValueText(tr("любая"));
    }
    // The loop gave both boxes the feminine form, which suits "Смена"; "Чек" needs the masculine.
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
    // The pair is stored in the order filter() takes it out, document type and then sign: "Приход"
    // gives 0 and 1 and narrows by sign alone, "Кассовые чеки" gives 3 and 0 and narrows by type
    // alone.
    for (const auto& t : types)
        cbJournalType->addItem(tr(t.text), QVariantList { t.docType, t.sign });
    finders->addWidget(cbJournalType);
    finders->addStretch(1);
    layout->addLayout(finders);

    findRow = new QHBoxLayout;
    leJournalFind = new QLineEdit(this);
    leJournalFind->setObjectName(QStringLiteral("leJournalFind"));
    leJournalFind->setClearButtonEnabled(true);
    leJournalFind->setPlaceholderText(
        tr("Найти: часть наименования товара или текст QR-кода чека (t=…&s=…&fn=…&i=…&fp=…&n=…)"));
    findRow->addWidget(leJournalFind, 1);
    lJournalCount = new QLabel(this);
    lJournalCount->setObjectName(QStringLiteral("lJournalCount"));
    findRow->addWidget(lJournalCount);
    layout->addLayout(findRow);

    connect(cbJournalRegister, qOverload<int>(&QComboBox::currentIndexChanged), this,
        &JournalFindBar::filterChanged);
    connect(cbJournalDates, &QCheckBox::toggled, this, [this](bool on) {
        deJournalFrom->setEnabled(on);
        deJournalTo->setEnabled(on);
        // Ticking the box changes the filter even with both dates untouched: filter() then takes
        // what they show, at the start the current day in both.
        emit filterChanged();
    });
    connect(deJournalFrom, &QDateEdit::dateChanged, this, &JournalFindBar::filterChanged);
    connect(deJournalTo, &QDateEdit::dateChanged, this, &JournalFindBar::filterChanged);
    for (QLineEdit* edit : { leJournalTotalFrom, leJournalTotalTo }) {
        connect(edit, &QLineEdit::textChanged, this, [this, edit](const QString& text) {
            // An unreadable sum is marked where it is typed, and said above the table.
            const bool wrong = !text.trimmed().isEmpty() && kopecksOf(text) < 0;
            edit->setStyleSheet(wrong ? QStringLiteral("QLineEdit { background: #ffcdcd; }") : QString());
            // Sent for an unreadable sum too: the page asks inputError() and keeps its filter
            // while that has something to say.
            emit filterChanged();
        });
    }
    connect(sbJournalShift, qOverload<int>(&QSpinBox::valueChanged), this, &JournalFindBar::filterChanged);
    connect(sbJournalInShift, qOverload<int>(&QSpinBox::valueChanged), this, &JournalFindBar::filterChanged);
    connect(leJournalSign, &QLineEdit::textChanged, this, &JournalFindBar::filterChanged);
    connect(
        cbJournalType, qOverload<int>(&QComboBox::currentIndexChanged), this, &JournalFindBar::filterChanged);
    // Not filterChanged(): the page looks at the text with looksLikeQr() before it decides whether
    // to filter by it.
    connect(leJournalFind, &QLineEdit::textChanged, this, [this] { emit findEdited(findText()); });
    connect(leJournalFind, &QLineEdit::returnPressed, this, [this] { emit findEntered(findText()); });
}

bool JournalFindBar::looksLikeQr(const QString& text)
{
    // "fn=" is enough alone, while "t=" needs an "&" somewhere as well: "t=20261201T1200&s=930.14"
    // counts as a QR text, "t=5" is looked for as an item's name. Only the form is judged here;
    // ReceiptQr::parse() tells whether the text can be read.
    return text.contains(QStringLiteral("fn="), Qt::CaseInsensitive)
        || (text.contains(QStringLiteral("t="), Qt::CaseInsensitive) && text.contains(QLatin1Char('&')));
}

qint64 JournalFindBar::kopecksOf(QString text)
{
    text.remove(QLatin1Char(' ')).remove(QChar(0x00A0));
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    if (text.isEmpty())
        return -1;
    // No sign is accepted, so a negative result can only mean that there is no sum. Twelve digits
    // of roubles at most keep the multiplication by 100 well within qint64.
    static const QRegularExpression money(QStringLiteral("^(\\d{1,12})(?:\\.(\\d{1,2}))?$"));
    const QRegularExpressionMatch m = money.match(text);
    if (!m.hasMatch())
        return -1;
    const qint64 roubles = m.captured(1).toLongLong();
    const QString k = m.captured(2);
    // A single digit after the point is tens of kopecks: "1 234,5" becomes "1234.5" and gives 1234
    // * 100 + 50 = 123450, while "930.05" gives 93005.
    const qint64 kopecks = k.isEmpty() ? 0 : (k.size() == 1 ? k.toInt() * 10 : k.toInt());
    return roubles * 100 + kopecks;
}

QString JournalFindBar::currentSerial() const
{
    // The serial is the item's data, not its label with "ЗН"; the entry for all registers carries
    // an empty one.
    return cbJournalRegister->currentData().toString();
}

void JournalFindBar::setRegisters(const QStringList& serials)
{
    const QString chosen = currentSerial();
    // Clearing and refilling the combo moves its index several times, and each move would send
    // filterChanged() for a choice nobody made. The caller applies the filter itself if it needs
    // to.
    const QSignalBlocker blocker(cbJournalRegister);
    cbJournalRegister->clear();
    cbJournalRegister->addItem(tr("Все кассы"), QString());
    for (const QString& serial : serials)
        cbJournalRegister->addItem(tr("ЗН %1").arg(serial), serial);
    const int at = cbJournalRegister->findData(chosen);
    // A chosen register that is no longer listed falls back to the first entry, all registers, and
    // this too goes without a signal.
    cbJournalRegister->setCurrentIndex(at >= 0 ? at : 0);
}

void JournalFindBar::selectSerial(const QString& serial)
{
    const int at = cbJournalRegister->findData(serial);
    // Signals are not blocked here: if the index really changes, filterChanged() goes out and the
    // page filters by the new register. An unknown serial leaves the choice as it is.
    if (at >= 0)
        cbJournalRegister->setCurrentIndex(at);
}

QString JournalFindBar::inputError() const
{
    QStringList wrong;
    for (const QLineEdit* edit : { leJournalTotalFrom, leJournalTotalTo }) {
        const QString text = edit->text().trimmed();
        // The same test as the one that colours the field; blanks alone count as empty, not as an
        // error.
        if (!text.isEmpty() && kopecksOf(text) < 0)
            wrong << text;
    }
    if (wrong.isEmpty())
        return QString();
    // The separator closes and reopens the quotes of the pattern, so "12a" and "x" come out as
    // «12a», «x».
    return tr("Сумма «%1» не читается: укажите рубли и копейки, например 930,14; отбор по сумме не изменён.")
        .arg(wrong.join(QStringLiteral("», «")));
}

QString JournalFindBar::findText() const
{
    return leJournalFind->text().trimmed();
}

void JournalFindBar::setCountText(const QString& text)
{
    lJournalCount->setText(text);
}

void JournalFindBar::addToFindRow(QWidget* widget)
{
    findRow->addWidget(widget);
}

JournalFilter JournalFindBar::filter() const
{
    JournalFilter f;
    f.serial = currentSerial();
    if (cbJournalDates->isChecked()) {
        f.from = deJournalFrom->date();
        f.to = deJournalTo->date();
    }
    // -1 stands for an empty field and an unreadable one alike, so the other field's text is
    // checked below before one sum is taken as exact. "930" beside an empty field gives 93000 for
    // both bounds.
    const qint64 low = kopecksOf(leJournalTotalFrom->text());
    const qint64 high = kopecksOf(leJournalTotalTo->text());
    // One field alone is one total exactly.
    if (low >= 0 && high < 0 && leJournalTotalTo->text().trimmed().isEmpty()) {
        f.totalFrom = f.totalTo = low;
    } else if (high >= 0 && low < 0 && leJournalTotalFrom->text().trimmed().isEmpty()) {
        f.totalFrom = f.totalTo = high;
    } else {
        // Both fields or neither: 100 and 200 give 10000 and 20000, two empty ones give -1 and -1.
        // An unreadable field also arrives here as -1, which is why inputError() has to be asked
        // before this filter is used.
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
    const QString find = findText();
    // With a QR text in the line itemText stays as JournalFilter sets it, and the other fields go
    // on narrowing.
    if (!looksLikeQr(find))
        f.itemText = find;
    return f;
}
