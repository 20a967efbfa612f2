// The process's user settings and the user defaults over them, as the interface has them, for the
// preference tests; the administrator check answers as the test says.
#pragma once

#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"
#include "ui/preferences/PreferencesAdminGate.h"

#include <gtest/gtest.h>

#include <memory>

namespace preferencestest {

class PreferencesFixture : public testing::Test {
protected:
    PreferencesFixture()
    {
        rdshared::UserSettingsInstance.Set(settings);
        defaults->addSettingsResolver(rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
        rdgui::PreferencesAdminGate::SetMembershipTest([this](const std::string&) { return administrator; });
    }
    ~PreferencesFixture() override
    {
        rdgui::PreferencesAdminGate::SetMembershipTest({});
        rdhelper::RDUserDefaults::resetRDUserDefaults();
        rdshared::UserSettingsInstance.Reset();
    }

    rdtest::ScopedConfigFolders folders;
    bool administrator = false;
    const std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    const std::shared_ptr<rdhelper::RDUserDefaults> defaults = rdhelper::RDUserDefaults::rdUserDefaults();
};

} // namespace preferencestest
