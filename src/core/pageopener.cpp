#include "core/pageopener.h"

#include "core/uiport.h"
#include "platform/logging.h"

#include <QUrl>

namespace core {

namespace {

bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme();
    return (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !url.host().isEmpty();
}

// A file URL names a local file only without a host ("file://server/x" would be fetched from
// elsewhere) and with an absolute path.
bool isLocalFileAddress(const QUrl& url) {
    return url.scheme() == QLatin1String("file") && url.host().isEmpty() &&
           url.path().startsWith(QLatin1Char('/')) && !url.hasQuery() && !url.hasFragment();
}

bool open(UiPort* ui, const QString& address, bool localFiles) {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || !(isWebAddress(url) || (localFiles && isLocalFileAddress(url)))) {
        platform::logTo(platform::LogChannel::General, platform::LogLevel::Error,
                        QStringLiteral("Refused to open %{public}@: not a web page address"), address);
        return false;
    }
    return ui && ui->openUrlInBrowser(url);
}

} // namespace

bool openWebPage(UiPort* ui, const QString& address) {
    return open(ui, address, true);
}

bool openWebOnlyPage(UiPort* ui, const QString& address) {
    return open(ui, address, false);
}

} // namespace core
