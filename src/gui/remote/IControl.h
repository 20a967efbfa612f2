// The control panel of one session, as the session objects reach it: the host control on the
// incoming side, one client control per controlling session. A session holds it weakly and sets
// the panel's widget buttons from its widget settings once its participant list is synchronised.
#pragma once

#include "session/CEventHub.h"

namespace rdgui {

struct SessionWidgetSettings;

class IControl : public rdshared::IEventHandler {
public:
    ~IControl() override = default;

    // Shows or hides the panel buttons of the widget types 2, 64, 1, 1024, 256, 8 and 128.
    virtual void SetButtonVisibility(const SessionWidgetSettings& settings) = 0;
};

} // namespace rdgui
