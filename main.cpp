// NAS Finder: finds the network storage devices on the local networks and
// opens their web page or share. The window takes no options.
#include <QApplication>
#include <QTimer>

#include "AppDelegate.h"
#include "src/Controller.h"
#include "src/MainWindow.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("NAS Finder"));

    MainWindow window;
    AppDelegate delegate(&window);
    Controller controller(window.outlets());
    window.setWillClose([&controller] { controller.windowWillClose(); });

    delegate.awakeFromNib();
    controller.awakeFromNib();
    window.show();
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    return QApplication::exec();
}
