#include "commandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace CommandLine {

namespace {

// Qt's own options, which the GUI application takes out of the arguments when it starts (the
// platform's, the window system's, the widgets'). Known here, hidden from the help, so that a
// command line can be judged before there is a GUI application, or a screen for one.
struct QtOption {
    const char* name;
    bool takesValue;
};
const QtOption QtOptions[] = {
    { "platform", true },
    { "platformpluginpath", true },
    { "platformtheme", true },
    { "plugin", true },
    { "qwindowgeometry", true },
    { "qwindowicon", true },
    { "qwindowtitle", true },
    { "session", true },
    { "style", true },
    { "stylesheet", true },
    { "qmljsdebugger", true },
    { "display", true },
    { "geometry", true },
    { "title", true },
    { "icon", true },
    { "name", true },
    { "visual", true },
    { "reverse", false },
    { "widgetcount", false },
    { "testability", false },
    { "nograb", false },
    { "dograb", false },
};

struct Options {
    QCommandLineOption help;
    QCommandLineOption version;
};

Options addOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QCoreApplication::translate("main", "Утилиты для фискального сервера"));
    // As Qt reads its own: "-platform offscreen" is one option with its value, not six letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    Options options { parser.addHelpOption(), parser.addVersionOption() };
    for (const QtOption& qt : QtOptions) {
        QCommandLineOption option(QString::fromLatin1(qt.name));
        if (qt.takesValue)
            option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    return options;
}

} // namespace

int handle(const QStringList& arguments)
{
    QCommandLineParser parser;
    const Options options = addOptions(parser);
    const bool understood = parser.parse(arguments);
    if (!understood || !parser.positionalArguments().isEmpty()) {
        const QString error = understood ? QCoreApplication::translate("main", "Лишний аргумент: %1")
                                               .arg(parser.positionalArguments().first())
                                         : parser.errorText();
        std::fprintf(stderr, "%s\n\n%s", qPrintable(error), qPrintable(parser.helpText()));
        return UsageError;
    }
    // Qt's own options are for Qt's documentation; here the program's are all there is to tell.
    if (parser.isSet(options.help) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(options.version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
            qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    return ContinueToWindow;
}

bool isAnsweredWithoutScreen(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    const Options options = addOptions(parser);
    return !parser.parse(arguments) || !parser.positionalArguments().isEmpty() || parser.isSet(options.help)
        || parser.isSet(QStringLiteral("help-all")) || parser.isSet(options.version);
}

} // namespace CommandLine
