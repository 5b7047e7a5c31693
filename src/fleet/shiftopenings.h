#pragma once

#include <QDateTime>
#include <QString>

// When each register's current shift was opened (the opening report's tag 1012, as the register
// wrote it), by register key and shift number: learnt from this program's own opening report or
// found by a search, kept so that neither is asked again. Kept in a file of its own beside the
// settings file ("shifts.conf"), so that polls never write the settings; one entry per register,
// for its latest shift.
class ShiftOpenings {
public:
    // The file beside the program's settings file.
    ShiftOpenings();
    explicit ShiftOpenings(const QString& fileName);

    QString fileName() const { return fileName_; }
    // Whether that shift's opening has been learnt or searched for already.
    bool known(const QString& registerKey, int shift) const;
    // Null when unknown, or when a search found no opening report.
    QDateTime openedAt(const QString& registerKey, int shift) const;
    // |opened| null: searched and not found; not searched again for that shift.
    void keep(const QString& registerKey, int shift, const QDateTime& opened);

private:
    QString fileName_;
};
