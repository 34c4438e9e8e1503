#pragma once
// The web services over a local server standing for the product's service.

#include "platform/plist.h"
#include "player/mtp/mtpstorages.h"
#include "services/scriptspresence.h"
#include "services/webservices.h"
#include "support/testhome.h"
#include "support/webserver.h"

#include <QCoreApplication>
#include <QVariantMap>

#include <memory>

namespace webscriptstest {

inline core::LaunchValues launchFor(const testsupport::LocalWebServer& server) {
    core::LaunchValues launch;
    launch.urlScheme = QStringLiteral("http://");
    launch.webServiceHost = server.host();
    return launch;
}

inline QByteArray plist(const QVariantMap& map) {
    return platform::toXmlPlist(map);
}

struct WebFixture {
    testsupport::LocalWebServer server;
    testsupport::TestContext t{launchFor(server)};
    platform::WebClient client;
    core::WebService web{t.ctx->launch(), client};
    int quits = 0;
    QList<std::pair<int, QString>> storages;
    // The player's storages and the program as the web services reach them: the bindings and
    // the quits recorded, no storage read, no key held.
    struct Doubles final : player::mtp::StorageBinding, app::WebServicesShell {
        explicit Doubles(WebFixture& f) : f(f) {}
        void setAndroidStorage(int side, const QString& name) override { f.storages.append({side, name}); }
        void ForceReadStoragesRaw() override {}
        void quitTheAppOutright() override { ++f.quits; }
        bool controlKeyHeld() const override { return false; }
        WebFixture& f;
    } doubles{*this};
    std::unique_ptr<app::WebServices> services;

    explicit WebFixture(bool make = true) {
        if (make)
            build();
    }
    void build() { services = std::make_unique<app::WebServices>(*t.ctx, web, doubles, doubles); }
    testsupport::FakeUi& ui() { return t.ui; }
    core::Settings& settings() { return t.ctx->settings(); }
    QString page(const QString& path) const { return QStringLiteral("http://") + server.host() + path; }
    // Lets the "dwnld" queue finish what it holds, then runs what it handed to the main thread.
    void settle() {
        t.ctx->queues().dwnld().sync([] {});
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

} // namespace webscriptstest
