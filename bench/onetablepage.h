#pragma once

// The document page as it was before long pages came in pieces: the whole page imported into a
// fresh document at once, swapped into the browser with the scroll bar shown, laid out whole
// before the first paint. Kept for the benchmarks' figures before and after.

#include <QAbstractTextDocumentLayout>
#include <QString>
#include <QTextBrowser>
#include <QTextDocument>

inline void showAsOneTable(QTextBrowser* browser, const QString& html)
{
    QTextDocument* previous = browser->document();
    auto* doc = new QTextDocument(browser);
    doc->setDefaultFont(previous->defaultFont());
    doc->setDefaultStyleSheet(previous->defaultStyleSheet());
    doc->setDocumentMargin(previous->documentMargin());
    doc->setUndoRedoEnabled(false);
    doc->setPageSize(QSizeF(0, 0));
    doc->documentLayout()->setPaintDevice(browser->viewport());
    doc->setHtml(html);
    const bool ours = previous->parent() == browser;
    const Qt::ScrollBarPolicy policy = browser->verticalScrollBarPolicy();
    browser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    browser->setDocument(doc);
    browser->setVerticalScrollBarPolicy(policy);
    if (ours)
        previous->deleteLater();
}
