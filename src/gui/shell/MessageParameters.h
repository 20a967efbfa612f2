// One server message as the message layer keeps it: its texts, how it is shown, its buttons and
// whether it passed the validity rule. Fields in the order of the master's message command.
#pragma once

#include "gui/shell/CButtonPropertiesType.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rdgui {

struct MessageParameters {
    enum DisplayTypes : int32_t {
        MessageBox = 1,
        HostedBrowserDialog = 2,
        HtaFile = 3,
        AutoAction = 4,
        DataOnly = 5,
    };
    enum DisplayConditions : int32_t { NeverDisplay = 1, DisplayWhenLinkedOrAdmin = 2 };

    std::wstring Text;
    std::wstring Title;
    std::wstring BrowserUrl;
    std::wstring Text27;
    int32_t DisplayType = 0;
    std::wstring Text22;
    bool SuppressImmediateDisplay = false;
    std::vector<rdhelper::CButtonPropertiesType::ButtonProperties> Buttons;
    int32_t Value29 = 0;
    bool DontShowAgainEnabled = false;
    int32_t MessageId = 0;
    std::wstring Text31;
    int32_t BrowserHeight = 0;
    int32_t BrowserWidth = 0;
    int32_t DisplayCondition = 0;
    bool Valid = false;

    friend bool operator==(const MessageParameters&, const MessageParameters&) = default;
};

} // namespace rdgui
