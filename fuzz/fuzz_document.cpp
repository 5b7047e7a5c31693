// A fiscal document decoded from JSON, shown on the document page (DocVisualizer::parse into the
// text browser) and, where the page offers it, turned into a return receipt.
#include "docviewwidget.h"
#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QVariantMap>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::ensureApplication();
    static DocViewWidget page;
    const QVariantMap doc = fuzzsupport::jsonValue(data, size).toMap();

    int returns = 0;
    QVariantMap request;
    const QMetaObject::Connection c
        = QObject::connect(&page, &DocViewWidget::makeReturn, [&](const QVariantMap& r) {
              ++returns;
              request = r;
          });
    page.showDoc(doc);
    page.prepareReturn();
    QObject::disconnect(c);
    // The page lets its previous document go with deleteLater, which the program's event loop
    // carries out; without one, every document shown would stay.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // One return request per press, always with the document body the server expects.
    if (returns != 1)
        abort();
    const QVariantMap document = request.value(QStringLiteral("document")).toMap();
    if (!document.value(QStringLiteral("data")).toMap().contains(QStringLiteral("fiscprops")))
        abort();
    return 0;
}
