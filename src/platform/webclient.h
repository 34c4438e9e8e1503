#pragma once
// Web requests: one network thread of our own with its event loop, on which every transfer runs.
// Work queues fetch texts synchronously (they wait, the interface never does); files are fetched
// asynchronously and handed to a completion on the network thread.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

struct WebReply {
    int status = 0;  // the HTTP status; 0 when no reply came
    QByteArray body; // what the server sent, also with an error status
    QString error;   // empty when the transfer ended normally with a 2xx status

    bool ok() const { return error.isEmpty() && status >= 200 && status <= 299; }
    // The body as text: nullopt unless the reply is ok and the body is valid UTF-8.
    std::optional<QString> text() const;
};

// A user's stop switch. Cancelling it ends that user's running transfers at once and makes every
// transfer it asks for afterwards fail without touching the network, so an owner being torn down
// can wait for its jobs without waiting out a slow server.
using WebCancel = std::shared_ptr<std::atomic<bool>>;
inline WebCancel makeWebCancel() {
    return std::make_shared<std::atomic<bool>>(false);
}

// Limits of one request beyond the client's idle time-out. A body that grows past maxBytes is
// refused while it is still being read, so an endless reply cannot fill memory; a transfer still
// running after `total` is abandoned however steadily it trickles.
struct WebLimits {
    qint64 maxBytes = -1;              // -1: no limit
    std::chrono::milliseconds total{0}; // 0: no limit
};

class WebClient {
public:
    // transferTimeout: a transfer during which no byte moves for this long is abandoned.
    explicit WebClient(std::chrono::milliseconds transferTimeout = std::chrono::seconds(30));
    // Ends every transfer. Fetches still waiting return an error; download completions that have
    // not run are dropped without being called.
    ~WebClient();
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;

    // Fetches the address and waits for the whole reply. Any thread but the network thread.
    WebReply get(const QUrl& url, const WebCancel& cancel = {}, const WebLimits& limits = {});
    // The body as UTF-8 text; nullopt on any failure: no connection, a time-out, a status other
    // than 2xx, or bytes that are not UTF-8.
    std::optional<QString> fetchText(const QUrl& url, const WebCancel& cancel = {},
                                     const WebLimits& limits = {});

    // Starts a transfer and returns at once; done runs on the network thread with the reply,
    // also when the transfer failed, was cancelled or went past a limit.
    void download(const QUrl& url, std::function<void(const WebReply&)> done, const WebCancel& cancel = {},
                  const WebLimits& limits = {});

    // Sets the switch and ends the transfers that carry it.
    void cancel(const WebCancel& cancel);

private:
    class Worker;
    std::unique_ptr<Worker> worker_;
};

} // namespace platform
