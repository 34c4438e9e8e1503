/*
 * Answers HTTP requests on a loopback port from a thread that runs its own event loop. A request
 * is gathered per socket until its header is complete, its target is recorded, and the reply
 * registered for its path decides how it goes on: no answer, an endless chunked body, a body byte
 * by byte, or everything at once. Only the server thread touches the sockets and their buffers;
 * replies, targets and byte counts are shared with the test under the owner's mutex. A reply has
 * to be registered before the request that should get it.
 */
#include "support/webserver.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <condition_variable>
#include <mutex>

namespace testsupport {

class LocalWebServer::Thread : public QThread {
public:
    explicit Thread(LocalWebServer& owner) : owner_(owner) {}

    // Returns only once run() has set the port, so the constructor can hand out a usable address.
    // The wait tests ready_, so a notify that comes before the wait is not lost.
    quint16 startListening() {
        start();
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return ready_; });
        return port_;
    }

protected:
    void run() override {
        QTcpServer server;
        // Port 0 lets the system choose a free port, so test processes running side by side do not
        // collide.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
            while (QTcpSocket* socket = server.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
        });
        {
            std::lock_guard lock(mutex_);
            port_ = server.serverPort();
            ready_ = true;
        }
        cv_.notify_all();
        // Runs until the destructor calls quit(). The server on this stack frame then goes and
        // takes its child sockets along, which also ends the requests left hanging.
        exec();
    }

private:
    void read(QTcpSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        // A request can arrive in several pieces; nothing is answered before the blank line that
        // ends the header.
        if (!buffer.contains("\r\n\r\n"))
            return;
        // "GET /a?b=1 HTTP/1.1" gives the target "/a?b=1" and, further down, the path "/a". These
        // are copies, so they outlive the removal of the buffer.
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        buffers_.remove(socket);
        const QString target = requestLine.size() >= 2 ? QString::fromLatin1(requestLine.at(1)) : QString();
        {
            // The lock ends with this block because replyFor() takes the same mutex, which is not
            // recursive.
            QMutexLocker lock(&owner_.mutex_);
            owner_.targets_.append(target);
        }
        const QString path = target.section(QLatin1Char('?'), 0, 0);
        const Reply reply = owner_.replyFor(path);
        if (reply.hang)
            return;
        if (reply.endless) {
            serveEndless(socket, reply, path);
            return;
        }
        if (reply.trickleMs > 0) {
            serveTrickle(socket, reply, path);
            return;
        }
        socket->write(fixedHead(reply) + reply.body);
        addSent(path, reply.body.size());
        // Closes only after the data still waiting in the socket has been written.
        socket->disconnectFromHost();
    }

    static QByteArray fixedHead(const Reply& reply) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Canned\r\n";
        head += "Content-Type: application/octet-stream\r\n";
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        return head;
    }

    void addSent(const QString& path, qint64 bytes) {
        QMutexLocker lock(&owner_.mutex_);
        owner_.sent_[path] += bytes;
    }

    void serveTrickle(QTcpSocket* socket, const Reply& reply, const QString& path) {
        socket->write(fixedHead(reply));
        auto* timer = new QTimer(socket);
        auto next = std::make_shared<qsizetype>(0);
        // The body is copied into the lambda, as the reply is a local of read(). Three bytes at
        // 100 ms go out at 100, 200 and 300 ms; the tick at 400 ms closes the connection.
        QObject::connect(timer, &QTimer::timeout, socket,
                         [this, socket, timer, next, body = reply.body, path] {
                             if (socket->state() != QAbstractSocket::ConnectedState || *next >= body.size()) {
                                 timer->stop();
                                 socket->disconnectFromHost();
                                 return;
                             }
                             socket->write(body.mid((*next)++, 1));
                             addSent(path, 1);
                         });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        timer->start(reply.trickleMs);
    }

    void serveEndless(QTcpSocket* socket, const Reply& reply, const QString& path) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Canned\r\n";
        head += "Content-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
        socket->write(head);
        QByteArray piece = reply.body.isEmpty() ? QByteArray(1024, 'x') : reply.body;
        // Doubles small bodies to at least 64 KiB: 1024 bytes take six rounds to reach 65536.
        while (piece.size() < 65536)
            piece += piece;
        const QByteArray chunk = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        // More whenever what was written has gone out, until the client hangs up (or, so that a
        // client without a limit cannot hold the server for ever, 256 MiB have gone).
        auto sent = std::make_shared<qint64>(0);
        auto more = [this, socket, chunk, sent, path] {
            // Stops queueing at four chunks not yet sent, so a slow client does not fill the
            // memory; bytesWritten calls this again as they drain.
            if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() >= 4 * chunk.size())
                return;
            if (*sent > (qint64(256) << 20)) {
                socket->abort();
                return;
            }
            *sent += chunk.size();
            socket->write(chunk);
            addSent(path, chunk.size());
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        more();
    }

    LocalWebServer& owner_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ready_ = false;
    quint16 port_ = 0;
    QMap<QTcpSocket*, QByteArray> buffers_;
};

// thread_ is the last member declared, so the mutex and the maps the thread uses exist before it
// starts.
LocalWebServer::LocalWebServer() : thread_(new Thread(*this)) {
    port_ = thread_->startListening();
}

LocalWebServer::~LocalWebServer() {
    thread_->quit();
    // A QThread must not be deleted while it runs.
    thread_->wait();
    delete thread_;
}

QString LocalWebServer::host() const {
    return QStringLiteral("127.0.0.1:%1").arg(port_);
}

void LocalWebServer::serve(const QString& path, Reply reply) {
    QMutexLocker lock(&mutex_);
    replies_.insert(path, reply);
}

LocalWebServer::Reply LocalWebServer::replyFor(const QString& path) const {
    QMutexLocker lock(&mutex_);
    return replies_.value(path, Reply{404, QByteArrayLiteral("<html>Not found</html>"), false});
}

QStringList LocalWebServer::targets() const {
    QMutexLocker lock(&mutex_);
    return targets_;
}

qint64 LocalWebServer::bytesSent(const QString& path) const {
    QMutexLocker lock(&mutex_);
    return sent_.value(path, 0);
}

int LocalWebServer::hits(const QString& path) const {
    QMutexLocker lock(&mutex_);
    int n = 0;
    // The query is dropped before comparing: "/a?x=1" and "/a?x=2" are two hits for "/a".
    for (const QString& t : targets_)
        if (t.section(QLatin1Char('?'), 0, 0) == path)
            ++n;
    return n;
}

} // namespace testsupport
