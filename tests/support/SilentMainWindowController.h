// A main window's logic that does nothing: tests override what they record.
#pragma once

#include "ui/shell/IMainWindowController.h"

#include <string>
#include <vector>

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

// A visible main window under the given number that keeps the names of the notifications posted.
class RecordingMainWindowController : public SilentMainWindowController {
public:
    explicit RecordingMainWindowController(int32_t number) : m_number(number) {}
    void PostNotification(const std::wstring& name, const std::wstring&, const UserInfo&) override
    {
        posted.push_back(name);
    }
    bool IsVisible() const override { return true; }
    int32_t WindowNumber() const override { return m_number; }

    std::vector<std::wstring> posted;

private:
    int32_t m_number;
};

} // namespace rdtest
