#include "auxkitcore.h"
#include "buildstamp.h"
#include "mainwidget.h"
#include "pvconfig.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("parvelin"));
        QApplication::setOrganizationName(QStringLiteral("Orvak"));
        QApplication::setOrganizationDomain(QStringLiteral("orvak.example"));
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/parvelin-48.png")));

        const auxkit::AppVersion version(
            QStringLiteral("0.0.1"), buildStamp(QLatin1String(__DATE__), QLatin1String(__TIME__)));
        auxkit::AppVersionManager::addVersion(QStringLiteral("parvelin"), version);

        auxkit::InitConfig::setAppWorkDir(QStringLiteral("PARVKIT"));
        {
            PvConfig settings;
            LoggerManager::setKeepLogHandlers(settings.keepLogsHandlers());
            LoggerManager::setDebugOuts(LoggerManager::QtDebugOuts(3));
            LoggerManager::initLog(settings.loggerPath(), settings.keepLogs(), true, QtDebugMsg);
            {
                MainWidget window;
                window.show();
                result = QApplication::exec();
                LoggerManager::releaseLog();
            }
        }
    }
    return result;
}
