// One window per user: the first `nasfinder` listens on a local socket of
// the user's own; a later start connects to it, asks it to raise its window
// and ends with status 0, before it opens a window or a port.
//
// The socket lives in $XDG_RUNTIME_DIR (private to the user), else in the
// temporary directory under a name with the user's id, and only the user
// may connect to it. A socket file that no process listens on any more (a
// window that crashed) is removed and taken over.
//
// Threads: the UI thread. Ownership: the server is a child of this object.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString socketPath = DefaultPath(), QObject* parent = nullptr);

    // True when a window of this user's is running and has been asked to
    // come to the front: the caller ends.
    bool raiseRunning() const;
    // Listens for later starts; `raise` runs on the UI thread for each.
    // False when the socket cannot be made (the window runs anyway).
    bool listen(std::function<void()> raise);

    static QString DefaultPath();

private:
    QString path_;
    QLocalServer* server_ = nullptr;
};
