#pragma once
// The declared setting a test table names by its in-memory name or its stored key, for the tables
// of cases that go over many settings with values of several types. A name no setting has fails
// the test at once.

#include "core/settingskeys.h"

#include <QString>

namespace testsupport {

const core::AnyKey& settingNamed(const QString& name);
inline const core::AnyKey& settingNamed(const char* name) {
    return settingNamed(QString::fromLatin1(name));
}

} // namespace testsupport
