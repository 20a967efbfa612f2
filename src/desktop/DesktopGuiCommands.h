// The commands that the GUI sends its desktop process about the sessions it serves, shared by
// both ends: the remote-control state of a session, whether it is recorded, the two window lists
// and the application whose windows alone the partners are to see; and the partner's questions
// for a right and its requests to switch sides, which the desktop process hands on to the GUI.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace rdshared {

struct DesktopGuiCommands {
    // Session control (class 2, parameter 252 the session): whether the partner may control this
    // computer. 1 waits for the local user's answer, 2 blocks.
    static constexpr uint8_t kTypeRemoteControlState = 11;
    static constexpr uint8_t kParamRemoteControlState = 1;
    static constexpr uint32_t kRemoteControlAllowed = 0;
    static constexpr uint32_t kRemoteControlAsking = 1;
    static constexpr uint32_t kRemoteControlBlocked = 2;
    // Session control: the GUI records the session (1) or no longer does (0). While it does, the
    // desktop process sends the GUI a copy of the session's screen stream, which begins with the
    // display parameters and a frame of the whole screen.
    static constexpr uint8_t kTypeRecordingState = 30;
    static constexpr uint8_t kParamRecordingState = 1;
    static constexpr uint32_t kDestinationGui = 2;
    // The partner's questions for a right (command between partners, class 4, type 22) reach only
    // the desktop process, which holds the partner's stream; the GUI's session answers them, from
    // its access control or by asking the local user, so the desktop process hands each on to the
    // GUI (parameter 252 the session), which takes no other partner command from it but the
    // recorded stream.
    static constexpr uint8_t kTypeAccessQuestion = 22;
    // The partner's request to switch sides (class 4, type 9) likewise: the GUI's session weighs
    // this computer's right for it, asks the local user where it must, and answers the partner.
    static constexpr uint8_t kTypeSwitchSidesRequest = 9;
    // IPC control (class 1), one list for every session, the whole list each time: the windows
    // that the partner's input must not reach, and those that the screen shown leaves out.
    static constexpr uint8_t kTypeBlockedWindows = 24;
    static constexpr uint8_t kTypeCaptureExclusion = 142;
    static constexpr uint8_t kParamWindowList = 1;
    // IPC control (class 1): the process ID of the application the user picked, 0 for none.
    static constexpr uint8_t kTypeApplicationSelection = 143;
    static constexpr uint8_t kParamApplicationPid = 1;
    // IPC control (class 1): one window of a meeting's panels added to (20) or removed from (21) the
    // windows that the screen shown leaves out; parameter 2 the window's 8-byte ID, parameter 4 the
    // action, 4 bytes.
    static constexpr uint8_t kTypeMeetingBlacklist = 20;
    static constexpr uint8_t kParamBlacklistWindow = 2;
    static constexpr uint8_t kParamBlacklistAction = 4;
    static constexpr uint32_t kBlacklistAdd = 20;
    static constexpr uint32_t kBlacklistRemove = 21;
    // The meeting's black list holds at most this many windows.
    static constexpr std::size_t kMaxBlacklistWindows = 256;
    struct BlacklistChange {
        uint64_t window = 0;
        bool add = false;
    };
    // The change the two parameters ask for; empty, with the reason, for a window ID that is not
    // 8 bytes, an action that is not 4, or an action other than add and remove.
    static std::optional<BlacklistChange> ReadBlacklistChange(const uint8_t* window, std::size_t windowLength,
                                                              const uint8_t* action, std::size_t actionLength,
                                                              const char** reason = nullptr)
    {
        const auto refuse = [reason](const char* why) -> std::optional<BlacklistChange> {
            if (reason)
                *reason = why;
            return std::nullopt;
        };
        if (!window || windowLength != 8)
            return refuse("the window ID is not 8 bytes long");
        if (!action || actionLength != 4)
            return refuse("the action is not 4 bytes long");
        uint32_t value = 0;
        for (int byte = 3; byte >= 0; --byte)
            value = value << 8 | action[byte];
        if (value != kBlacklistAdd && value != kBlacklistRemove)
            return refuse("the action is neither add nor remove");
        BlacklistChange change;
        for (int byte = 7; byte >= 0; --byte)
            change.window = change.window << 8 | window[byte];
        change.add = value == kBlacklistAdd;
        return change;
    }
    // IPC control (class 1): the GUI asks for a picture of the whole screen (parameter 1, one byte),
    // and the desktop process answers with the same type: parameter 2 the width, 3 the height (4
    // bytes each), 4 the pixels, rows of 4 × width bytes, blue, green, red and an unused byte.
    static constexpr uint8_t kTypeScreenshot = 18;
    static constexpr uint8_t kParamScreenshotWidth = 2;
    static constexpr uint8_t kParamScreenshotHeight = 3;
    static constexpr uint8_t kParamScreenshotPixels = 4;
    // A longer list is cut to this many windows.
    static constexpr std::size_t kMaxWindows = 1024;

    // Parameter 1 of a window list: 8 bytes per window ID, little-endian, at most kMaxWindows.
    template <class Windows>
    static std::vector<uint8_t> EncodeWindowList(const Windows& windows)
    {
        std::vector<uint8_t> bytes;
        bytes.reserve(std::min<std::size_t>(windows.size(), kMaxWindows) * 8);
        for (const auto window : windows) {
            if (bytes.size() == kMaxWindows * 8)
                break;
            for (int shift = 0; shift < 64; shift += 8)
                bytes.push_back(uint8_t(uint64_t(int64_t(window)) >> shift));
        }
        return bytes;
    }
    // The IDs of a list's parameter: whole 8-byte entries only, at most kMaxWindows.
    static std::vector<uint64_t> DecodeWindowList(const uint8_t* data, std::size_t length)
    {
        std::vector<uint64_t> windows;
        const std::size_t count = data == nullptr ? 0 : std::min<std::size_t>(length / 8, kMaxWindows);
        windows.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            uint64_t window = 0;
            for (int byte = 7; byte >= 0; --byte)
                window = window << 8 | data[i * 8 + std::size_t(byte)];
            windows.push_back(window);
        }
        return windows;
    }
};

} // namespace rdshared
