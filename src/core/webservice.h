#pragma once
// The product's web service as the subsystems reach it: its addresses, the time stamp every query
// carries, the running build, and the web client that fetches.

#include "core/appcontext.h"
#include "core/numbertext.h"
#include "platform/webclient.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>

namespace core {

// The time stamp of a query: the local time as four-digit year, minute, day, hour of the 12-hour
// clock, minute and second. The minute stands where a month would: that is what the service has
// always been sent, so its caches key on it.
QString webCacheBuster(const QDateTime& localTime);

// A text percent-escaped as UTF-8 for a path or a query value: only A-Z a-z 0-9 - . _ ~ stay, so
// a space is "%20" and "+", "&", "=", "#", "/" cannot change the address's meaning.
QString percentEscaped(const QString& text);

// A version or count as the service's files give it is read with leadingInteger (numbertext.h):
// "4.2" is 4, "3\r\n" is 3.

// The scheme prefix, the service's host, then the path (with its query).
QString webServiceAddress(const LaunchValues& launch, const QString& path);

class WebService {
public:
    WebService(const LaunchValues& launch, platform::WebClient& client);

    // The scheme prefix, the host, then the path with its query.
    QString address(const QString& path) const;
    // The address as a URL, taken as written (its escapes stay as they are).
    static QUrl url(const QString& address);

    QString webCacheBuster() const;
    // The clock of the time stamp; tests fix it.
    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }

    // The running build, sent to the service as "ver".
    static QString bundleVersion();

    platform::WebClient& client() const { return client_; }

private:
    QString scheme_;
    QString host_;
    platform::WebClient& client_;
    std::function<QDateTime()> now_;
};

} // namespace core
