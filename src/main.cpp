#include "auxkitcore.h"
#include "buildstamp.h"
#include "mainwidget.h"
#include "pvconfig.h"
#include "qrcodeimage.h"
#include "qttranslation.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <cstdio>
#include <cstring>

namespace {

const QString Version = QStringLiteral("0.0.1");
constexpr int ContinueToWindow = -1;
// Exit status for a command line the program does not understand, as getopt-style tools use.
constexpr int UsageError = 2;

// Handles --help and --version and refuses what the program does not know. Returns the exit
// status, or ContinueToWindow when the window is to open.
int handleCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate("main", "Утилиты для фискального сервера"));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const bool understood = parser.parse(arguments);
    if (!understood || !parser.positionalArguments().isEmpty()) {
        const QString error = understood ? QCoreApplication::translate("main", "Лишний аргумент: %1")
                                               .arg(parser.positionalArguments().first())
                                         : parser.errorText();
        std::fprintf(stderr, "%s\n\n%s", qPrintable(error), qPrintable(parser.helpText()));
        return UsageError;
    }
    // Qt's own options are for Qt's documentation; here the program's are all there is to tell.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
            qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    return ContinueToWindow;
}

// Help and version need no screen: answered before the GUI application exists, they work on a
// machine without a display as well.
bool asksForHelpOrVersion(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        for (const char* option : { "-h", "--help", "-?", "--help-all", "-v", "--version" }) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    // Both must be set before the application object exists: at 125 % and 200 % the form then
    // keeps its proportions and the icons stay sharp.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QCoreApplication::setApplicationName(QStringLiteral("parvelin"));
    QCoreApplication::setApplicationVersion(Version);
    QCoreApplication::setOrganizationName(QStringLiteral("Orvak"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("orvak.example"));

    if (asksForHelpOrVersion(argc, argv)) {
        const QCoreApplication app(argc, argv);
        const int status = handleCommandLine(QCoreApplication::arguments());
        if (status != ContinueToWindow)
            return status;
    }

    int result = 0;
    {
        QApplication app(argc, argv);
        // Qt has taken its own options (-platform, -style, ...) out of the arguments by now.
        const int status = handleCommandLine(QCoreApplication::arguments());
        if (status != ContinueToWindow)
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
