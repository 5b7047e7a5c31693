#pragma once

// The document handed to the page until it is on it: a long one is rendered on a thread of the
// pool and comes from the event loop (DocViewWidget::docShown), a short one at once.

#include <QCoreApplication>
#include <QObject>
#include <QVariantMap>

#include "docviewwidget.h"

inline void showAndWait(DocViewWidget& page, const QVariantMap& doc)
{
    bool shown = false;
    const auto connection = QObject::connect(&page, &DocViewWidget::docShown, [&] { shown = true; });
    page.showDoc(doc);
    while (!shown)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(connection);
}
