// The system hot keys held off under X11: the widget that has the keyboard focus grabs the
// keyboard, so that the window manager's shortcuts reach it (some still win). The token gives the
// grab back when that widget still holds it.
#pragma once

#include "ui/remote/HotKeyManager.h"

namespace rdgui {

class QtHotKeyMode : public HotKeyModeService {
public:
    Token PushAllDisabled() override;
    void Pop(const Token& token) override;
    // No trust is asked of a process under X11.
    bool IsProcessTrusted() const override { return true; }
    void RequestTrustPrompt() override {}
};

} // namespace rdgui
