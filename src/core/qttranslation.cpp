/*
 * Makes one translator per folder, owned by the application, and keeps the first that both loads
 * and installs; when none does, a warning is logged and the caller gets false.
 */
#include "qttranslation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>
#include <QtDebug>

bool installQtTranslation(QCoreApplication* app)
{
    const QStringList folders {
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
        QLibraryInfo::location(QLibraryInfo::TranslationsPath)
    };
    for (const QString& folder : folders) {
        auto* translator = new QTranslator(app);
        if (translator->load(QStringLiteral("qtbase_ru"), folder)
            && QCoreApplication::installTranslator(translator))
            return true;
        // Otherwise it would live as long as |app|, its parent.
        delete translator;
    }
    qWarning().noquote() << "Qt's Russian translation (qtbase_ru.qm) was not found in" << folders;
    return false;
}
