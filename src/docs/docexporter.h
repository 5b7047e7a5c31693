#pragma once

#include <QCoreApplication>
#include <QString>

class QPagedPaintDevice;
class QPaintDevice;
class QTextDocument;

// The shown page put on paper or into text: printed, saved as PDF on an A4 sheet or an 80 mm
// receipt roll, or written out one printed row a line. It asks nothing of the user; the page
// runs the dialogs.
class DocExporter final {
    Q_DECLARE_TR_FUNCTIONS(DocExporter)
public:
    // An A4 sheet, or an 80 mm receipt roll on which the page is one strip as long as the
    // receipt.
    enum class Paper { A4, Roll80 };

    // |page| is the whole page as shown, |screen| what it is laid out on (the browser's
    // viewport): the print keeps the page's look at the paper's type size.
    DocExporter(const QTextDocument* page, QPaintDevice* screen);

    // Draws the page on |device| (a printer, a PDF writer) on |paper|. False when the device
    // refuses the page size or a page.
    bool render(QPagedPaintDevice* device, Paper paper) const;
    // The page, QR code included, as a PDF file titled |title|. False when the file cannot be
    // written; an existing file of that name is then left as it was.
    bool saveAsPdf(const QString& path, Paper paper, const QString& title) const;
    // One printed row a line, its cells in order, a blank apart; a rule as a line of dashes.
    QString text() const;

    // "ФД-<number>.pdf", or "ФД.pdf" without a number, in the folder the last file was saved to
    // in this session, else in the user's documents folder (auxkit::SaveFolder).
    static QString proposedPdfPath(const QString& docNumber);

private:
    const QTextDocument* page;
    QPaintDevice* screen;
};
