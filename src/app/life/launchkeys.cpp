/*
 * Answers which modifier keys count as held, adding the live keyboard state on xcb to the flags
 * fixed at construction.
 */
#include "app/life/launchkeys.h"

#include <QGuiApplication>

namespace app {

// The combined flag sets both keys, so option_ is true whenever control_ is.
LaunchKeys::LaunchKeys(bool optionHeld, bool optionAndControlHeld)
    : option_(optionHeld || optionAndControlHeld), control_(optionAndControlHeld) {}

KeyState LaunchKeys::read() const {
    KeyState k{option_, control_};
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
        k.option = k.option || held.testFlag(Qt::AltModifier);
        k.control = k.control || held.testFlag(Qt::ControlModifier);
    }
    return k;
}

} // namespace app
