#pragma once
// Stands in for the desktop's handler of an address scheme: QDesktopServices hands it every
// address of that scheme that the program opens, as it would hand them to the browser.

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

namespace testsupport {

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    explicit UrlRecorder(const QString& scheme) : scheme_(scheme) {
        QDesktopServices::setUrlHandler(scheme_, this, "open");
    }
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(scheme_); }
    QList<QUrl> opened;

    Q_INVOKABLE void open(const QUrl& url) { opened << url; }

private:
    QString scheme_;
};

} // namespace testsupport
