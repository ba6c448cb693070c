#include "SingleInstance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include "src/language/LogCategories.h"

namespace {

// How long a start waits for the running window. It answers from its event
// loop, so only a window that hangs is slower.
constexpr int kWaitMs = 2000;
const char kRaise[] = "raise\n";

}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), path_(std::move(socketPath)) {}

QString SingleInstance::DefaultPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists()) {
        return QDir(runtime).filePath(QStringLiteral("nasfinder.window"));
    }
    return QDir::temp().filePath(QStringLiteral("nasfinder-%1.window").arg(getuid()));
}

bool SingleInstance::raiseRunning() const {
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(kWaitMs)) return false;  // none, or a stale file
    // Only a window of this very user's (a socket in the shared temporary
    // directory could be anyone's).
    ucred peer{};
    socklen_t len = sizeof peer;
    if (getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                   &len) != 0 ||
        peer.uid != getuid()) {
        return false;
    }
    socket.write(kRaise);
    socket.flush();
    // The running window closes the connection once it has read the request.
    if (socket.state() == QLocalSocket::ConnectedState) socket.waitForDisconnected(kWaitMs);
    return true;
}

bool SingleInstance::listen(std::function<void()> raise) {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) {
        // Nobody answered on it (raiseRunning): a socket left behind.
        QLocalServer::removeServer(path_);
        if (!server_->listen(path_)) {
            qCWarning(lcWindow).noquote()
                << QStringLiteral("single window: %1: %2").arg(path_, server_->errorString());
            return false;
        }
    }
    connect(server_, &QLocalServer::newConnection, this, [this, raise] {
        while (QLocalSocket* client = server_->nextPendingConnection()) {
            connect(client, &QLocalSocket::readyRead, client, [client, raise] {
                if (client->readAll().contains('\n')) {
                    raise();
                    client->disconnectFromServer();
                }
            });
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        }
    });
    return true;
}
