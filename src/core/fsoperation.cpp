/*
 * Keeps a fixed table of operations and answers from it what each one is called, what is asked
 * before it and how a request for it is filled in. of() finds an entry by its kind, and applyTo()
 * copies that entry's kind, path and method into a request. The texts stay in the table as
 * untranslated literals and are translated each time they are asked for.
 */
#include "fsoperation.h"

#include "fsrequest.h"

#include <QCoreApplication>

namespace {

// Must equal the context written in each QT_TRANSLATE_NOOP of the table: the lookup goes by
// context and source text together, and a mismatch would show the untranslated text.
const char* const Context = "FsOperation";

// A null text, as the table leaves for an operation without a question, gives an empty string.
QString translated(const char* text)
{
    return text ? QCoreApplication::translate(Context, text) : QString();
}

// Index = kind.
const FsOperation Table[] = {
    { FsOperation::Unspecified, "", FsOperation::Get, FsOperation::DocumentReply, false,
        QT_TRANSLATE_NOOP("FsOperation", "запрос") },
    { FsOperation::Status, "/cashboxstatus.json", FsOperation::Get, FsOperation::StatusReply, false,
        QT_TRANSLATE_NOOP("FsOperation", "статус кассы") },
    { FsOperation::OpenShift, "/cycleopen.json", FsOperation::Get, FsOperation::DocumentReply, true,
        QT_TRANSLATE_NOOP("FsOperation", "открытие смены") },
    { FsOperation::CloseShift, "/cycleclose.json", FsOperation::Get, FsOperation::DocumentReply, true,
        QT_TRANSLATE_NOOP("FsOperation", "закрытие смены"), QT_TRANSLATE_NOOP("FsOperation", "Закрыть смену"),
        QT_TRANSLATE_NOOP("FsOperation",
            "Закрыть смену на кассе %1?\n\nКасса напечатает отчёт о закрытии смены; до открытия новой смены "
            "чеки на ней не пробиваются.") },
    { FsOperation::SettlementReport, "/calcreport.json", FsOperation::Get, FsOperation::DocumentReply, true,
        QT_TRANSLATE_NOOP("FsOperation", "отчёт о расчётах") },
    { FsOperation::CloseFiscalStorage, "/closefs.json", FsOperation::Get, FsOperation::DocumentReply, true,
        QT_TRANSLATE_NOOP("FsOperation", "закрытие ФН"), QT_TRANSLATE_NOOP("FsOperation", "Закрыть ФН"),
        QT_TRANSLATE_NOOP("FsOperation",
            "Закрыть фискальный накопитель кассы %1?\n\nФН закрывается навсегда: после этого на нём нельзя "
            "оформить ни одного чека. Это делают только при замене накопителя.") },
    { FsOperation::GetDocument, "/fiscaldoc.json", FsOperation::Get, FsOperation::ReceiptReply, false,
        QT_TRANSLATE_NOOP("FsOperation", "получение документа № %1") },
    { FsOperation::ReturnReceipt, "/fiscalcheck.json", FsOperation::Post, FsOperation::ReceiptReply, true,
        QT_TRANSLATE_NOOP("FsOperation", "оформление возврата") },
};

constexpr int TableSize = int(sizeof(Table) / sizeof(Table[0]));

} // namespace

FsOperation::FsOperation(Kind kind, const char* path, Method method, Reply reply, bool changesRegister,
    const char* words, const char* questionTitle, const char* question)
    : kind_(kind)
    , path_(QString::fromLatin1(path))
    , method_(method)
    , reply_(reply)
    , changesRegister_(changesRegister)
    , words_(words)
    , questionTitle_(questionTitle)
    , question_(question)
{
}

const FsOperation& FsOperation::of(Kind kind)
{
    const int index = int(kind);
    // The kind is used as the index, so the entries must stand in the order of the enum. With 8
    // entries, 7 is the last valid index; 8 or -1 falls back to entry 0.
    return Table[index >= 0 && index < TableSize ? index : 0];
}

QList<FsOperation::Kind> FsOperation::kinds()
{
    QList<Kind> all;
    // Starts at 1 because entry 0 is Unspecified.
    for (int i = 1; i < TableSize; ++i)
        all << Table[i].kind();
    return all;
}

QString FsOperation::words(const FsRequest& req) const
{
    if (kind_ != GetDocument)
        return words();
    // Only the fetch has a "%1" in its words: number 15 gives "получение документа № 15", and a
    // request without the parameter shows "?".
    const QVariant number = req.params().value(QStringLiteral("number"));
    return translated(words_).arg(number.isValid() ? number.toString() : QStringLiteral("?"));
}

QString FsOperation::words() const
{
    // The table's text would leave a bare "%1" here, so the fetch has a wording of its own.
    if (kind_ == GetDocument)
        return QCoreApplication::translate(Context, "получение документа");
    return translated(words_);
}

QString FsOperation::questionTitle() const
{
    return translated(questionTitle_);
}

QString FsOperation::questionText(const QString& registerName) const
{
    return question_ ? translated(question_).arg(registerName) : QString();
}

void FsOperation::applyTo(FsRequest& req) const
{
    req.setOperation(kind_);
    req.setPath(path_);
    req.setMethod(method_);
}
