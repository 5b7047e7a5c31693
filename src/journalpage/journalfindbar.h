#pragma once

#include "journalfilter.h"

#include <QWidget>

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QSpinBox;

// The journal's finders: the register (cbJournalRegister, or all), dates, total, shift and number
// in it, fiscal sign, type, and leJournalFind for a piece of an item's name or a receipt's QR text,
// with the count of what they find (lJournalCount). It knows nothing of the journal: it gives the
// filter its fields say and tells when that changes; a QR text is the page's to read.
class JournalFindBar final : public QWidget {
    Q_OBJECT
public:
    explicit JournalFindBar(QWidget* parent = nullptr);

    // The filter the fields say; a QR text in the find line narrows nothing here.
    JournalFilter filter() const;
    // The register chosen; empty for all.
    QString currentSerial() const;
    // The registers to choose from, keeping the chosen one if it is still there.
    void setRegisters(const QStringList& serials);
    // Chooses |serial| (quietly, as a user's choice would not be).
    void selectSerial(const QString& serial);
    // The find line's text, trimmed.
    QString findText() const;
    // Why a field cannot be read as the user typed it ("Сумма «12a» не читается…"); empty when
    // every field can. The page then keeps the filter it had: a field is never dropped unsaid.
    QString inputError() const;
    void setCountText(const QString& text);
    // A widget at the end of the find line's row (the page's export button).
    void addToFindRow(QWidget* widget);
    // The register's chooser ("Касса:" and cbJournalRegister), for the page to place where there
    // is room (beside the download); it stays this bar's finder.
    QWidget* registerChooser() const { return chooser; }

    // Text that is a receipt's QR code rather than a piece of an item's name.
    static bool looksLikeQr(const QString& text);
    // Roubles as typed ("930.14", "930,14", "930", "1 234,5") in kopecks; -1 for an empty or
    // unreadable text.
    static qint64 kopecksOf(QString text);

signals:
    // A field changed what the filter says (or may have).
    void filterChanged();
    // The find line's text changed; |text| trimmed.
    void findEdited(const QString& text);
    // Enter in the find line.
    void findEntered(const QString& text);

private:
    QComboBox* cbJournalRegister = nullptr;
    QCheckBox* cbJournalDates = nullptr;
    QDateEdit* deJournalFrom = nullptr;
    QDateEdit* deJournalTo = nullptr;
    QLineEdit* leJournalTotalFrom = nullptr;
    QLineEdit* leJournalTotalTo = nullptr;
    QSpinBox* sbJournalShift = nullptr;
    QSpinBox* sbJournalInShift = nullptr;
    QLineEdit* leJournalSign = nullptr;
    QComboBox* cbJournalType = nullptr;
    QLineEdit* leJournalFind = nullptr;
    QLabel* lJournalCount = nullptr;
    QBoxLayout* findRow = nullptr;
    QWidget* chooser = nullptr;
};
