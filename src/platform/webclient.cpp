#include "platform/webclient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <map>
#include <mutex>

namespace platform {

std::optional<QString> WebReply::text() const {
    if (!ok())
        return std::nullopt;
    // Stateless: a sequence cut off at the end of the body counts as an error instead of being
    // kept back for input that will never come.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(body);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

namespace {

WebReply failure(const QString& why) {
    WebReply r;
    r.error = why;
    return r;
}

struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    WebReply reply;

    void finish(const WebReply& r) {
        {
            std::lock_guard lock(mutex);
            if (done)
                return;
            done = true;
            reply = r;
        }
        cv.notify_all();
    }
};

// Hands a transfer's reply over once: to a waiting fetch or to a download's completion. When it
// is dropped unused (the network thread stopped first) a waiting fetch is still released, with
// an error; a download's completion is not called.
struct Completion {
    std::shared_ptr<Waiter> waiter;
    std::function<void(const WebReply&)> done;

    ~Completion() {
        if (waiter)
            waiter->finish(failure(QStringLiteral("The web client was closed")));
    }
    void operator()(const WebReply& r) {
        if (waiter) {
            waiter->finish(r);
            waiter.reset();
        } else if (done) {
            auto call = std::move(done);
            done = nullptr;
            call(r);
        }
    }
};

} // namespace

class WebClient::Worker : public QThread {
public:
    explicit Worker(std::chrono::milliseconds timeout) : timeout_(timeout) {
        setObjectName(QStringLiteral("web"));
        start();
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return started_; });
    }

    ~Worker() override {
        // Through the loop rather than quit(): a quit before the loop has begun would be lost.
        post([] { QThread::currentThread()->exit(0); });
        wait();
    }

    // Queues the work on the network thread; false once the thread takes no more work.
    bool post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        if (!context_)
            return false;
        QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
        return true;
    }

    // On the network thread.
    void begin(const QUrl& url, std::shared_ptr<Completion> completion, WebCancel cancel,
               const WebLimits& limits = {}) {
        if (cancel && cancel->load()) {
            (*completion)(failure(QStringLiteral("Cancelled")));
            return;
        }
        QNetworkRequest request(url);
        request.setTransferTimeout(static_cast<int>(timeout_.count()));
        QNetworkReply* reply = nam_->get(request);
        const quint64 id = ++nextId_;
        transfers_.emplace(id, Transfer{reply, std::move(completion), std::move(cancel), {}, {}});
        QObject::connect(reply, &QNetworkReply::finished, loop_, [this, id] { finished(id); });
        if (limits.maxBytes >= 0) {
            const qint64 max = limits.maxBytes;
            const QString tooLarge = QStringLiteral("The reply is larger than %1 bytes").arg(max);
            // Taken in as it comes, a little at a time. Without a read buffer Qt's HTTP thread
            // reads the whole reply ahead, queueing every piece for this thread, which sees
            // nothing (and so refuses nothing) until the flood ends: a fast endless reply filled
            // memory that way. With one, the HTTP thread waits until this one has read.
            reply->setReadBufferSize(kReadAhead);
            QObject::connect(reply, &QIODevice::readyRead, loop_, [this, id, max, tooLarge] {
                auto it = transfers_.find(id);
                if (it == transfers_.end() || !it->second.reply)
                    return;
                it->second.body += it->second.reply->readAll();
                if (it->second.body.size() > max)
                    refuse(id, tooLarge);
            });
            // The announced length counts too: a reply is refused as soon as it is known to be
            // too large.
            QObject::connect(reply, &QNetworkReply::downloadProgress, loop_,
                             [this, id, max, tooLarge](qint64 received, qint64 total) {
                                 if (received > max || total > max)
                                     refuse(id, tooLarge);
                             });
        }
        if (limits.total.count() > 0) {
            const qint64 ms = limits.total.count();
            QTimer::singleShot(limits.total, loop_, [this, id, ms] {
                refuse(id, QStringLiteral("No whole reply within %1 ms").arg(ms));
            });
        }
    }

    // On the network thread: ends a running transfer with the reason as its error.
    void refuse(quint64 id, const QString& why) {
        auto it = transfers_.find(id);
        if (it == transfers_.end() || !it->second.reply)
            return;
        it->second.refusal = why;
        it->second.reply->abort(); // finishes it at once, through finished()
    }

    // On the network thread.
    void abortTagged(const WebCancel& cancel) {
        std::vector<quint64> ids;
        for (const auto& [id, t] : transfers_)
            if (t.cancel == cancel)
                ids.push_back(id);
        for (quint64 id : ids)
            if (auto it = transfers_.find(id); it != transfers_.end())
                it->second.reply->abort(); // finishes it at once, through finished()
    }

protected:
    void run() override {
        QNetworkAccessManager nam;
        QObject loop;
        nam_ = &nam;
        loop_ = &loop;
        {
            std::lock_guard lock(mutex_);
            context_ = &loop;
            started_ = true;
        }
        cv_.notify_all();
        exec();
        {
            std::lock_guard lock(mutex_);
            context_ = nullptr;
        }
        // Transfers still running end here: their waiting fetches get an error, their downloads'
        // completions are dropped. Work still queued goes with the loop object.
        for (auto& [id, t] : transfers_) {
            QObject::disconnect(t.reply, nullptr, &loop, nullptr);
            t.reply->abort();
        }
        transfers_.clear();
    }

private:
    struct Transfer {
        QPointer<QNetworkReply> reply;
        std::shared_ptr<Completion> completion;
        WebCancel cancel;
        QString refusal; // set when a limit ended the transfer
        QByteArray body; // what was read while the transfer ran (a size limit reads as it goes)
    };

    void finished(quint64 id) {
        auto it = transfers_.find(id);
        if (it == transfers_.end())
            return;
        Transfer t = std::move(it->second);
        transfers_.erase(it);
        WebReply r;
        r.status = t.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.body = std::move(t.body);
        if (t.reply->isOpen())
            r.body += t.reply->readAll();
        if (!t.refusal.isEmpty()) {
            r.error = t.refusal;
            r.body.clear();
        } else if (t.reply->error() != QNetworkReply::NoError)
            r.error = t.reply->errorString();
        else if (r.status < 200 || r.status > 299)
            r.error = QStringLiteral("HTTP status %1").arg(r.status);
        t.reply->deleteLater();
        (*t.completion)(r);
    }

    // How far Qt's HTTP thread reads ahead of a transfer with a size limit.
    static constexpr qint64 kReadAhead = 256 * 1024;

    const std::chrono::milliseconds timeout_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool started_ = false;
    QObject* context_ = nullptr; // guarded by mutex_: where other threads post work

    // Used on the network thread only.
    QNetworkAccessManager* nam_ = nullptr;
    QObject* loop_ = nullptr;
    std::map<quint64, Transfer> transfers_;
    quint64 nextId_ = 0;
};

WebClient::WebClient(std::chrono::milliseconds transferTimeout)
    : worker_(std::make_unique<Worker>(transferTimeout)) {}

WebClient::~WebClient() = default;

WebReply WebClient::get(const QUrl& url, const WebCancel& cancel, const WebLimits& limits) {
    if (QThread::currentThread() == worker_.get())
        return failure(QStringLiteral("A fetch cannot wait on the network thread"));
    if (cancel && cancel->load())
        return failure(QStringLiteral("Cancelled"));
    auto waiter = std::make_shared<Waiter>();
    auto completion = std::make_shared<Completion>();
    completion->waiter = waiter;
    Worker* w = worker_.get();
    // The queued work holds the only reference to the completion, so work that never runs
    // still releases the waiter below.
    if (!w->post([w, url, completion = std::move(completion), cancel, limits]() mutable {
            w->begin(url, std::move(completion), cancel, limits);
        }))
        return failure(QStringLiteral("The web client was closed"));
    std::unique_lock lock(waiter->mutex);
    waiter->cv.wait(lock, [&] { return waiter->done; });
    return waiter->reply;
}

std::optional<QString> WebClient::fetchText(const QUrl& url, const WebCancel& cancel,
                                            const WebLimits& limits) {
    return get(url, cancel, limits).text();
}

void WebClient::download(const QUrl& url, std::function<void(const WebReply&)> done, const WebCancel& cancel,
                         const WebLimits& limits) {
    auto completion = std::make_shared<Completion>();
    completion->done = std::move(done);
    Worker* w = worker_.get();
    w->post([w, url, completion = std::move(completion), cancel, limits]() mutable {
        w->begin(url, std::move(completion), cancel, limits);
    });
}

void WebClient::cancel(const WebCancel& cancel) {
    if (!cancel)
        return;
    cancel->store(true);
    Worker* w = worker_.get();
    w->post([w, cancel] { w->abortTagged(cancel); });
}

} // namespace platform
