// A QApplication on the offscreen platform for widget tests, and a capture
// of the front end's log lines.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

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
