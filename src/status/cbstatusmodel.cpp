/*
 * Shows the cash-box status reply as a two-column tree of captions and values that can be
 * filtered. setStatus() flattens the nested map into rows_, where a parent stands before its
 * children and row 0 is an invisible root. choose() then derives from rows_ and the filter which
 * rows are visible and where, and the item model methods answer from that result. A model index
 * carries the row's position in rows_ as its internal id, so rows_ and the visible lists may
 * change only together, inside a model reset. text() reads rows_ directly and so ignores the
 * filter.
 */
#include "cbstatusmodel.h"

#include <QHash>

#include <cstddef>

#include "auxkitcore.h"
#include "cashboxstatus.h"
#include "directioncontrols.h"

namespace {

// Captions are kept as untranslated source texts so that captionFor() translates them at the
// moment of use; the table itself never changes once built.
const QHash<QString, const char*>& captionTable()
{
    // A function-local static is initialised exactly once, even if two threads race to it.
    static const QHash<QString, const char*> table = {
        { QStringLiteral("agentFlags"), QT_TRANSLATE_NOOP("CbStatusModel", "Признак агента") },
        { QStringLiteral("allowGames"), QT_TRANSLATE_NOOP("CbStatusModel", "Азартные игры") },
        { QStringLiteral("allowLotteries"), QT_TRANSLATE_NOOP("CbStatusModel", "Лотереи") },
        { QStringLiteral("allowServices"), QT_TRANSLATE_NOOP("CbStatusModel", "ККТ для услуг") },
        { QStringLiteral("automatMode"), QT_TRANSLATE_NOOP("CbStatusModel", "ККТ в составе автомата") },
        { QStringLiteral("cash"), QT_TRANSLATE_NOOP("CbStatusModel", "Наличность в кассе") },
        { QStringLiteral("cycleNumber"), QT_TRANSLATE_NOOP("CbStatusModel", "Смена") },
        { QStringLiteral("cycleOpened"), QT_TRANSLATE_NOOP("CbStatusModel", "Смена открыта") },
        { QStringLiteral("dt"), QT_TRANSLATE_NOOP("CbStatusModel", "Время ККТ") },
        { QStringLiteral("email"),
            QT_TRANSLATE_NOOP("CbStatusModel", "Электронный адрес отправителя чеков") },
        { QStringLiteral("excisableGoods"), QT_TRANSLATE_NOOP("CbStatusModel", "Подакцизные товары") },
        { QStringLiteral("externPrinter"), QT_TRANSLATE_NOOP("CbStatusModel", "Принтер в составе автомата") },
        { QStringLiteral("fSfDfVersion"), QT_TRANSLATE_NOOP("CbStatusModel", "Версиф ФФД ФН") },
        { QStringLiteral("fdfVersion"), QT_TRANSLATE_NOOP("CbStatusModel", "Версия ФФД") },
        { QStringLiteral("fnsSite"), QT_TRANSLATE_NOOP("CbStatusModel", "Адрес сайта ФНС") },
        { QStringLiteral("fsStatus"), QT_TRANSLATE_NOOP("CbStatusModel", "Статус ФН") },
        { QStringLiteral("fsStatus.cycleIsOpen"), QT_TRANSLATE_NOOP("CbStatusModel", "Смена открыта") },
        { QStringLiteral("fsStatus.debugMode"), QT_TRANSLATE_NOOP("CbStatusModel", "МГМ") },
        { QStringLiteral("fsStatus.fsNumber"), QT_TRANSLATE_NOOP("CbStatusModel", "Номер ФН") },
        { QStringLiteral("fsStatus.fsVersion"), QT_TRANSLATE_NOOP("CbStatusModel", "Версия ФН") },
        { QStringLiteral("fsStatus.lastDocDt"),
            QT_TRANSLATE_NOOP("CbStatusModel", "Дата последнего документа") },
        { QStringLiteral("fsStatus.lastDocNumber"),
            QT_TRANSLATE_NOOP("CbStatusModel", "Номер последнего документа") },
        { QStringLiteral("fsStatus.lifeTime"), QT_TRANSLATE_NOOP("CbStatusModel", "Время жизни ФН") },
        { QStringLiteral("fsStatus.lifeTime.availableRegistrations"),
            QT_TRANSLATE_NOOP("CbStatusModel", "Доступно перерегистраций") },
        { QStringLiteral("fsStatus.lifeTime.completedRegistrations"),
            QT_TRANSLATE_NOOP("CbStatusModel", "Выполнено перерегистраций") },
        { QStringLiteral("fsStatus.lifeTime.expirationDt"),
            QT_TRANSLATE_NOOP("CbStatusModel", "Дата окончания срока действия ФН") },
        { QStringLiteral("fsStatus.phase"), QT_TRANSLATE_NOOP("CbStatusModel", "Фаза жизни ФН") },
        { QStringLiteral("fsStatus.transport"),
            QT_TRANSLATE_NOOP("CbStatusModel", "Состояние обмена с ОФД") },
        { QStringLiteral("fsStatus.transport.docIsReading"),
            QT_TRANSLATE_NOOP("CbStatusModel", "Выполняется чтение документа для ОФД") },
        { QStringLiteral("fsStatus.transport.firstDocDt"),
            QT_TRANSLATE_NOOP("CbStatusModel", "Дата первого неотправленного документа") },
        { QStringLiteral("fsStatus.transport.firstDocNumber"),
            QT_TRANSLATE_NOOP("CbStatusModel", "Номер первого неотправленного документа") },
        { QStringLiteral("fsStatus.transport.offlineDocsCount"),
            QT_TRANSLATE_NOOP("CbStatusModel", "Неотправлено документов") },
        { QStringLiteral("fsStatus.transport.state"), QT_TRANSLATE_NOOP("CbStatusModel", "Статус") },
        { QStringLiteral("internetOnly"),
            QT_TRANSLATE_NOOP("CbStatusModel", "ККТ для использование в Интернет") },
        { QStringLiteral("introductions"), QT_TRANSLATE_NOOP("CbStatusModel", "Внесений") },
        { QStringLiteral("introductionsSum"), QT_TRANSLATE_NOOP("CbStatusModel", "Внесено наличных") },
        { QStringLiteral("ipAddresses"), QT_TRANSLATE_NOOP("CbStatusModel", "IP Адрес ККТ") },
        { QStringLiteral("lastCheckNumber"), QT_TRANSLATE_NOOP("CbStatusModel", "Последния номер чека") },
        { QStringLiteral("makeBso"), QT_TRANSLATE_NOOP("CbStatusModel", "ККТ для БСО") },
        { QStringLiteral("modelstr"), QT_TRANSLATE_NOOP("CbStatusModel", "Модель ККТ") },
        { QStringLiteral("ofdInn"), QT_TRANSLATE_NOOP("CbStatusModel", "ИНН ОФД") },
        { QStringLiteral("ofdName"), QT_TRANSLATE_NOOP("CbStatusModel", "Наименование ОФД") },
        { QStringLiteral("offlineMode"), QT_TRANSLATE_NOOP("CbStatusModel", "Автономный режим") },
        { QStringLiteral("paymentAddress"), QT_TRANSLATE_NOOP("CbStatusModel", "Адрес расчетов") },
        { QStringLiteral("paymentPlace"), QT_TRANSLATE_NOOP("CbStatusModel", "Место расчетов") },
        { QStringLiteral("payouts"), QT_TRANSLATE_NOOP("CbStatusModel", "Выплат") },
        { QStringLiteral("payoutsSum"), QT_TRANSLATE_NOOP("CbStatusModel", "Выплачено наличными") },
        { QStringLiteral("regCashierInn"),
            QT_TRANSLATE_NOOP("CbStatusModel", "ИНН регистрировавшенго кассира") },
        { QStringLiteral("regCashierName"),
            QT_TRANSLATE_NOOP("CbStatusModel", "ФИО регистрировавшего кассира") },
        { QStringLiteral("regDate"), QT_TRANSLATE_NOOP("CbStatusModel", "Дата регистрации") },
        { QStringLiteral("regDocNumber"),
            QT_TRANSLATE_NOOP("CbStatusModel", "Номер последнего документа регистрации") },
        { QStringLiteral("regNumber"), QT_TRANSLATE_NOOP("CbStatusModel", "РЕГ. НОМЕР") },
        { QStringLiteral("serial"), QT_TRANSLATE_NOOP("CbStatusModel", "Заводской номер") },
        { QStringLiteral("taxes"), QT_TRANSLATE_NOOP("CbStatusModel", "Используемые СНО") },
        { QStringLiteral("useEncryption"), QT_TRANSLATE_NOOP("CbStatusModel", "Шифруется трафик с ОФД") },
        { QStringLiteral("userInn"), QT_TRANSLATE_NOOP("CbStatusModel", "ИНН пользователя") },
        { QStringLiteral("userName"), QT_TRANSLATE_NOOP("CbStatusModel", "Наименование пользователя") },
    };
    return table;
}

// Keys of the cash-box status object that are of no use to the user; only the top level counts
// ("fsStatus.fsNumber" is shown).
const QStringList& droppedKeys()
{
    static const QStringList keys = {
        QStringLiteral("cashBoxNumber"),
        QStringLiteral("cashier"),
        QStringLiteral("flags"),
        QStringLiteral("fsNumber"),
        QStringLiteral("mode"),
        QStringLiteral("model"),
        QStringLiteral("shortFlags"),
        QStringLiteral("subMode"),
        QStringLiteral("ver"),
        QStringLiteral("subver"),
        QStringLiteral("result"),
    };
    return keys;
}

// The position in the array is the bit number, so the order must not change and a new name can
// only go at the end.
const char* const taxSystemNames[] = {
    QT_TRANSLATE_NOOP("CbStatusModel", "ОСН"),
    QT_TRANSLATE_NOOP("CbStatusModel", "УСН доход"),
    QT_TRANSLATE_NOOP("CbStatusModel", "УСН доход - расход"),
    QT_TRANSLATE_NOOP("CbStatusModel", "ЕНВД"),
    QT_TRANSLATE_NOOP("CbStatusModel", "ЕСХН"),
    QT_TRANSLATE_NOOP("CbStatusModel", "Патент"),
};

// Indexed by bit number too: a value of 0x41 has bits 0 and 6 set and gives the first and the last
// name.
const char* const agentKindNames[] = {
    QT_TRANSLATE_NOOP("CbStatusModel", "БАНК. ПЛ. АГЕНТ"),
    QT_TRANSLATE_NOOP("CbStatusModel", "БАНК. ПЛ. СУБАГЕНТ"),
    QT_TRANSLATE_NOOP("CbStatusModel", "ПЛ. АГЕНТ"),
    QT_TRANSLATE_NOOP("CbStatusModel", "ПЛ. СУБАГЕНТ"),
    QT_TRANSLATE_NOOP("CbStatusModel", "ПОВЕРЕННЫЙ"),
    QT_TRANSLATE_NOOP("CbStatusModel", "КОМИССИОНЕР"),
    QT_TRANSLATE_NOOP("CbStatusModel", "АГЕНТ"),
};

// Only the low eight bits of the server's bit sets carry meaning; bits without a name are skipped.
template <std::size_t N> QStringList namesOfSetBits(unsigned int bits, const char* const (&names)[N])
{
    QStringList result;
    // N comes from the array itself, so the loop cannot read past the names, and a set bit beyond
    // them adds nothing.
    for (std::size_t bit = 0; bit < N; ++bit) {
        if (bits & (1u << bit))
            result << CbStatusModel::tr(names[bit]);
    }
    return result;
}

} // namespace

CbStatusModel::CbStatusModel(QObject* parent)
    : QAbstractItemModel(parent)
{
    // The root row exists before any status arrives, and choose() gives it an empty list of
    // children, which rowCount() reads as soon as a view is attached.
    rows_.resize(1);
    choose();
}

CbStatusModel::~CbStatusModel() = default;

// The lookup uses the whole dotted path, so one key can have different captions under different
// parents. An unlisted key falls back to its last part: "fsStatus.transport.other" is shown as
// "other".
QString CbStatusModel::captionFor(const QString& fullKey)
{
    const auto& table = captionTable();
    const auto it = table.constFind(fullKey);
    if (it != table.constEnd())
        return tr(it.value());
    // A key of the server's own, shown as it came: never one that turns the line around.
    const int dot = fullKey.lastIndexOf(QLatin1Char('.'));
    // Without a dot the position is -1 and the key is used whole.
    return auxkit::neutralizedDirectionControls(dot < 0 ? fullKey : fullKey.mid(dot + 1));
}

// The first rule that applies decides, and what none of them covers ends as plain text. A null
// value, such as the serial number setStatus() fills in, has no text and leaves the cell empty.
QString CbStatusModel::formatValue(const QString& fullKey, const QVariant& value)
{
    // Amounts come in kopecks.
    if (fullKey == QLatin1String("cash") || fullKey == QLatin1String("introductionsSum")
        || fullKey == QLatin1String("payoutsSum"))
        return auxkit::FixNumber(100, value.toLongLong()).toString();

    // fsStatus.debugMode reads as yes or no whatever type it comes in; a number other than 0 is
    // yes.
    if (value.userType() == QMetaType::Bool || fullKey == QLatin1String("fsStatus.debugMode"))
        return value.toBool() ? tr("Да") : tr("Нет");

    if (fullKey == QLatin1String("fsStatus.phase")) {
        // Only the low eight bits are compared: 259 is 0x103, which leaves 3 and reads as the
        // second stage. A value with no case here, such as 5, goes on to the last return and is
        // shown unmasked.
        switch (value.toUInt() & 0xFFu) {
        case 1:
            return tr("Этап 1");
        case 3:
            return tr("Этап 2");
        case 7:
            return tr("Этап 3");
        case 15:
            return tr("Этап 4");
        default:
            break; // an unknown phase is shown as the number it is
        }
    }

    // A value of 5 has bits 0 and 2 set and lists the first and third names. With no named bit
    // set, which includes 0 and 0x40, the text says that any system applies.
    if (fullKey == QLatin1String("taxes")) {
        const QStringList names = namesOfSetBits(value.toUInt() & 0xFFu, taxSystemNames);
        return names.isEmpty() ? tr("Любые") : names.join(QStringLiteral(", "));
    }

    // Works as for the taxes, but an empty list here means that no agent kind is in use.
    if (fullKey == QLatin1String("agentFlags")) {
        const QStringList names = namesOfSetBits(value.toUInt() & 0xFFu, agentKindNames);
        return names.isEmpty() ? tr("Не используется") : names.join(QStringLiteral(", "));
    }

    // The server's text (cashier, address, versions): never one that turns the line around.
    return auxkit::neutralizedDirectionControls(value.toString());
}

// Appends the row for |key| and, for a map, the rows below it, depth first. |parent| is the
// position in |rows| of the row above, and |path| is the dotted path that leads to the key, empty
// at the top level.
void CbStatusModel::addRows(
    QVector<Row>* rows, int parent, const QString& path, const QString& key, const QVariant& value, int depth)
{
    const QString fullKey = path.isEmpty() ? key : path + QLatin1Char('.') + key;
    // Remembered as a position, not a reference, because the recursive calls append to the same
    // vector and may move its storage.
    const int at = rows->size();
    Row row;
    row.caption = captionFor(fullKey);
    // Case is folded once here, so that a change of filter only has to search the rows.
    row.foldedCaption = row.caption.toCaseFolded();
    row.parent = parent;
    row.depth = depth;
    if (value.userType() == QMetaType::QVariantMap) {
        // The row goes in before its children: choose() depends on a parent's position being lower
        // than that of anything below it.
        rows->append(row);
        const QVariantMap map = value.toMap();
        // QVariantMap iterates in key order, so siblings are sorted by key, not by caption or by
        // their order in the reply.
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            addRows(rows, at, fullKey, it.key(), it.value(), depth + 1);
    } else {
        row.value = formatValue(fullKey, value);
        row.foldedValue = row.value.toCaseFolded();
        // Appended only once the value is filled in, since the vector takes a copy of the row.
        rows->append(row);
    }
    (*rows)[at].end = rows->size();
}

// The new tree is built aside in a local vector, and the views keep the old one until the swap.
void CbStatusModel::setStatus(const QVariantMap& status)
{
    // Starts with the root at position 0, so the heading appended below lands at 1, the parent
    // number handed to addRows().
    QVector<Row> rows(1);
    QVariantMap cashBox = status.value(QStringLiteral("cashboxStatus")).toMap();
    for (const QString& key : droppedKeys())
        cashBox.remove(key);

    // The user still sees the serial-number row, empty, where the server sent none, rather than
    // no row at all.
    if (!cashBox.contains(QStringLiteral("serial")))
        cashBox.insert(QStringLiteral("serial"), QVariant());
    // The heading takes the serial number from the parsed reply, not from the row inserted above,
    // and it too is stripped of direction controls.
    const QString serial = auxkit::neutralizedDirectionControls(CashboxStatus::fromReply(status).serial);

    Row top;
    top.caption = tr("Статус кассы № ") + serial;
    top.foldedCaption = top.caption.toCaseFolded();
    top.parent = 0;
    rows.append(top);
    for (auto it = cashBox.constBegin(); it != cashBox.constEnd(); ++it)
        addRows(&rows, 1, QString(), it.key(), it.value(), 1);
    // An end is the position just past the last row below, so the heading and the root both reach
    // the end of the array.
    rows[1].end = rows.size();
    rows[0].end = rows.size();

    // The swap and choose() both belong inside the reset: indexes held by views carry positions in
    // the old rows_, and the visible lists must match the new one before a view asks again.
    beginResetModel();
    rows_.swap(rows);
    choose();
    endResetModel();
    // The old tree goes after the views have let go of it.
}

void CbStatusModel::setFilter(const QString& text)
{
    // A reset makes views drop their selection and expanded branches, so an unchanged filter must
    // not cause one.
    if (text == filter_)
        return;
    beginResetModel();
    // Kept as typed; choose() folds its case. The rows stay the same, only the choice among them
    // is made anew.
    filter_ = text;
    choose();
    endResetModel();
}

// Rebuilds shown_, shownRow_ and leftOut_ from rows_ and filter_. It has to run after a change to
// either, and between beginResetModel() and endResetModel() once views may be attached.
void CbStatusModel::choose()
{
    const int n = rows_.size();
    // Which rows stay: those that match and those above them. Children come after their parent,
    // so one backward pass carries a match up to every row above it.
    QVector<char> kept(n, filter_.isEmpty() ? 1 : 0);
    if (!filter_.isEmpty()) {
        const QString needle = filter_.toCaseFolded();
        // The root is left out because it has no text to match. A match travels upwards only: a
        // matching parent does not bring along children that do not match.
        for (int i = n - 1; i >= 1; --i) {
            const Row& row = rows_.at(i);
            // A row already kept for the sake of a child needs no search of its own.
            if (!kept.at(i) && (row.foldedCaption.contains(needle) || row.foldedValue.contains(needle)))
                kept[i] = 1;
            if (kept.at(i))
                kept[row.parent] = 1;
        }
    }
    // shown_ lists the visible children of each row by position in rows_; shownRow_ is the
    // reverse, a row's place among its visible siblings, or -1 while it is not shown.
    shown_ = QVector<QVector<int>>(n);
    shownRow_ = QVector<int>(n, -1);
    leftOut_ = 0;
    int shownCount = 0;
    // Depth first, as the tree reads: a row is shown after its parent, and once the cap is
    // reached the rest are counted, not shown.
    for (int i = 1; i < n; ++i) {
        if (!kept.at(i))
            continue;
        const int parent = rows_.at(i).parent;
        // The root's own shownRow_ stays -1, hence the test for a parent above 0. With a cap of 3
        // and five rows kept, the first three are shown and leftOut_ ends at 2; rows the filter
        // rejected are not counted.
        if (shownCount >= MaxShownRows || (parent > 0 && shownRow_.at(parent) < 0)) {
            ++leftOut_;
            continue;
        }
        // The size before the append is the place the row is about to take.
        shownRow_[i] = shown_.at(parent).size();
        shown_[parent].append(i);
        ++shownCount;
    }
}

// An invalid index stands for the root, which is why position 0 is never given to a visible row.
int CbStatusModel::nodeOf(const QModelIndex& index) const
{
    return index.isValid() ? int(index.internalId()) : 0;
}

// The model is compared first, because the internal id of another model's index, a proxy's for
// instance, means something else.
bool CbStatusModel::isLeftOutRow(const QModelIndex& index) const
{
    return index.isValid() && index.model() == this && nodeOf(index) == leftOutNode();
}

QModelIndex CbStatusModel::index(int row, int column, const QModelIndex& parent) const
{
    // Only column 0 has children, the usual rule for Qt tree models, and rowCount() follows it
    // too.
    if (column < 0 || column >= 2 || row < 0 || parent.column() > 0)
        return {};
    const int node = nodeOf(parent);
    // The notice about rows left out has no entry in rows_ or shown_, so it must be turned away
    // before shown_ is read.
    if (node >= rows_.size())
        return {};
    const QVector<int>& below = shown_.at(node);
    if (row < below.size())
        return createIndex(row, column, quintptr(below.at(row)));
    // The notice comes after the last visible top-level row: with the heading alone at row 0, it
    // is row 1.
    if (node == 0 && leftOut_ > 0 && row == below.size())
        return createIndex(row, column, quintptr(leftOutNode()));
    return {};
}

QModelIndex CbStatusModel::parent(const QModelIndex& child) const
{
    const int node = nodeOf(child);
    // The root and the notice have no parent to report.
    if (node <= 0 || node >= rows_.size())
        return {};
    const int parent = rows_.at(node).parent;
    // Position 0 is the invisible root, which Qt expects as an invalid index.
    if (parent <= 0)
        return {};
    // The row number must be the place among visible siblings that index() would use, not the
    // position in rows_, or views would see two different indexes for one parent. The column is 0
    // because children hang from that column.
    return createIndex(shownRow_.at(parent), 0, quintptr(parent));
}

int CbStatusModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    const int node = nodeOf(parent);
    if (node >= rows_.size())
        return 0;
    // The extra row at the top level is the notice, counted under the same condition that index()
    // uses to create it.
    return shown_.at(node).size() + (node == 0 && leftOut_ > 0 ? 1 : 0);
}

int CbStatusModel::columnCount(const QModelIndex&) const
{
    return 2;
}

QVariant CbStatusModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    const int node = nodeOf(index);
    // Must come before rows_ is read, as the notice is not one of its rows. Its text sits in the
    // first column and the second stays empty.
    if (node == leftOutNode())
        return index.column() == 0
            ? tr("Не показано строк: %1. Уточните фильтр, чтобы увидеть их.").arg(leftOut_)
            : QVariant(QString());
    const Row& row = rows_.at(node);
    return index.column() == 0 ? row.caption : row.value;
}

Qt::ItemFlags CbStatusModel::flags(const QModelIndex& index) const
{
    // The page shows, it does not edit: a changed value would go nowhere and mislead whoever
    // reads it next.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QVariant CbStatusModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers, other roles and columns past the second are left to the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 1)
        return QAbstractItemModel::headerData(section, orientation, role);
    return section == 0 ? tr("Параметр") : tr("Значение");
}

// Gives the whole status as text, including rows hidden by the filter or the cap. The root at
// position 0 is skipped.
QString CbStatusModel::text() const
{
    QString result;
    for (int i = 1; i < rows_.size(); ++i) {
        const Row& row = rows_.at(i);
        // Two spaces of indent per level: a row at depth 2 starts after four.
        result += QString(row.depth * 2, QLatin1Char(' ')) + row.caption;
        // Rows without a value, such as those that only group others, get no trailing tab.
        if (!row.value.isEmpty())
            result += QLatin1Char('\t') + row.value;
        result += QLatin1Char('\n');
    }
    return result;
}
