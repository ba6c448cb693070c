// NAS Finder: finds the network storage devices on the local networks and
// opens their web page or share. The window takes no options.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <QTimer>

#include "AppDelegate.h"
#include "src/Controller.h"
#include "src/MainWindow.h"
#include "src/SingleInstance.h"
#include "src/language/LogCategories.h"

namespace {

int g_stopPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const char byte = 1;
    (void)!write(g_stopPipe[1], &byte, 1);
}

// SIGTERM and SIGINT close the window the ordinary way (engine stopped,
// status 0), from the event loop rather than from the signal handler.
void CloseOnStopSignals(MainWindow& window) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_stopPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] { window.close(); });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

// --help and --version are answered before the toolkit starts, so that they
// work without a display. Returns the exit status, or -1 to start the window.
int AnswerWithoutWindow(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf(
                "Usage: nasfinder\n"
                "Finds the network storage devices on every network this computer is on and\n"
                "opens their web page or shared folders. For a terminal: nasfinder-cli --help.\n\n"
                "  -h, --help     show this help\n"
                "  -V, --version  show the version\n");
            return 0;
        }
        if (arg == "--version" || arg == "-V") {
            std::printf("nasfinder %s\n", NASFINDER_VERSION);
            return 0;
        }
    }
    return -1;
}

int main(int argc, char** argv) {
    if (const int status = AnswerWithoutWindow(argc, argv); status >= 0) return status;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("NAS Finder"));
    // Desktops match the window to its menu entry by this name, and show
    // this icon in the title bar and the task switcher.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.nasfinder.NasFinder"));
    QIcon icon;
    for (const char* size : {"48", "128"}) {
        icon.addFile(
            QStringLiteral(":/icons/org.nasfinder.NasFinder-%1.png").arg(QLatin1String(size)));
    }
    QApplication::setWindowIcon(icon);

    // A second start raises the first window instead of a second search on
    // the same ports.
    SingleInstance single;
    if (single.raiseRunning()) {
        std::fprintf(stderr, "nasfinder: already running; its window was raised.\n");
        return 0;
    }

    MainWindow window;
    single.listen([&window] {
        qCInfo(lcWindow, "another start: window raised");
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window.show();
        window.raise();
        window.activateWindow();
    });
    AppDelegate delegate(&window);
    Controller controller(window.outlets());
    window.setWillClose([&controller] { controller.windowWillClose(); });
    CloseOnStopSignals(window);

    delegate.awakeFromNib();
    // Starts the engine and gives up every capability once port 67 is bound,
    // before the sources start their threads (see finder/Finder.h).
    controller.awakeFromNib();
    window.show();
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    return QApplication::exec();
}
