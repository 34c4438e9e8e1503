#pragma once
// Interface work a sync worker hands to the main thread without waiting for it. The work runs
// only while its poster still lives, so a late event never reaches a poster (or the interface
// it was given) that has gone.

#include "core/uiport.h"
#include "platform/logging.h"
#include "platform/mainthread.h"

#include <functional>
#include <memory>

namespace syncengine {

class MainPoster {
public:
    void post(std::function<void()> work) const {
        platform::mainAsync([alive = std::weak_ptr<int>(alive_), work = std::move(work)] {
            if (alive.lock())
                work();
        });
    }

    // Sets a text control of the main window. A worker path that finds itself on the main
    // thread logs instead: it would otherwise be drawing while the interface is waiting for it.
    void setText(core::UiPort* ui, const QString& outlet, const QString& text, int line) const {
        if (platform::isMainThread()) {
            platform::logTo(platform::LogChannel::General, platform::LogLevel::Error,
                            QStringLiteral("Thread error line %d"), line);
            return;
        }
        if (!ui)
            return;
        post([ui, outlet, text] { ui->setControl(outlet, QStringLiteral("stringValue"), text); });
    }

private:
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace syncengine
