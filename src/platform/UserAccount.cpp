#include "platform/UserAccount.h"

#include <fstream>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace rdplatform {

namespace {

struct UserEntry {
    std::string name;
    std::string home;
    gid_t group = 0;
};

bool LookUpUser(uint32_t uid, UserEntry& entry)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 4096);
    passwd pw{};
    passwd* result = nullptr;
    int rc;
    while ((rc = getpwuid_r(static_cast<uid_t>(uid), &pw, buffer.data(), buffer.size(), &result)) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || !result)
        return false;
    entry.name = pw.pw_name ? pw.pw_name : "";
    entry.home = pw.pw_dir ? pw.pw_dir : "";
    entry.group = pw.pw_gid;
    return true;
}

bool LookUpGroup(const std::string& name, gid_t& gid)
{
    long size = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 4096);
    group gr{};
    group* result = nullptr;
    int rc;
    while ((rc = getgrnam_r(name.c_str(), &gr, buffer.data(), buffer.size(), &result)) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || !result)
        return false;
    gid = gr.gr_gid;
    return true;
}

} // namespace

uint32_t RealUserId()
{
    return static_cast<uint32_t>(getuid());
}

uint32_t EffectiveUserId()
{
    return static_cast<uint32_t>(geteuid());
}

std::string HomeFolderOfUser(uint32_t uid)
{
    UserEntry entry;
    return LookUpUser(uid, entry) ? entry.home : std::string();
}

std::string UserNameOfUser(uint32_t uid)
{
    UserEntry entry;
    return LookUpUser(uid, entry) ? entry.name : std::string();
}

bool IsUserInGroup(uint32_t uid, const std::string& groupName)
{
    UserEntry user;
    gid_t wanted = 0;
    if (!LookUpUser(uid, user) || !LookUpGroup(groupName, wanted))
        return false;
    if (user.group == wanted)
        return true;
    int count = 32;
    std::vector<gid_t> groups;
    for (;;) {
        groups.resize(static_cast<size_t>(count));
        const int previous = count;
        if (getgrouplist(user.name.c_str(), user.group, groups.data(), &count) >= 0) {
            groups.resize(static_cast<size_t>(count));
            break;
        }
        if (count <= previous) // no progress: give up rather than loop
            count = previous * 2;
        if (count > 65536)
            return false;
    }
    for (gid_t g : groups)
        if (g == wanted)
            return true;
    return false;
}

bool IsAdministrator(uint32_t uid)
{
    return uid == 0 || IsUserInGroup(uid, "sudo") || IsUserInGroup(uid, "wheel") || IsUserInGroup(uid, "admin");
}

int64_t ConsoleUserId(const std::string& seatFile)
{
    static const std::string key = "ACTIVE_UID=";
    std::ifstream in(seatFile);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0)
            continue;
        const std::string digits = line.substr(key.size());
        if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        const int64_t uid = std::stoll(digits);
        return uid <= 0xFFFFFFFEll ? uid : -1; // (uid_t)-1 is no user
    }
    return -1;
}

} // namespace rdplatform
