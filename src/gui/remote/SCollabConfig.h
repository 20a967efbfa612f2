// How closing a collaborative session goes for this side: whether the user is asked first, the
// collaboration question to put and what it answers. Filled from the session's connection
// parameters and its participants once they are synchronised.
#pragma once

#include "gui/buddy/PelloquinTexts.h"
#include "gui/host/CServerClientBaseGUI.h"

#include <cstdint>
#include <memory>

namespace rdshared {
class CConnectParam;
}

namespace rdgui {

using SCollabConfigCloseDialog = CServerClientBaseGUI::SCollabConfigCloseDialog;

struct SCollabConfig {
    // Remote control 3, meeting 2; a manual close compares it with the number of participants.
    int32_t kind = 0;
    // The close question comes before the collaboration question.
    bool askCloseFirst = false;
    SCollabConfigCloseDialog closeDialog;
    // How join requests of the session are worded.
    PelloquinTexts texts;
};

// False, leaving the record alone, while the session's participants are not synchronised (or it
// has no participant manager); true without a change for modes other than remote control and
// meeting.
bool DescribeSessionEndChoice(const std::shared_ptr<rdshared::CConnectParam>& params, SCollabConfig& config);

} // namespace rdgui
