// What a session-list row asks of the session's chat widget: to address its next messages to one
// participant. The chat widget implements it.
#pragma once

#include "core/ParticipantIdentifier.h"

namespace rdgui {

class IRDWidgetChatTarget {
public:
    virtual ~IRDWidgetChatTarget() = default;
    virtual void SetChatTarget(const rdhelper::ParticipantIdentifier& participant) = 0;
};

} // namespace rdgui
