// The user settings with the smallest reaction to received settings commands: it keeps them and
// asks for nothing back. For tests of the user settings and of the code that reads them.
#pragma once

#include "core/BCommand.h"
#include "settings/UserSettings.h"

#include <vector>

namespace rdtest {

class TestUserSettings : public rdshared::UserSettings {
public:
    bool ReceivedSettingsCommand(const rdhelper::BCommand& command) override
    {
        received.push_back(command);
        return false;
    }

    std::vector<rdhelper::BCommand> received;
};

} // namespace rdtest
