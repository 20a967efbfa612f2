#include "platform/LoginSeat.h"

#include "platform/MachineIdentity.h"
#include "platform/UserAccount.h"

#include <systemd/sd-login.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace rdplatform {

namespace {

constexpr const char* kSeatName = "seat0";

LoginSeat::State ReadFromLogind()
{
    uid_t uid = 0;
    const int result = ::sd_seat_get_active(kSeatName, nullptr, &uid);
    if (result >= 0)
        return {true, int64_t(uid)};
    // An unknown seat, or no logind at all, is a machine without one; any other answer (no active
    // session, the data unreadable) is a seat with nobody at it.
    if (result == -ENXIO || result == -ENOENT)
        return {false, -1};
    return {true, -1};
}

std::string DisplayFromLogind(uint32_t uid)
{
    char** sessions = nullptr;
    const int count = ::sd_uid_get_sessions(uid, 0, &sessions);
    std::string display;
    bool displayActive = false;
    for (int i = 0; i < count; ++i) {
        char* text = nullptr;
        if (::sd_session_get_display(sessions[i], &text) >= 0 && text && text[0]) {
            const bool active = ::sd_session_is_active(sessions[i]) > 0;
            if (display.empty() || (active && !displayActive)) {
                display = text;
                displayActive = active;
            }
        }
        std::free(text);
    }
    for (int i = 0; sessions && i < count; ++i)
        std::free(sessions[i]);
    std::free(sessions);
    return display;
}

// logind's session files: "UID=", "DISPLAY=" and "ACTIVE=" lines.
std::string DisplayFromFiles(const std::filesystem::path& folder, uint32_t uid)
{
    std::error_code error;
    std::string display;
    bool displayActive = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::ifstream in(entry.path());
        std::string line, owner, shown;
        bool active = false;
        while (std::getline(in, line)) {
            if (line.rfind("UID=", 0) == 0)
                owner = line.substr(4);
            else if (line.rfind("DISPLAY=", 0) == 0)
                shown = line.substr(8);
            else if (line == "ACTIVE=1")
                active = true;
        }
        if (owner == std::to_string(uid) && !shown.empty() && (display.empty() || (active && !displayActive))) {
            display = shown;
            displayActive = active;
        }
    }
    return display;
}

} // namespace

std::string LoginSeat::DisplayOfUser(uint32_t uid)
{
    const std::filesystem::path root = SystemFilesRoot();
    if (!root.empty() && root != "/")
        return DisplayFromFiles(root / "run/systemd/sessions", uid);
    return DisplayFromLogind(uid);
}

LoginSeat::State LoginSeat::Read()
{
    const std::filesystem::path root = SystemFilesRoot();
    if (!root.empty() && root != "/")
        return ReadFile((root / "run/systemd/seats" / kSeatName).string());
    return ReadFromLogind();
}

LoginSeat::State LoginSeat::ReadFile(const std::string& seatFile)
{
    std::error_code error;
    if (!std::filesystem::exists(seatFile, error))
        return {false, -1};
    return {true, ConsoleUserId(seatFile)};
}

} // namespace rdplatform
