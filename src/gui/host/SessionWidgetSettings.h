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

    // Widget types.
    static constexpr uint32_t kChat = 1;
    static constexpr uint32_t kAudioConference = 2;
    static constexpr uint32_t kVideo = 8;
    static constexpr uint32_t kBackMonitor = 64;
    static constexpr uint32_t kWhiteboard = 128;
    static constexpr uint32_t kSessionList = 256;
    static constexpr uint32_t kFileBox = 1024;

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

// The group of a widget type as one little-endian word (flag 0 in the low byte); 0 for a type
// without a group.
uint32_t GetWidgetFlagWord(const SessionWidgetSettings& settings, uint32_t widgetType);

// The session's settings by its connection mode.
SessionWidgetSettings GetSessionWidgetSettings(const CServerClientBaseGUI& session);
// False while the session's participant list is not synchronised.
bool GetSessionWidgetSettingsIfSynchronised(const CServerClientBaseGUI& session, SessionWidgetSettings& settings);

} // namespace rdgui
