// The full edition's preferences window on an X display, as a person uses it: the program online
// through the fake master and router in a network namespace of the test's own, a tinyproxy that
// wants a user and password, a sound server of its own whose microphone sink is the default
// source, and the test-pattern camera. The person opens the window from the main window's menu,
// clicks its toolbar, fields and buttons at their places, types and reads the window's pictures.
// Without a window manager every window stands at the screen's top left corner, so a point of a
// window is a point of the screen once the window is the uppermost one.
#pragma once

#include "app/MainWindowAtDisplay.h"
#include "app/RoutedPrograms.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/PpmPicture.h"
#include "support/PrivateSoundServer.h"
#include "support/ScratchFolder.h"
#include "support/Tinyproxy.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_PROGRAM_PATH)

namespace rdtest::preferences {

// The window's title is the shown pane's.
constexpr const char* kGeneral = "General";
constexpr const char* kAudio = "Audio conferencing";
constexpr const char* kVideo = "Video";
constexpr const char* kProxyDialog = "Proxy settings";
constexpr const char* kProxyAuthentication = "Proxy authentication";
// The options password's question and the preferences' own boxes carry the program's name.
constexpr const char* kPreferencesBoxes = "Rondelmark Preferences";

constexpr const char* kProxyUser = "officeuser";
constexpr const char* kProxyPassword = "proxy5813pw";

struct Point {
    int x = 0;
    int y = 0;
};

// Places in the windows, from their top left corners.
constexpr Point kToolbarItem[] = {{45, 40}, {145, 40}, {237, 40}};
namespace audio {
constexpr Point kMicrophones{210, 93}, kSpeakers{210, 149}, kApply{292, 242};
// The level meter's bar.
constexpr Point kMeterFrom{102, 110}, kMeterTo{318, 132};
} // namespace audio

inline std::filesystem::path WindowTool() { return MainWindowAtDisplay::BuiltTool("window_picture"); }

inline bool Shown(const std::string& display, const std::string& title)
{
    return RunOnDisplay({WindowTool().string(), "--display", display, "--name", title, "--size"}, display) == 0;
}

inline bool ComesUp(const std::string& display, const std::string& title)
{
    return Eventually([&] { return Shown(display, title); }, ProgramProcess::kWaitLimit);
}

inline bool Goes(const std::string& display, const std::string& title)
{
    return Eventually([&] { return !Shown(display, title); }, ProgramProcess::kWaitLimit);
}

inline std::optional<PpmPicture> Picture(const std::string& display, const std::string& title,
                                         const std::filesystem::path& file)
{
    if (RunOnDisplay({WindowTool().string(), "--display", display, "--name", title, "--out", file.string()}, display) !=
        0)
        return std::nullopt;
    return ReadPpm(file);
}

// The window manager's close button of the window of that title.
inline bool Close(const std::string& display, const std::string& title)
{
    return RunOnDisplay({WindowTool().string(), "--display", display, "--name", title, "--close"}, display) == 0;
}

// xdotool's words, each step one run; false at the first that fails.
inline bool Steps(const std::string& display, const std::vector<std::vector<std::string>>& steps)
{
    for (std::vector<std::string> step : steps) {
        step.insert(step.begin(), "xdotool");
        if (RunOnDisplay(step, display) != 0)
            return false;
    }
    return true;
}

inline std::vector<std::string> Focus(const std::string& title)
{
    // A dialog that went may linger unmapped under the same title.
    return {"search", "--sync", "--onlyvisible", "--name", "^" + title + "$", "windowfocus", "--sync", "%1"};
}

// A click at the point of the window of that title.
inline bool ClickIn(const std::string& display, const std::string& title, Point at)
{
    return Steps(display, {Focus(title),
                           {"search", "--onlyvisible", "--name", "^" + title + "$", "mousemove", "--window", "%1", "--sync",
                            std::to_string(at.x), std::to_string(at.y), "click", "1"}});
}

// A click into the field at that point, its text selected and replaced by the typed one.
inline bool TypeAt(const std::string& display, const std::string& title, Point at, const std::string& text)
{
    if (!ClickIn(display, title, at) || !Steps(display, {{"key", "ctrl+a"}, {"key", "BackSpace"}}))
        return false;
    return text.empty() || Steps(display, {{"type", "--delay", "20", text}});
}

inline bool Keys(const std::string& display, const std::string& title, const std::vector<std::string>& keys)
{
    std::vector<std::vector<std::string>> steps = {Focus(title)};
    for (const std::string& key : keys)
        steps.push_back({"key", key});
    return Steps(display, steps);
}

// The pop-up at that point opened and its last entry taken.
inline bool ChooseTheLastEntry(const std::string& display, const std::string& title, Point box)
{
    if (!ClickIn(display, title, box))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!Steps(display, {{"key", "End"}, {"key", "Return"}}))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return true;
}

// The main window's context menu: the application menu's Preferences… item.
inline bool OpenFromTheMenu(const std::string& display)
{
    const std::string title = MainWindowAtDisplay::kTitle;
    if (!Steps(display, {Focus(title),
                         {"search", "--name", "^" + title + "$", "mousemove", "--window", "%1", "--sync", "40", "20",
                          "click", "3", "mousemove", "1010", "750"}}))
        return false;
    for (const char* key : {"Down", "Down", "Right", "Down", "Return"})
        if (!Steps(display, {{"sleep", "0.3", "key", key}}))
            return false;
    return true;
}

// Every file below the folder that holds the text.
inline std::vector<std::filesystem::path> FilesHolding(const std::filesystem::path& folder, const std::string& text)
{
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(text) != std::string::npos)
            found.push_back(it->path());
    }
    return found;
}

// The pixels within the box that differ between two pictures of the same window.
inline std::size_t ChangedIn(const PpmPicture& a, const PpmPicture& b, Point from, Point to)
{
    std::size_t changed = 0;
    if (a.width != b.width || a.height != b.height)
        return ~std::size_t(0);
    for (int y = from.y; y < std::min(to.y, a.height); ++y)
        for (int x = from.x; x < std::min(to.x, a.width); ++x)
            changed += a.Rgb(x, y) != b.Rgb(x, y);
    return changed;
}

// The machine of the cases: the display, the server network with the proxy before it, the sound
// server, and the full edition started on them with its settings folders in a home of its own.
class PreferencesStage {
public:
    static constexpr const char* kMicrophone = "microphone";
    static constexpr const char* kSpeaker = "speaker";

    // Empty once everything runs; otherwise why the case cannot.
    std::string Start(NetworkNamespace& ns)
    {
        if (!ns.Ip("link set lo up"))
            return "no loopback in the namespace";
        if (!m_x.Available())
            return "no X server for the test: " + m_x.Problem();
        if (!PrivateSoundServer::Available())
            return "no sound server programs";
        if (std::string problem = m_sound.Start(); !problem.empty())
            return problem;
        if (!m_sound.Pactl({"set-default-sink", kSpeaker}) ||
            !m_sound.Pactl({"set-default-source", std::string(kMicrophone) + ".monitor"}) || !m_sound.OpenToOtherUsers())
            return "the sound server's defaults cannot be set";
        // Over port 443 the master's requests and the connectivity check's ping both go to the
        // server's port 443: the master takes both there.
        m_router.emplace(RD_FAKE_ROUTER_PATH, std::vector<std::string>{"--port", std::to_string(kRoutedRouterPort)});
        m_master.emplace(RD_FAKE_MASTER_PATH, std::vector<std::string>{"--router", kRoutedRouter, "--uploaded-key-checksum",
                                                                      "--port", "443"});
        if (std::string problem = m_proxy.Start({443, kRoutedRouterPort}, kProxyUser, kProxyPassword); !problem.empty())
            return problem;
        std::vector<std::string> arguments = RoutedOnlineArguments(443, "5943");
        // Through the HTTP tunnel alone, which a proxy set in the preferences carries: on loopback
        // a direct connection would work as well.
        for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
            if (arguments[i] == "-AllowedConnectionProtocols" || arguments[i] == "-ConnectionProtocol")
                arguments[i + 1] = "4";
        arguments.insert(arguments.end(), {"-Module", "Full"});
        m_program = std::make_unique<SessionProgram>(
            arguments, nullptr, m_x.Name(), true, true,
            std::vector<std::string>{"PULSE_SERVER=" + m_sound.Address(), "RONDELMARK_CAMERA=testpattern"});
        return {};
    }

    const std::string& Display() const { return m_x.Name(); }
    SessionProgram& Machine() { return *m_program; }
    ProgramProcess& Program() { return m_program->Program(); }
    Tinyproxy& Proxy() { return m_proxy; }
    PrivateSoundServer& Sound() { return m_sound; }
    const std::filesystem::path& Pictures() const { return m_pictures.Path(); }
    std::string Logs() { return m_program ? m_program->Log() + "\n" + m_program->Program().Output() : std::string(); }

private:
    XvfbServer m_x{"1024x768x24"};
    PrivateSoundServer m_sound{{kMicrophone, kSpeaker}};
    std::optional<FakeRouterProcess> m_router;
    std::optional<FakeMasterProcess> m_master;
    Tinyproxy m_proxy;
    ScratchFolder m_pictures{std::filesystem::temp_directory_path()};
    std::unique_ptr<SessionProgram> m_program;
};

} // namespace rdtest::preferences

#endif
