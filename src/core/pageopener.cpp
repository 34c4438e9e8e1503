#include "core/pageopener.h"

#include "core/uiport.h"
#include "platform/logging.h"

#include <QUrl>

namespace core {

bool openWebPage(UiPort* ui, const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        url.host().isEmpty()) {
        platform::logTo(platform::LogChannel::General, platform::LogLevel::Error,
                        QStringLiteral("Refused to open %{public}@: not a web page address"), address);
        return false;
    }
    return ui && ui->openUrlInBrowser(url);
}

} // namespace core
