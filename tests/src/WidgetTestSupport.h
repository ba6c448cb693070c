// A QApplication on the offscreen platform for widget tests, a LAN of the
// tests' own, and a capture of the front end's log lines.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>
#include <string>

#include "Process.h"

inline QApplication& WidgetApp() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", "/tmp");
    // Settings of the tests' own, never the user's: searches without mDNS
    // (no avahi daemon belongs to these tests) unless a test turns it on.
    static QTemporaryDir config;
    QDir().mkpath(config.filePath(QStringLiteral("nasfinder")));
    QFile conf(config.filePath(QStringLiteral("nasfinder/nasfinder.conf")));
    if (conf.open(QIODevice::WriteOnly)) conf.write("[search]\nmdns=false\n");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    // The remembered boxes too: a directory of the tests' own.
    static QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toUtf8());
    // The window's diagnostic lines, which the tests read.
    QLoggingCategory::setFilterRules(QStringLiteral("nasfinder.window.info=true"));
    static int argc = 1;
    static char name[] = "test_frontend";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own statics may be gone by the time a static
    // QApplication would be torn down at exit.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Collects every qInfo/qDebug line while alive.
class LogCapture {
public:
    LogCapture() {
        lines().clear();
        previous_ = qInstallMessageHandler(&LogCapture::Handler);
    }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    static QStringList& lines() {
        static QStringList all;
        return all;
    }
    bool has(const QString& line) const { return lines().contains(line); }

private:
    static void Handler(QtMsgType, const QMessageLogContext&, const QString& msg) {
        lines() << msg;
    }
    QtMessageHandler previous_;
};

// A LAN of the widget tests' own, so that the window starts as on a computer
// with a network (a search can leave; nothing answers): one end of a veth
// pair, 192.0.2.1/24, whose other end takes what is sent and drops it. Only
// in a private network namespace (every test binary that opens sockets runs
// in one, isolated_main); never in the machine's own. Needs the tool "ip"
// (REQUIRE_TOOLS). Made once; Down and Up switch it off and on (a computer
// without a network).
namespace testlan {

constexpr const char* kInterface = "nftest0";
constexpr const char* kAddress = "192.0.2.1";

// The test entered a namespace of its own (or netlab's finder host): not
// the one of the process that started it. Looked at once, first thing (a
// window gives up the process's capabilities, and with them the right to
// look at the parent's namespace).
inline bool Private() {
    static const bool isPrivate = [] {
        struct stat own {
        }, parent{};
        const std::string parents = "/proc/" + std::to_string(getppid()) + "/ns/net";
        return stat("/proc/self/ns/net", &own) == 0 && stat(parents.c_str(), &parent) == 0 &&
               own.st_ino != parent.st_ino;
    }();
    return isPrivate;
}

inline bool Ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    return testsupport::RunCommand(args) == 0;
}

inline bool Up() {
    static const bool made =
        Private() && Ip({"link", "add", kInterface, "type", "veth", "peer", "name", "nftest1"}) &&
        // No IPv6 link-local addresses: nothing of its own to say.
        Ip({"link", "set", kInterface, "addrgenmode", "none"}) &&
        Ip({"link", "set", "nftest1", "addrgenmode", "none"}) &&
        Ip({"addr", "add", std::string(kAddress) + "/24", "dev", kInterface}) &&
        Ip({"link", "set", "nftest1", "up"});
    return made && Ip({"link", "set", kInterface, "up"});
}

inline bool Down() {
    return Ip({"link", "set", kInterface, "down"});
}

}  // namespace testlan
