// A main window's logic that does nothing: tests override what they record.
#pragma once

#include "ui/IMainWindowController.h"

namespace rdtest {

class SilentMainWindowController : public rdgui::IMainWindowController {
public:
    void PostNotification(const std::wstring&, const std::wstring&, const UserInfo&) override {}
    void ShowWindow() override {}
    void BringToFront() override {}
    void Miniaturize() override {}
    void Deminiaturize() override {}
    bool IsVisible() const override { return false; }
    int32_t WindowNumber() const override { return 0; }
    void ShowProxyAuthentification(const std::wstring&, const std::wstring&, const std::wstring&,
                                   ProxyCallback) override
    {
    }
};

} // namespace rdtest
