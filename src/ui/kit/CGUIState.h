// One state object of the interface's state manager: a piece of interface state that the
// service's state commands drive, kept as a user setting that the windows observe.
#pragma once

namespace rdgui {

class CGUIState {
public:
    virtual ~CGUIState() = default;
};

} // namespace rdgui
