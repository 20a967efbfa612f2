// The concrete host control: it takes the IPC control command that refreshes the panel's header,
// keeps the connection mode the incoming sessions set, and lists the entries of the panel's
// functions menu.
#pragma once

#include "gui/host/CServerControl.h"

#include <cstdint>
#include <vector>

namespace rdgui {

class ServerControlPanel : public CServerControl {
public:
    // IPC control (class 1): the panel refreshes its header.
    static constexpr uint8_t kTypeUpdateHeader = 8;
    static constexpr int32_t kPriority = 4;
    // The menu entries' titles.
    static constexpr const wchar_t* kSessionListTitleRC = L"IDS_WIDGET_SESSIONLIST_TITLE_RC";
    static constexpr const wchar_t* kSessionListTitle = L"IDS_WIDGET_SESSIONLIST_TITLE";
    static constexpr const wchar_t* kBackMonitorTitle = L"IDS_WIDGET_BACKMONITOR_TITLE";

    ServerControlPanel() = default;

    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;
    void SetConnectionMode(int mode) override;
    // The session list alone; with a meeting started, the session list and the back monitor.
    std::vector<ControlMenuItem> GetControlMenuItems() override;
};

} // namespace rdgui
