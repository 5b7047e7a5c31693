#include "registerstore.h"

#include "auxkitcore.h"
#include "fleetsettings.h"
#include "pvconfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QUuid>

#include <memory>

namespace {

// The older place of the list, read once into the file of its own.
const QString RegistersKey = QStringLiteral("registers");
const QString FileSuffix = QStringLiteral("-registers.jsonl");
// The first line names the file's version and this writing of it: a file written anew by another
// copy of the program is told apart from one that only grew.
const QString HeaderKey = QStringLiteral("parvelinRegisters");
const QString WritingKey = QStringLiteral("writing");
const QString PutKey = QStringLiteral("put");
const QString RemoveKey = QStringLiteral("remove");

std::unique_ptr<PvConfig> open(const QString& fileName)
{
    if (fileName.isEmpty())
        return std::make_unique<PvConfig>();
    return std::make_unique<PvConfig>(PvConfig::Location { fileName, QString() });
}

QByteArray lineOf(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray putLine(const RegisterRecord& r)
{
    return lineOf(QJsonObject { { PutKey, r.toJson() } });
}

QByteArray headerLine()
{
    return lineOf(
        QJsonObject { { HeaderKey, 1 }, { WritingKey, QUuid::createUuid().toString(QUuid::WithoutBraces) } });
}

} // namespace

RegisterStore::RegisterStore(const QString& settingsFile)
    : settingsFile_(settingsFile.isEmpty() ? PvConfig::defaultFileName() : settingsFile)
{
    const QFileInfo info(settingsFile_);
    fileName_ = info.dir().filePath(info.completeBaseName() + FileSuffix);
}

RegisterStore::~RegisterStore() = default;

QString RegisterStore::fileName() const
{
    return fileName_;
}

void RegisterStore::reset() const
{
    entries_.clear();
    byKey_.clear();
    live_ = 0;
    lines_ = 0;
    offset_ = 0;
    header_.clear();
}

void RegisterStore::migrate() const
{
    if (QFileInfo::exists(fileName_))
        return;
    const std::unique_ptr<PvConfig> config = open(settingsFile_);
    const QString old = config->value(FleetSettings::Group, RegistersKey, QString()).toString();
    QList<RegisterRecord> records;
    for (const QJsonValue& v : QJsonDocument::fromJson(old.toUtf8()).array()) {
        const RegisterRecord r = RegisterRecord::fromJson(v.toObject());
        if (r.isValid())
            records.append(r);
    }
    if (records.isEmpty())
        return;
    // Written before the key goes: a failure here leaves the older list where it was. Once, by
    // one copy of the program: another may be moving it at the same moment.
    config->withListsLocked([&](bool) {
        if (!QFileInfo::exists(fileName_) && const_cast<RegisterStore*>(this)->writeWhole(records))
            config->setValue(FleetSettings::Group, RegistersKey, QString());
    });
}

void RegisterStore::sync() const
{
    migrate();
    QFile f(fileName_);
    if (!f.open(QIODevice::ReadOnly)) {
        reset();
        return;
    }
    const QByteArray header = f.readLine();
    if (header != header_ || f.size() < offset_) {
        reset();
        header_ = header;
        offset_ = header.size();
    }
    if (f.size() == offset_)
        return;
    f.seek(offset_);
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        // A line another writer has not finished yet is read at the next call.
        if (!line.endsWith('\n'))
            break;
        offset_ += line.size();
        apply(line);
    }
}

void RegisterStore::apply(const QByteArray& line) const
{
    ++lines_;
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    if (o.contains(PutKey)) {
        const RegisterRecord r = RegisterRecord::fromJson(o.value(PutKey).toObject());
        if (!r.isValid())
            return;
        const QString key = r.key();
        const auto it = byKey_.constFind(key);
        if (it != byKey_.constEnd()) {
            Entry& e = entries_[it.value()];
            if (!e.live)
                ++live_;
            e.record = r;
            e.live = true;
            return;
        }
        byKey_.insert(key, entries_.size());
        entries_.append(Entry { r, true });
        ++live_;
    } else if (o.contains(RemoveKey)) {
        const auto it = byKey_.constFind(o.value(RemoveKey).toString());
        if (it == byKey_.constEnd() || !entries_.at(it.value()).live)
            return;
        entries_[it.value()].live = false;
        --live_;
    }
}

QList<RegisterRecord> RegisterStore::list() const
{
    sync();
    QList<RegisterRecord> records;
    records.reserve(live_);
    for (const Entry& e : qAsConst(entries_)) {
        if (e.live)
            records.append(e.record);
    }
    return records;
}

int RegisterStore::count() const
{
    sync();
    return live_;
}

RegisterRecord RegisterStore::find(const QString& key) const
{
    sync();
    return knownOf(key);
}

RegisterRecord RegisterStore::knownOf(const QString& key) const
{
    const auto it = byKey_.constFind(key);
    if (it == byKey_.constEnd() || !entries_.at(it.value()).live)
        return {};
    return entries_.at(it.value()).record;
}

bool RegisterStore::remember(const RegisterRecord& record)
{
    return rememberAll({ record });
}

bool RegisterStore::rememberAll(const QList<RegisterRecord>& records, bool takeNames)
{
    for (const RegisterRecord& r : records) {
        if (!r.isValid())
            return false;
    }
    sync();
    QList<QByteArray> lines;
    QHash<QString, RegisterRecord> batch; // a register twice in one list: the later one counts
    for (const RegisterRecord& r : records) {
        RegisterRecord updated = r;
        const QString key = r.key();
        const RegisterRecord known = batch.contains(key) ? batch.value(key) : knownOf(key);
        const bool isKnown = known.isValid();
        if (!takeNames || updated.name.trimmed().isEmpty())
            updated.name = isKnown ? known.name : QString();
        updated.name = updated.name.trimmed();
        // The zone the user set for it stays where the new record names none.
        if (updated.zone.isEmpty() && isKnown)
            updated.zone = known.zone;
        if (isKnown && updated == known)
            continue;
        batch.insert(key, updated);
        lines << putLine(updated);
    }
    if (lines.isEmpty())
        return true;
    return append(lines);
}

bool RegisterStore::rename(const QString& key, const QString& name)
{
    RegisterRecord r = find(key);
    if (!r.isValid())
        return false;
    r.name = name.trimmed();
    return append({ putLine(r) });
}

bool RegisterStore::remove(const QString& key)
{
    if (!find(key).isValid())
        return false;
    return append({ lineOf(QJsonObject { { RemoveKey, key } }) });
}

bool RegisterStore::append(const QList<QByteArray>& lines)
{
    // Under the settings' lists lock, as every change of a list another copy of the program may
    // be changing too: an append never lands in a file another copy is just writing anew.
    bool ok = false;
    PvConfig::withListsLocked(settingsFile_, [&](bool) { ok = appendLocked(lines); });
    sync();
    if (ok)
        compactIfWorth();
    return ok;
}

bool RegisterStore::appendLocked(const QList<QByteArray>& lines)
{
    QFile f(fileName_);
    const bool fresh = !f.exists();
    // Made readable by this user only before its first line: the cashiers are in it.
    if (fresh
        && (!QDir().mkpath(QFileInfo(fileName_).absolutePath())
            || !auxkit::PrivateFiles::prepareRewrite(fileName_)))
        return false;
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    QByteArray text;
    if (fresh)
        text = headerLine();
    for (const QByteArray& line : lines)
        text += line;
    // One write: a reader sees whole lines, or waits for the rest.
    const bool ok = f.write(text) == text.size() && f.flush();
    f.close();
    return ok;
}

void RegisterStore::compactIfWorth()
{
    if (lines_ <= 2 * live_ + 256)
        return;
    PvConfig::withListsLocked(settingsFile_, [this](bool) {
        // As the file is now, with what other copies appended up to the lock.
        sync();
        writeWhole(list());
    });
    sync();
}

bool RegisterStore::writeWhole(const QList<RegisterRecord>& records)
{
    if (!QDir().mkpath(QFileInfo(fileName_).absolutePath())
        || !auxkit::PrivateFiles::prepareRewrite(fileName_))
        return false;
    QSaveFile f(fileName_);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray text = headerLine();
    for (const RegisterRecord& r : records)
        text += putLine(r);
    f.write(text);
    return f.commit();
}
