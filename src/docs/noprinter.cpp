/*
 * On Windows, an empty printer list leads to a modal box instead of printing; elsewhere the
 * function is a plain false.
 */
#include "noprinter.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPrinterInfo>
#include <QPushButton>

namespace NoPrinter {

bool offerPdfInstead(QWidget* parent, const std::function<void()>& savePdf)
{
#ifdef Q_OS_WIN
    if (!QPrinterInfo::availablePrinterNames().isEmpty())
        return false;
    // Translations must be filed under this context, or the Russian source text is shown.
    const auto tr = [](const char* text) { return QCoreApplication::translate("DocViewWidget", text); };
    QMessageBox box(QMessageBox::Information, tr("Печать документа"),
        tr("В системе не установлен ни один принтер. Документ можно сохранить в файл PDF и "
           "напечатать его позже на другом компьютере."),
        QMessageBox::Cancel, parent);
    box.setObjectName(QStringLiteral("mbNoPrinter"));
    QPushButton* pdf = box.addButton(tr("PDF…"), QMessageBox::AcceptRole);
    box.setDefaultButton(pdf);
    box.exec();
    // Cancel or closing the box saves nothing, yet true is still returned: the print is off either
    // way.
    if (box.clickedButton() == pdf)
        savePdf();
    return true;
#else
    Q_UNUSED(parent)
    Q_UNUSED(savePdf)
    return false;
#endif
}

} // namespace NoPrinter
