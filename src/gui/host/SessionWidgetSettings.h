// Which side-panel widgets a session offers and how: one group of four flags per widget type and
// the session list's title keys. The control panels set their widget buttons from it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace rdgui {

class CServerClientBaseGUI;

struct SessionWidgetSettings {
    using Group = std::array<uint8_t, 4>;

    Group audioConference{};
    Group backMonitor{};
    Group chat{};
    Group fileBox{};
    Group sessionList{};
    bool meetingForm = false;
    std::wstring titleKey;
    std::wstring secondTitleKey;
    bool meeting = false;
    Group video{};
    Group whiteboard{};
};

// The session's settings by its connection mode.
SessionWidgetSettings GetSessionWidgetSettings(const CServerClientBaseGUI& session);
// False while the session's participant list is not synchronised.
bool GetSessionWidgetSettingsIfSynchronised(const CServerClientBaseGUI& session, SessionWidgetSettings& settings);

} // namespace rdgui
