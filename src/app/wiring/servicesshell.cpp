/*
 * Out-of-line defaults: a folder request yields an empty path, a stage change is dropped, and the
 * configurations window leaves one log line.
 */
#include "app/wiring/servicesshell.h"

#include "platform/logging.h"

namespace app {

QString ServicesShell::chooseFolder(const library::FolderPanel&) {
    return {};
}

void ServicesShell::popMultiDapSelection() {
    platform::logTo(platform::LogChannel::General, platform::LogLevel::Info,
                    QStringLiteral("The player configurations window skipped: no window"));
}

void ServicesShell::setTutorialStage(int) {}

} // namespace app
