#pragma once
// A small web server on 127.0.0.1 for the tests, on a thread of its own so that a fetch that
// waits on the main thread is still answered. It serves canned replies by path and records the
// target (path and query, as sent) of every request.

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

namespace testsupport {

class LocalWebServer {
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        // Accept the request and never answer, until the server goes.
        bool hang = false;
        // Answer with a chunked body that never ends: the body repeated for as long as the
        // client reads.
        bool endless = false;
        // Announce the body's length, then send it one byte at a time, a byte every this many
        // milliseconds, until it is out or the client hangs up.
        int trickleMs = 0;
    };

    LocalWebServer();
    ~LocalWebServer();
    LocalWebServer(const LocalWebServer&) = delete;
    LocalWebServer& operator=(const LocalWebServer&) = delete;

    // "127.0.0.1:<port>", to stand where the service's host would.
    QString host() const;

    // The reply for a path as it appears in the request (still escaped). Unknown paths get 404.
    void serve(const QString& path, Reply reply);
    void serve(const QString& path, int status, const QByteArray& body) {
        serve(path, Reply{status, body, false});
    }

    QStringList targets() const;
    // How many requests for this path arrived.
    int hits(const QString& path) const;
    // The body bytes handed to the sockets of the requests for this path so far: shows where a
    // client hung up on a reply.
    qint64 bytesSent(const QString& path) const;

private:
    Reply replyFor(const QString& path) const;
    class Thread;

    mutable QMutex mutex_;
    QMap<QString, Reply> replies_;
    QStringList targets_;
    QMap<QString, qint64> sent_;
    quint16 port_ = 0;
    Thread* thread_ = nullptr;
};

} // namespace testsupport
