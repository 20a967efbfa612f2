// A hot-key mode service that counts pushes, pops and trust prompts, with switches for whether
// the process is trusted and whether a push succeeds.
#pragma once

#include "ui/remote/HotKeyManager.h"

#include <memory>

namespace rdtest {

class FakeHotKeyMode : public rdgui::HotKeyModeService {
public:
    Token PushAllDisabled() override
    {
        ++pushes;
        return canPush ? std::make_shared<int>(pushes) : nullptr;
    }
    void Pop(const Token& token) override
    {
        ++pops;
        popped = token;
    }
    bool IsProcessTrusted() const override { return trusted; }
    void RequestTrustPrompt() override { ++prompts; }

    bool trusted = true, canPush = true;
    int pushes = 0, pops = 0, prompts = 0;
    Token popped;
};

} // namespace rdtest
