#include "listfile.h"
#include "mp3s.h"
#include "terminationsignals.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// Qt reads these itself, when the application object is made: they are
// declared here only so that they and their values pass the parser.
constexpr const char *QtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "display", "geometry", "name", "title", "visual", "style", "stylesheet",
    "qmljsdebugger", "dialogs", "fontengine",
};
constexpr const char *QtFlags[] = {"reverse", "widgetcount", "sync", "nograb", "dograb", "testability"};

// The exit status where no display could be opened for the window.
constexpr int NoDisplay = 3;

void tellNoDisplay(const char *why)
{
    std::fprintf(stderr, "songrove: There is no display to open the window on: %s.\n", why);
}

QtMessageHandler qtMessageHandler = nullptr;

// Handles Qt's messages while the application object is made. A fatal one then
// says that no platform could be opened (a display named but out of reach, say),
// after which Qt would dump core: the program ends plainly instead.
void endWithoutDisplay(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        qtMessageHandler(type, context, message);
        return;
    }
    tellNoDisplay("Qt could not open the one named (see above)");
    std::_Exit(NoDisplay);
}

// Answers --help and --version and rejects what the program does not take, all
// before the application object is made, so that they need no display; so does
// a start with no display named. Returns the exit status when the program is to
// end without a window.
std::optional<int> handleCommandLine(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    QCommandLineParser parser;
    // Qt's options are single words after one dash (-platform); so are -h and -v.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, {});
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, {});
    parser.addOptions({help, version});
    for (const char *name : QtOptionsWithValue)
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), {}, QStringLiteral("value")));
    for (const char *name : QtFlags)
        parser.addOption(QCommandLineOption(QString::fromLatin1(name)));

    QString problem;
    if (!parser.parse(arguments))
        problem = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        problem = QStringLiteral("Unexpected argument '%1': Songrove takes no file names, its list is always %2 "
                                 "in the current directory.")
                      .arg(parser.positionalArguments().constFirst(), QLatin1String(ListFile::FileName));
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "songrove: %s\nTry 'songrove --help' for more information.\n", qPrintable(problem));
        return 2;
    }
    if (parser.isSet(help)) {
        std::printf("Usage: songrove [options]\n"
                    "Keeps a sorted list of MP3 titles in a window.\n"
                    "The list is %s in the current directory: %s\n"
                    "\n"
                    "Options:\n"
                    "  -h, --help     Show this help and exit.\n"
                    "  -v, --version  Show the version and exit.\n"
                    "\n"
                    "Qt's own options, such as -platform, -style and -display, are taken as well.\n",
                    ListFile::FileName, qPrintable(ListFile::FullPath()));
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("songrove %s\n", SONGROVE_VERSION);
        return 0;
    }
    // Where a platform is named, Qt is left to open it (offscreen needs no display).
    const bool platformNamed = parser.isSet(QStringLiteral("platform")) || parser.isSet(QStringLiteral("display"))
                               || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (!platformNamed && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        tellNoDisplay("neither DISPLAY nor WAYLAND_DISPLAY is set");
        return NoDisplay;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    if (const std::optional<int> status = handleCommandLine(argc, argv))
        return *status;
    qtMessageHandler = qInstallMessageHandler(endWithoutDisplay);
    QApplication app(argc, argv);
    qInstallMessageHandler(qtMessageHandler);
    QApplication::setApplicationName(QStringLiteral("Songrove"));
    // Lets the desktop match the window to its entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(SONGROVE_APP_ID));
    TerminationSignals terminations;
    Mp3s window;
    QObject::connect(&terminations, &TerminationSignals::received, &window, &Mp3s::closeUnattended);
    window.show();
    const int status = app.exec();
    return status != 0 ? status : window.exitStatus();
}
