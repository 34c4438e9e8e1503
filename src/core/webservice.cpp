/*
 * Builds the addresses of web requests from a scheme prefix and host that WebService copies at
 * construction, along with their time stamp and build number, while the client it holds by
 * reference must outlive it.
 */
#include "core/webservice.h"

#include "buildinfo.h"

#include <limits>

namespace core {

namespace {
QString twoDigits(int n) {
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}
} // namespace

QString webCacheBuster(const QDateTime& localTime) {
    const QDate d = localTime.date();
    const QTime t = localTime.time();
    // Midnight and noon both give 12, and 14 gives 2: 5 March 2024, 14:07:09 becomes
    // "20240705020709".
    const int hour12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    return QString::number(d.year()).rightJustified(4, QLatin1Char('0')) + twoDigits(t.minute()) +
           twoDigits(d.day()) + twoDigits(hour12) + twoDigits(t.minute()) + twoDigits(t.second());
}

QString percentEscaped(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString webServiceAddress(const LaunchValues& launch, const QString& path) {
    return launch.urlScheme + launch.webServiceHost + path;
}

WebService::WebService(const LaunchValues& launch, platform::WebClient& client)
    : scheme_(launch.urlScheme), host_(launch.webServiceHost), client_(client) {}

QString WebService::address(const QString& path) const {
    return scheme_ + host_ + path;
}

QUrl WebService::url(const QString& address) {
    // Strict mode makes a malformed address an invalid URL instead of repairing it.
    return QUrl::fromEncoded(address.toUtf8(), QUrl::StrictMode);
}

QString WebService::webCacheBuster() const {
    return core::webCacheBuster(now_ ? now_() : QDateTime::currentDateTime());
}

QString WebService::bundleVersion() {
    return QStringLiteral(QUIVEN_BUILD_NUMBER_STRING);
}

} // namespace core
