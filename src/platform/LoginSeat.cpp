#include "platform/LoginSeat.h"

#include "platform/MachineIdentity.h"
#include "platform/UserAccount.h"

#include <systemd/sd-login.h>

#include <cerrno>
#include <filesystem>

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

} // namespace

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
