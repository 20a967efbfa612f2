#include "ipc/HelperServer.h"

#include "core/Logging.h"
#include "ipc/HelperActions.h"
#include "ipc/HelperConnection.h"
#include "platform/PreferenceStore.h"
#include "platform/UserAccount.h"

#include <boost/format.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace rdhelper {

namespace fs = std::filesystem;

namespace {

std::wstring Text(const std::string& utf8)
{
    return Utf82WString(utf8);
}

std::wstring ArgumentText(const HelperArguments& arguments)
{
    std::string text;
    for (const std::string& part : arguments.argumentsAsArray())
        text += (text.empty() ? "" : " ") + part;
    return Text(text);
}

// The socket's folder: a directory of ours that nobody else can write into, so nobody else can
// put a socket of their own at the path.
bool MakeSocketFolder(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    if ((st.st_mode & 022) != 0 && chmod(folder.c_str(), st.st_mode & 07755 & ~022) != 0)
        return false;
    return true;
}

} // namespace

std::string HelperServer::AdminGroupFromSettings()
{
    const rdplatform::PreferenceStore store(kSettingsDomain, rdplatform::PreferenceStore::Scope::Machine);
    const auto value = store.CopyValue(kAdminGroupKey);
    const std::string* group = value ? value->Get<std::string>() : nullptr;
    return group && !group->empty() ? *group : kDefaultAdminGroup;
}

HelperServer::HelperServer(HelperServerConfig config, IHelperActions& actions)
    : m_config(std::move(config)), m_actions(actions)
{
    std::error_code ec;
    m_canonicalPrefix = fs::canonical(m_config.installedPrefix, ec);
    if (pipe2(m_stopPipe, O_CLOEXEC) != 0)
        m_stopPipe[0] = m_stopPipe[1] = -1;
}

HelperServer::~HelperServer()
{
    if (m_listenFd >= 0) {
        // The socket goes with the server, unless another server has replaced it since.
        struct stat st {};
        if (lstat(m_config.socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == m_socketDevice &&
            st.st_ino == m_socketInode)
            unlink(m_config.socketPath.c_str());
        close(m_listenFd);
    }
    for (int fd : m_stopPipe)
        if (fd >= 0)
            close(fd);
}

bool HelperServer::Listen()
{
    const fs::path& path = m_config.socketPath;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.empty() || text.size() >= sizeof address.sun_path || !MakeSocketFolder(path.parent_path())) {
        RD_LOG(LogLevel::Critical, boost::wformat(L"HelperServer::Listen(): no usable folder for %1%") % Text(text));
        return false;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    struct stat st {};
    if (lstat(text.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || unlink(text.c_str()) != 0) {
            RD_LOG(LogLevel::Critical, boost::wformat(L"HelperServer::Listen(): %1% is taken") % Text(text));
            return false;
        }
    }
    m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(text.c_str(), 0666) != 0 || listen(m_listenFd, 16) != 0) {
        RD_LOG(LogLevel::Critical, boost::wformat(L"HelperServer::Listen(): cannot listen on %1% (%2%)") % Text(text) %
                                       Text(std::strerror(errno)));
        if (m_listenFd >= 0)
            close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    if (lstat(text.c_str(), &st) == 0) {
        m_socketDevice = st.st_dev;
        m_socketInode = st.st_ino;
    }
    RD_LOG(LogLevel::Info, boost::wformat(L"HelperServer::Listen(): listening on %1%, administrators' group \"%2%\"") %
                               Text(text) % Text(m_config.adminGroup));
    return true;
}

void HelperServer::Run()
{
    while (!m_terminated && ServeOne()) {
    }
}

bool HelperServer::ServeOne()
{
    if (m_listenFd < 0 || m_terminated)
        return false;
    pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    for (;;) {
        const int ready = poll(fds, m_stopPipe[0] >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (fds[1].revents & POLLIN))
            return false;
        if (fds[0].revents & POLLIN)
            break;
        if (fds[0].revents & (POLLERR | POLLNVAL))
            return false;
    }
    const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED || error == EAGAIN || error == EPROTO)
            return true; // this caller only
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            // Passing: a flood of callers or another process may have caused it. The caller stays
            // in the backlog and is tried again once the pause is over.
            RD_LOG(LogLevel::Error, boost::wformat(L"HelperServer::ServeOne(): accepting failed (%1%), tried again in "
                                                   L"%2% ms") %
                                        Text(std::strerror(error)) % m_config.acceptRetryPause.count());
            pollfd stop{m_stopPipe[0], POLLIN, 0};
            const int stopped = poll(&stop, m_stopPipe[0] >= 0 ? 1 : 0, int(m_config.acceptRetryPause.count()));
            return stopped <= 0 || !(stop.revents & POLLIN);
        }
        RD_LOG(LogLevel::Critical, boost::wformat(L"HelperServer::ServeOne(): accepting failed (%1%), the helper ends") %
                                       Text(std::strerror(error)));
        return false;
    }
    HelperConnection connection(fd);
    ServeConnection(connection);
    return true;
}

void HelperServer::Stop()
{
    if (m_stopPipe[1] >= 0) {
        const char byte = 0;
        (void)!write(m_stopPipe[1], &byte, 1);
    }
}

bool HelperServer::IsAllowedCaller(uint32_t uid) const
{
    return uid == 0 || (!m_config.adminGroup.empty() && rdplatform::IsUserInGroup(uid, m_config.adminGroup));
}

void HelperServer::ServeConnection(HelperConnection& connection)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(connection.Fd(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) {
        RD_LOG(LogLevel::Critical, L"HelperServer::ServeConnection(): the kernel names no caller, closed");
        return;
    }
    connection.SetTimeout(kIoTimeout);
    for (int served = 0; served < kMaxRequestsPerConnection && !m_terminated; ++served) {
        // The whole request within the limit, however its bytes are spread.
        connection.LimitFromNow(kIoTimeout);
        // Checked before a caller's bytes are read, and again for each request.
        if (!IsAllowedCaller(peer.uid)) {
            RD_LOG(LogLevel::Critical,
                   boost::wformat(L"HelperServer::ServeConnection(): refused user %1% (process %2%): not root and "
                                  L"not in the group \"%3%\"") %
                       peer.uid % peer.pid % Text(m_config.adminGroup));
            connection.WriteAll(HelperProtocol::EncodeAnswer({HelperAnswerCode::Refused, {}}));
            connection.ShutdownWrite();
            return;
        }
        uint8_t headerBytes[HelperProtocol::kHeaderSize];
        const HelperConnection::ReadResult read = connection.ReadExactly(headerBytes, sizeof headerBytes);
        if (read == HelperConnection::ReadResult::Closed)
            return;
        HelperFrameHeader header;
        HelperFrameError error = read == HelperConnection::ReadResult::Complete
                                     ? HelperProtocol::ReadRequestHeader(headerBytes, header)
                                     : HelperFrameError::Incomplete;
        HelperRequest request;
        if (error == HelperFrameError::None) {
            std::vector<uint8_t> payload(header.length);
            error = connection.ReadExactly(payload.data(), payload.size()) == HelperConnection::ReadResult::Complete
                        ? HelperProtocol::ReadRequestPayload(header, payload.data(), payload.size(), request)
                        : HelperFrameError::Incomplete;
        }
        if (error != HelperFrameError::None) {
            RD_LOG(LogLevel::Critical,
                   boost::wformat(L"HelperServer::ServeConnection(): malformed request of user %1% (process %2%): %3%") %
                       peer.uid % peer.pid % HelperProtocol::ErrorName(error));
            connection.LimitFromNow(kIoTimeout);
            connection.WriteAll(HelperProtocol::EncodeAnswer({HelperAnswerCode::Malformed, {}}));
            connection.ShutdownWrite();
            return;
        }
        const HelperAnswer answer = Answer(request, peer.uid);
        connection.LimitFromNow(kIoTimeout); // the actions may have taken longer
        if (!connection.WriteAll(HelperProtocol::EncodeAnswer(answer)))
            return;
    }
}

HelperAnswer HelperServer::Answer(const HelperRequest& request, uint32_t uid)
{
    switch (request.message) {
    case HelperMessage::Version:
        return {HelperAnswerCode::Yes, m_config.version};
    case HelperMessage::NeedsUpdate:
        return {IsInstalledPrefix(request.path) ? HelperAnswerCode::No : HelperAnswerCode::Yes, {}};
    case HelperMessage::RunWithArguments:
        return RunRequest(request.arguments, uid);
    case HelperMessage::Terminate:
        RD_LOG(LogLevel::Info, boost::wformat(L"HelperServer: user %1% asked the helper to end") % uid);
        m_terminated = true;
        return {HelperAnswerCode::Yes, {}};
    }
    return {HelperAnswerCode::Malformed, {}};
}

HelperAnswer HelperServer::RunRequest(const HelperArguments& arguments, uint32_t uid)
{
    if (!IsInstalledPrefix(arguments.bundlePath)) {
        RD_LOG(LogLevel::Critical, boost::wformat(L"HelperServer: refused a request of user %1% for the installation "
                                                  L"\"%2%\"; this helper serves \"%3%\"") %
                                       uid % Text(arguments.bundlePath) % Text(m_canonicalPrefix.string()));
        return {HelperAnswerCode::Refused, {}};
    }
    // The application runs as its user; the root helper does not start it.
    if (arguments.flags.startAppAsProcess) {
        RD_LOG(LogLevel::Critical,
               boost::wformat(L"HelperServer: refused a request of user %1% to start the application as root") % uid);
        return {HelperAnswerCode::Refused, {}};
    }
    RD_LOG(LogLevel::Info, boost::wformat(L"HelperServer: runWithArguments of user %1%: %2%") % uid % ArgumentText(arguments));
    const bool done = RunHelperActions(arguments, m_actions);
    RD_LOG(done ? LogLevel::Info : LogLevel::Error,
           boost::wformat(L"HelperServer: runWithArguments of user %1% %2%") % uid % (done ? L"succeeded" : L"failed"));
    return {done ? HelperAnswerCode::Yes : HelperAnswerCode::No, {}};
}

bool HelperServer::IsInstalledPrefix(const std::string& path) const
{
    if (path.empty() || m_canonicalPrefix.empty() || !fs::path(path).is_absolute())
        return false;
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    return !ec && canonical == m_canonicalPrefix;
}

} // namespace rdhelper
