#pragma once

#include "registerlist.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// "Добавить кассы": a list of registers pasted or read from a file into one plain text field
// ("teRegistersImport"), one register a line as RegisterList reads it. "Добавить"
// ("pbRegistersImportOk") checks every line; while one is wrong, each wrong line is named under the
// field and nothing is added, so that a list goes in whole or not at all. Accepted, registers()
// holds the list.
class RegistersImportDialog final : public QDialog {
    Q_OBJECT
public:
    explicit RegistersImportDialog(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    // The registers of the text, once accepted.
    QList<RegisterRecord> registers() const { return registers_; }

public slots:
    void accept() override;

private:
    void readFile();

    QPlainTextEdit* edit_;
    QLabel* problems_;
    QPushButton* ok_;
    QPushButton* file_;
    QList<RegisterRecord> registers_;
};
