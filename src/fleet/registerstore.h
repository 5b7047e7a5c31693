#pragma once

#include "registerrecord.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVector>

// The registers the program knows, in a file of their own beside the settings file
// ("<settings>-registers.jsonl"): one line per change, appended, so that adding one register
// writes one line however many are known, and a list of hundreds goes in one write. The file is
// written again whole only when old lines outweigh the live ones. Another copy of the program (or
// the monitor) reading the same file sees each change: every call reads what was appended since
// the last one, and the whole file again when it was rewritten meanwhile.
//
// A list kept the older way, as one JSON text under [FLEET] registers in the settings file, is
// read once into the new file and the key then cleared there. Made with no file name it uses the
// program's settings file (PvConfig's default).
class RegisterStore {
public:
    explicit RegisterStore(const QString& settingsFile = QString());
    ~RegisterStore();

    // The list's own file.
    QString fileName() const;

    QList<RegisterRecord> list() const;
    RegisterRecord find(const QString& key) const;
    int count() const;
    // Adds the register, or brings the one of the same key up to date (server, scheme, cashier);
    // its name stays. False when the record is not valid or the file cannot be written.
    bool remember(const RegisterRecord& record);
    // Many registers in one write, each as remember() takes it; with |takeNames| a name given
    // replaces the one known (an empty one keeps it). False when one is not valid (then nothing
    // is written) or the file cannot be written.
    bool rememberAll(const QList<RegisterRecord>& records, bool takeNames = false);
    // False when no register has that key.
    bool rename(const QString& key, const QString& name);
    bool remove(const QString& key);

private:
    struct Entry {
        RegisterRecord record;
        bool live = false;
    };
    // Reads what the file gained since the last call (all of it when it is new to this object).
    void sync() const;
    void apply(const QByteArray& line) const;
    // As last read, without reading the file.
    RegisterRecord knownOf(const QString& key) const;
    void reset() const;
    // Appends the lines, then reads them back in as any other change.
    bool append(const QList<QByteArray>& lines);
    bool appendLocked(const QList<QByteArray>& lines);
    // The whole list written anew when the old lines are most of the file.
    void compactIfWorth();
    bool writeWhole(const QList<RegisterRecord>& records);
    // The older list under [FLEET] registers, once, into a new file.
    void migrate() const;

    QString settingsFile_;
    QString fileName_;
    mutable QVector<Entry> entries_;
    mutable QHash<QString, int> byKey_;
    mutable int live_ = 0;
    mutable int lines_ = 0;
    mutable qint64 offset_ = 0;
    mutable QByteArray header_;
};
