/*
 * Lets the user type, paste or load a list of registers and closes only when the whole text
 * parses. Text comes in through the field, setText() or readFile(), and accept() hands it to
 * RegisterList::parse(). Problems go into a label under the field and the dialog stays open; a
 * good list is stored first and then the base class closes the dialog.
 */
#include "registersimportdialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Shown under the field: more than this many named one by one would push the field off the
// dialog; the rest are counted.
constexpr int ShownProblems = 12;

} // namespace

RegistersImportDialog::RegistersImportDialog(QWidget* parent)
    : QDialog(parent)
    , edit_(new QPlainTextEdit(this))
    , problems_(new QLabel(this))
    , ok_(new QPushButton(tr("Добавить"), this))
    , file_(new QPushButton(tr("Из файла…"), this))
{
    setObjectName(QStringLiteral("RegistersImportDialog"));
    setWindowTitle(tr("Добавить кассы"));
    edit_->setObjectName(QStringLiteral("teRegistersImport"));
    problems_->setObjectName(QStringLiteral("lRegistersImportProblems"));
    ok_->setObjectName(QStringLiteral("pbRegistersImportOk"));
    file_->setObjectName(QStringLiteral("pbRegistersImportFile"));

    auto* intro
        = new QLabel(tr("Одна касса в строке: сервер;порт;схема;кассир;заводской номер или «РН … ИНН …»;"
                        "название (название можно не указывать). Строки можно вставить из таблицы "
                        "или прочитать из файла CSV; так же выглядит экспорт списка."),
            this);
    intro->setWordWrap(true);
    edit_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit_->setPlaceholderText(
        QStringLiteral("kassa.shop.local;8180;HTTPS;79990000001;0491000000000001;Касса 1, у входа\n"
                       "kassa.shop.local;8180;HTTPS;79990000001;РН 0000000001024815 ИНН 7700000000;"));
    edit_->setTabChangesFocus(true);
    problems_->setWordWrap(true);
    // Left to itself the label guesses the format, and a file path or error text put into it could
    // be taken for markup.
    problems_->setTextFormat(Qt::PlainText);
    problems_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    problems_->hide();
    QPalette warn = problems_->palette();
    warn.setColor(QPalette::WindowText, QColor(0xa0, 0x10, 0x10));
    problems_->setPalette(warn);

    auto* buttons = new QDialogButtonBox(this);
    // With ActionRole the box emits neither accepted nor rejected for this button, so reading a
    // file leaves the dialog open.
    buttons->addButton(file_, QDialogButtonBox::ActionRole);
    buttons->addButton(ok_, QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    // Enter in the field is a new line; the list goes in only by the button.
    ok_->setAutoDefault(false);
    // Goes to this class's accept(), so the check stands between the button and the closing of the
    // dialog.
    connect(buttons, &QDialogButtonBox::accepted, this, &RegistersImportDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(file_, &QPushButton::clicked, this, &RegistersImportDialog::readFile);
    // A message describes the text as it was when checked, so any change of the field takes it
    // away.
    connect(edit_, &QPlainTextEdit::textChanged, problems_, &QWidget::hide);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(edit_, 1);
    layout->addWidget(problems_);
    layout->addWidget(buttons);
    resize(760, 420);
}

void RegistersImportDialog::setText(const QString& text)
{
    edit_->setPlainText(text);
}

QString RegistersImportDialog::text() const
{
    return edit_->toPlainText();
}

void RegistersImportDialog::accept()
{
    const RegisterList::Parsed parsed = RegisterList::parse(edit_->toPlainText());
    QStringList lines;
    // With 15 problems, 12 are described and the line after them counts the other 3.
    for (int i = 0; i < parsed.problems.size() && i < ShownProblems; ++i)
        lines << RegisterList::describe(parsed.problems.at(i));
    if (parsed.problems.size() > ShownProblems)
        lines << tr("…и ещё %1 строк с ошибками").arg(parsed.problems.size() - ShownProblems);
    // Text that gives neither a problem nor a register is refused too, so an accepted dialog holds
    // at least one register.
    if (parsed.problems.isEmpty() && parsed.registers.isEmpty())
        lines << tr("В списке нет ни одной кассы.");
    if (!lines.isEmpty()) {
        // Prepended last, since the lines are gathered before it; the message about an empty list
        // goes without this heading.
        if (!parsed.problems.isEmpty())
            lines.prepend(tr("Ничего не добавлено: исправьте строки с ошибками (%1 из %2).")
                              .arg(parsed.problems.size())
                              .arg(parsed.lines));
        problems_->setText(lines.join(QLatin1Char('\n')));
        problems_->show();
        return;
    }
    // Stored before the base accept() runs, because that ends exec() and emits accepted, after
    // which callers read registers().
    registers_ = parsed.registers;
    QDialog::accept();
}

void RegistersImportDialog::readFile()
{
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Список касс"), QString(), tr("Текст или CSV (*.csv *.txt);;Все файлы (*)"));
    if (path.isEmpty())
        return;
    // A file that can't be opened leaves the text in the field as it was.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        problems_->setText(tr("Не удалось прочитать файл «%1»: %2").arg(path, f.errorString()));
        problems_->show();
        return;
    }
    // Replaces the whole text instead of adding to it; textChanged then hides a message left from
    // before. Nothing is parsed until accept().
    edit_->setPlainText(QString::fromUtf8(f.readAll()));
}
