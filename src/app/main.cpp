#include "auxkitcore.h"
#include "buildstamp.h"
#include "commandline.h"
#include "coredumps.h"
#include "mainwidget.h"
#include "pvconfig.h"
#include "qrcodeimage.h"
#include "qttranslation.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>

namespace {

const QString Version = QStringLiteral("0.0.1");

} // namespace

int main(int argc, char* argv[])
{
    // Before anything else: no password may ever be in a memory that can end up in a core file.
    if (!CoreDumps::disable())
        std::fputs("parvelin: core dumps could not be switched off\n", stderr);
    // Both must be set before the application object exists: at 125 % and 200 % the form then
    // keeps its proportions and the icons stay sharp.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // 150 % stays 1.5: Qt 5 would round it to 2 and make the window larger than the screen.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QCoreApplication::setApplicationName(QStringLiteral("parvelin"));
    QCoreApplication::setApplicationVersion(Version);
    QCoreApplication::setOrganizationName(QStringLiteral("Orvak"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("orvak.example"));

    if (CommandLine::isAnsweredWithoutScreen(argc, argv)) {
        const QCoreApplication app(argc, argv);
        const int status = CommandLine::handle(QCoreApplication::arguments());
        if (status != CommandLine::ContinueToWindow)
            return status;
    }

    int result = 0;
    {
        QApplication app(argc, argv);
        // Qt has taken its own options (-platform, -style, ...) out of the arguments by now.
        const int status = CommandLine::handle(QCoreApplication::arguments());
        if (status != CommandLine::ContinueToWindow)
            return status;
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/parvelin-48.png")));
        // Before any widget exists, so that no language change has to be replayed.
        installQtTranslation(&app);

        const auxkit::AppVersion version(
            Version, buildStamp(QLatin1String(__DATE__), QLatin1String(__TIME__)));
        auxkit::AppVersionManager::addVersion(QStringLiteral("parvelin"), version);

        auxkit::InitConfig::setAppWorkDir(QStringLiteral("PARVKIT"));
        QrCodeImage::removeStaleFolders();
        {
            PvConfig settings;
            LoggerManager::setKeepLogHandlers(settings.keepLogsHandlers());
            LoggerManager::setDebugOuts(LoggerManager::QtDebugOuts(3));
            LoggerManager::initLog(settings.loggerPath(), settings.keepLogs(), true, QtDebugMsg);
            // Where the settings are was decided before the log could take it.
            for (const auto& [type, text] : PvConfig::takeLocationNotes()) {
                if (type == QtWarningMsg)
                    qWarning().noquote() << text;
                else
                    qInfo().noquote() << text;
            }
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
