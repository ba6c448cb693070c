// NAS Finder: finds the network storage devices on the local networks and
// opens their web page or share. The window takes no options.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <QTimer>

#include "AppDelegate.h"
#include "src/Controller.h"
#include "src/MainWindow.h"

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

int main(int argc, char** argv) {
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

    MainWindow window;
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
