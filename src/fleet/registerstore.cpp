#include "registerstore.h"

#include "fleetsettings.h"
#include "pvconfig.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

namespace {

const QString RegistersKey = QStringLiteral("registers");

std::unique_ptr<PvConfig> open(const QString& fileName)
{
    if (fileName.isEmpty())
        return std::make_unique<PvConfig>();
    return std::make_unique<PvConfig>(PvConfig::Location { fileName, QString() });
}

} // namespace

RegisterStore::RegisterStore(const QString& fileName)
    : fileName_(fileName)
{
}

QList<RegisterRecord> RegisterStore::list() const
{
    const QByteArray text
        = open(fileName_)->value(FleetSettings::Group, RegistersKey, QString()).toString().toUtf8();
    QList<RegisterRecord> records;
    for (const QJsonValue& v : QJsonDocument::fromJson(text).array()) {
        const RegisterRecord r = RegisterRecord::fromJson(v.toObject());
        if (r.isValid())
            records.append(r);
    }
    return records;
}

RegisterRecord RegisterStore::find(const QString& key) const
{
    for (const RegisterRecord& r : list()) {
        if (r.key() == key)
            return r;
    }
    return {};
}

bool RegisterStore::remember(const RegisterRecord& record)
{
    if (!record.isValid())
        return false;
    change([&](QList<RegisterRecord>& records) {
        for (RegisterRecord& r : records) {
            if (r.key() == record.key()) {
                RegisterRecord updated = record;
                updated.name = r.name;
                if (updated.zone.isEmpty())
                    updated.zone = r.zone;
                if (updated == r)
                    return false;
                r = updated;
                return true;
            }
        }
        RegisterRecord added = record;
        added.name.clear();
        records.append(added);
        return true;
    });
    return true;
}

bool RegisterStore::rename(const QString& key, const QString& name)
{
    return change([&](QList<RegisterRecord>& records) {
        for (RegisterRecord& r : records) {
            if (r.key() == key) {
                r.name = name.trimmed();
                return true;
            }
        }
        return false;
    });
}

bool RegisterStore::remove(const QString& key)
{
    return change([&](QList<RegisterRecord>& records) {
        for (int i = 0; i < records.size(); ++i) {
            if (records.at(i).key() == key) {
                records.removeAt(i);
                return true;
            }
        }
        return false;
    });
}

bool RegisterStore::change(const std::function<bool(QList<RegisterRecord>&)>& edit)
{
    // Every copy of the program writes the whole list back: the list is read, changed and
    // written under the settings' lists lock, or one copy's write drops what another just added.
    bool changed = false;
    open(fileName_)->withListsLocked([&](bool) {
        QList<RegisterRecord> records = list();
        changed = edit(records);
        if (changed)
            save(records);
    });
    return changed;
}

void RegisterStore::save(const QList<RegisterRecord>& records)
{
    QJsonArray array;
    for (const RegisterRecord& r : records)
        array.append(r.toJson());
    open(fileName_)->setValue(FleetSettings::Group, RegistersKey,
        QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}
