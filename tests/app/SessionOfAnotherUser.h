// A user session of another user than the service's, where the test may (as root: nobody): the
// user database of the test's mount namespace names the session's home as the user's, the home's
// XDG folders are the user's, and the session's display lets in only the holders of its own cookie
// (and the test's user).
#pragma once

#include "support/DisplayTool.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"
#include "support/XvfbServer.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/mount.h>
#include <unistd.h>

namespace rdtest {

// The user of a session that is not the service's: nobody as root, else the test's own user (who
// cannot become another).
inline uid_t SessionUserWherePossible()
{
    return ::geteuid() == 0 ? ProgramProcess::kNobody : ::geteuid();
}

// Inside the test's own mount namespace (RunInOwnNetworkNamespace), the user database names
// `home` as the user's home: a service looks a session's user up there to give the desktop process
// of that session its HOME. The machine's own file is left as it is.
class UserHomeInNamespace {
public:
    UserHomeInNamespace(uid_t user, const std::filesystem::path& home)
    {
        std::ifstream in("/etc/passwd");
        std::ofstream out(m_folder.Path() / "passwd");
        const std::string uid = ":" + std::to_string(user) + ":";
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            std::istringstream split(line);
            for (std::string field; std::getline(split, field, ':');)
                fields.push_back(field);
            if (fields.size() == 7 && fields[2] == std::to_string(user)) {
                fields[5] = home.string();
                line.clear();
                for (std::size_t i = 0; i < fields.size(); ++i)
                    line += (i ? ":" : "") + fields[i];
            }
            out << line << "\n";
        }
        out.close();
        std::filesystem::permissions(m_folder.Path(), std::filesystem::perms::owner_all |
                                                          std::filesystem::perms::group_read |
                                                          std::filesystem::perms::group_exec |
                                                          std::filesystem::perms::others_read |
                                                          std::filesystem::perms::others_exec);
        if (::mount((m_folder.Path() / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
            m_problem = std::string("cannot lay the user database over /etc/passwd: ") + std::strerror(errno);
    }
    ~UserHomeInNamespace()
    {
        if (m_problem.empty())
            ::umount2("/etc/passwd", MNT_DETACH);
    }
    UserHomeInNamespace(const UserHomeInNamespace&) = delete;
    UserHomeInNamespace& operator=(const UserHomeInNamespace&) = delete;

    // Empty once the database is in place.
    const std::string& Problem() const { return m_problem; }

private:
    ScratchFolder m_folder{ProgramProcess::HomeParent()};
    std::string m_problem;
};

// An Xvfb that lets in only the holders of its cookie and, by the kernel's word on the peer, the
// test's own user: a session's display with its own Xauthority, which the session's programs are
// given. Holds what XvfbServer holds.
class CookieXvfb {
public:
    explicit CookieXvfb(const std::string& screen)
        : m_cookie(WrittenCookie(m_folder.Path() / "cookie")), m_server(screen, {"-auth", m_cookie.string()})
    {
        if (!m_server.Available())
            return;
        passwd* own = ::getpwuid(::geteuid());
        if (!own || RunOnDisplay({"sh", "-c",
                                  "XAUTHORITY='" + m_cookie.string() + "' xhost +si:localuser:" + own->pw_name +
                                      " >/dev/null"},
                                 m_server.Name()) != 0)
            m_problem = "the test's user cannot be let in to the display";
    }

    bool Available() const { return m_server.Available() && m_problem.empty(); }
    std::string Problem() const { return m_server.Problem() + m_problem; }
    const std::string& Name() const { return m_server.Name(); }
    const XvfbServer& Server() const { return m_server; }
    // A copy of the cookie as the user's own Xauthority file (mode 0600).
    void CopyFor(const std::filesystem::path& file, uid_t user) const
    {
        std::filesystem::copy_file(m_cookie, file, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        (void)!::chown(file.c_str(), user, user);
    }

private:
    // One MIT-MAGIC-COOKIE-1 entry for any address and display number, as Xlib reads the file.
    static std::filesystem::path WrittenCookie(const std::filesystem::path& file)
    {
        std::string cookie(16, '\0');
        std::ifstream("/dev/urandom", std::ios::binary).read(cookie.data(), std::streamsize(cookie.size()));
        const auto field = [](const std::string& bytes) {
            return std::string{char(bytes.size() >> 8), char(bytes.size() & 0xff)} + bytes;
        };
        std::ofstream(file, std::ios::binary) << std::string("\xff\xff", 2) << field("") << field("")
                                              << field("MIT-MAGIC-COOKIE-1") << field(cookie);
        std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        return file;
    }

    ScratchFolder m_folder{ProgramProcess::HomeParent()};
    std::filesystem::path m_cookie;
    XvfbServer m_server;
    std::string m_problem;
};

// Makes `home` the home of the session of `user`, when that is another user than the test's: its
// desktop process knows the home from the user database only, so the XDG folders there are the
// home's own folders, and the database of the test's mount namespace names the home. Null when
// the user is the test's own; otherwise its Problem() says whether the database is in place.
inline std::unique_ptr<UserHomeInNamespace> HomeOfSessionUser(const std::filesystem::path& home, uid_t user)
{
    if (user == ::geteuid())
        return nullptr;
    namespace fs = std::filesystem;
    fs::create_directories(home / ".local");
    fs::create_symlink(home / "config", home / ".config");
    fs::create_symlink(home / "state", home / ".local/state");
    for (const fs::path& made : {home / ".local", home / ".config", home / ".local/state"})
        (void)!::lchown(made.c_str(), user, user);
    return std::make_unique<UserHomeInNamespace>(user, home);
}

// Other users may list and enter the folder (that holds the homes of a session's user).
inline const std::filesystem::path& OpenToOtherUsers(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    return folder;
}

// The first word of /proc/<pid>/status's line that starts with the key ("Uid:").
inline std::string ProcessStatusField(pid_t pid, const std::string& key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) {
            std::istringstream words(line.substr(key.size()));
            std::string first;
            words >> first;
            return first;
        }
    return {};
}

// The value of a variable in the process's environment; none when it has none.
inline std::optional<std::string> ProcessEnvironment(pid_t pid, const std::string& name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    for (std::string entry; std::getline(in, entry, '\0');)
        if (entry.rfind(name + "=", 0) == 0)
            return entry.substr(name.size() + 1);
    return std::nullopt;
}

} // namespace rdtest
