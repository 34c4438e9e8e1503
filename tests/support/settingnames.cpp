/*
 * Searches the settings table in order, so the first row matching either name wins; without a
 * match there is no reference to return, hence the abort.
 */
#include "support/settingnames.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace testsupport {

const core::AnyKey& settingNamed(const QString& name) {
    for (const core::SettingKey& row : core::settingKeys())
        if (row.declared.name() == name || row.key == name)
            return row.declared;
    ADD_FAILURE() << "no setting is named " << name.toStdString();
    std::abort();
}

} // namespace testsupport
