/*
 * Lets a later launch pass a request to the copy already running, over a local socket whose name
 * both derive from the lock folder. The running copy listens once it holds the lock; the other
 * connects, sends one line and waits for one line back. The serving side runs on the event loop,
 * while the asking side blocks its thread.
 */
#include "platform/reopenchannel.h"

#include "platform/instancelock.h"
#include "platform/logging.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>

namespace platform {

namespace {
constexpr char kRequest[] = "reopen\n";
constexpr char kReply[] = "ok\n";
} // namespace

// Hashing gives a short name however long the path is: 7 characters of prefix and 32 of digest, 39
// in all.
QString reopenSocketName(const QString& lockFolder) {
    const QString path = QFileInfo(QDir(lockFolder).filePath(QLatin1String(InstanceLock::fileName))).absoluteFilePath();
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("quiven-") + QString::fromLatin1(digest.left(32));
}

ReopenServer::ReopenServer(std::function<void()> onReopen, QObject* parent)
    : QObject(parent), onReopen_(std::move(onReopen)), server_(new QLocalServer(this)) {
    // Only our own user may ask.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
            // Data that arrived before readyRead was connected may not raise it again, so look
            // once right away.
            readFrom(socket);
        }
    });
}

ReopenServer::~ReopenServer() = default;

void ReopenServer::close() {
    server_->close();
}

bool ReopenServer::listen(const QString& name) {
    // A socket file left by a copy that crashed would refuse the name; we hold the lock, so no
    // running copy owns it.
    QLocalServer::removeServer(name);
    if (server_->listen(name))
        return true;
    logTo(LogChannel::General, LogLevel::Error, QStringLiteral("Could not listen for a second launch: %@"),
          server_->errorString());
    return false;
}

// Runs again as data comes in; a partial line such as "reo" stays buffered until its line feed
// arrives.
void ReopenServer::readFrom(QLocalSocket* socket) {
    // One short line; anything longer is not ours.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > 64)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(64);
    if (line != kRequest) {
        socket->abort();
        return;
    }
    // Answered before the handler runs, since a slow handler would let the asking copy's deadline
    // pass.
    socket->write(kReply);
    socket->flush();
    socket->disconnectFromServer();
    if (onReopen_)
        onReopen_();
}

bool askRunningCopyToReopen(const QString& name, int timeoutMs) {
    // One deadline covers connecting, sending and receiving together.
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The running copy may be between taking the lock and listening: try again until the time is up.
    for (;;) {
        socket.connectToServer(name);
        if (socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0))))
            break;
        if (deadline.hasExpired())
            return false;
        // Connecting to a name nobody listens on fails at once, so without this pause the loop
        // would spin.
        QThread::msleep(50);
    }
    socket.write(kRequest);
    if (!socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0))))
        return false;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0))))
            return false;
    }
    // False does not prove the request was ignored; the reply may only have come too late.
    return socket.readLine(64) == kReply;
}

} // namespace platform
