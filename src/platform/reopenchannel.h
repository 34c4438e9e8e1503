#pragma once
// How a second launch reaches the running copy: a local socket named after the instance lock's
// file, so two homes (two users, or a test's temporary home) never meet. The second launch sends
// "reopen" and waits briefly for the reply; the running copy brings its window forward.

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

namespace platform {

class ReopenServer : public QObject {
public:
    // onReopen runs on the main thread for every "reopen" received.
    explicit ReopenServer(std::function<void()> onReopen, QObject* parent = nullptr);
    ~ReopenServer() override;

    // Listens under the name; only the holder of the instance lock may call it, as it removes a
    // socket a crashed copy left behind. False (and logged) when it cannot listen.
    bool listen(const QString& name);
    // Stops listening and removes the socket file.
    void close();

private:
    void readFrom(QLocalSocket* socket);

    std::function<void()> onReopen_;
    QLocalServer* server_;
};

// The socket name for the lock file in the folder: a digest of its absolute path.
QString reopenSocketName(const QString& lockFolder);

// Asks the running copy to reopen; answers whether it replied within the time.
bool askRunningCopyToReopen(const QString& name, int timeoutMs);

} // namespace platform
