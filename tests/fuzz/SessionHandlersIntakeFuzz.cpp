// Arbitrary session commands (class 2: incoming connection, hand-over, session information,
// reconnect, full synchronisation, session end) as the interface's two session-command handlers
// take them from the service. Each input is records of a type byte, a flag byte (bit 0: the
// session's socket exists first; bit 1: the session ID is one of four, set after the bytes), a
// length byte and that many bytes of a serialised command. Nothing may escape or crash, and what a
// peer can make the handlers hold stays bounded: logins, sessions handed over and sockets made for
// refused hand-overs.
#include "core/BCommand.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/shell/IpcClientCommandHandlerImpl.h"
#include "gui/shell/IpcServerCommandHandler.h"
#include "gui/shell/IpcClientServerBaseCommandHandlerImpl.h"
#include "ipc/InterProcessBase.h"
#include "ipc/InterProcessShared.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/CServerClientBase.h"
#include "session/ISessionManager.h"
#include "login/LoginRegistry.h"
#include "login/LoginServerBase.h"
#include "settings/UserSettingsKeys.h"
#include "../support/QuietLogging.h"
#include "../support/TestUserSettings.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

namespace {

using rdhelper::BCommand;

constexpr std::size_t kMaxCommands = 16;
constexpr uint8_t kTypes[] = {1, 3, 12, 16, 17, 4};
constexpr std::size_t kMaxHandedOver = 8;

// The link sends nowhere.
class SilentLink : public rdinterprocessbase::InterProcessBase {
public:
    SilentLink() : InterProcessBase(ProcessTypeGUI, {}) {}
    uint32_t SendCommand(BCommand&, uint32_t, ReplyCallback, uint32_t, bool) override { return 1; }
    uint32_t GetDestinationMask(bool) const override { return 0; }

protected:
    void EventConnectFailed() override {}
    void EventReadFailed() override {}
    void TerminateProcess() override {}
};

class QuietLogin : public rdshared::LoginServerBase {
public:
    using LoginServerBase::LoginServerBase;
    void ConnectionIncoming(const BCommand&, uint32_t sessionId) override
    {
        m_connectParam = std::make_shared<rdshared::CConnectParam>();
        m_connectParam->SessionID = sessionId;
    }
    void runServer() override {}
};

class Session : public rdshared::CServerClientBase {
public:
    using CServerClientBase::CServerClientBase;
    int GetSessionSide() override { return 2; }
};

// Holds what is handed over, up to a bound, and finds one session object.
class Manager : public rdgui::SessionManagerClient {
public:
    bool CreateSession(std::shared_ptr<rdshared::CPseudoSocket> socket,
                       std::shared_ptr<rdshared::CConnectParam> params) override
    {
        if (!socket || !params || handedOver.size() >= kMaxHandedOver)
            return false;
        handedOver.push_back(params);
        return true;
    }
    std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t sessionId) override
    {
        return session->GetSessionID() == sessionId ? session : nullptr;
    }
    std::shared_ptr<rdshared::CConnectParam> GetMeetingConnectParam() override { return {}; }
    uint32_t CountScreenSessions() override { return 0; }

    std::shared_ptr<rdshared::CServerClientBase> session;
    std::vector<std::shared_ptr<rdshared::CConnectParam>> handedOver;
};

uint32_t KnownId(uint8_t byte) { return 1 + byte % 4; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    rdshared::InterProcessSharedInstance.Set(std::make_shared<SilentLink>());
    rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const auto manager = std::make_shared<Manager>();
    const auto params = rdshared::CConnectParam::CreateForIncoming(manager, false);
    params->SessionID = KnownId(0);
    manager->session = std::make_shared<Session>(params);
    rdgui::IpcClientCommandHandlerImpl client(
        manager, [](const std::weak_ptr<rdshared::ISessionManager>& m) { return std::make_shared<QuietLogin>(m); },
        [](const std::shared_ptr<rdshared::CLogin>&) {}, [](uint32_t) {});
    rdgui::IpcServerCommandHandler server(std::make_shared<rdgui::IpcClientServerBaseCommandHandlerImpl>(manager));

    std::set<uint32_t> touched;
    std::size_t pos = 0;
    for (std::size_t n = 0; pos + 3 <= size && n < kMaxCommands; ++n) {
        const uint8_t type = kTypes[data[pos] % std::size(kTypes)];
        const uint8_t flags = data[pos + 1];
        const std::size_t length = std::min<std::size_t>(data[pos + 2], size - pos - 3);
        pos += 3;
        BCommand command;
        command.TryDeserialize(data + pos, static_cast<int32_t>(length));
        pos += length;
        command.SetType(type);
        command.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassSessionControl);
        if (flags & 2)
            command.SetParamU32(252, KnownId(flags >> 2));
        const uint32_t sessionId = command.GetParamU32(252).value;
        touched.insert(sessionId);
        const bool hadSocket = rdshared::CPseudoSocket::Find(sessionId) != nullptr;
        if (flags & 1)
            rdshared::CPseudoSocket::GetOrCreate(sessionId);
        const std::size_t before = manager->handedOver.size();
        if (!client.HandleCommand(command))
            std::abort();
        if (server.HandleCommand(command) != (type == 12))
            std::abort();
        // A refused hand-over leaves no socket of its own behind.
        if (type == 3 && !hadSocket && !(flags & 1) && manager->handedOver.size() == before &&
            rdshared::CPseudoSocket::Find(sessionId))
            std::abort();
    }
    const auto registry = rdshared::LoginRegistry::GetInstance();
    if (registry->Count() > rdgui::IpcClientCommandHandlerImpl::kMaxRunningLogins ||
        manager->handedOver.size() > kMaxHandedOver)
        std::abort();
    registry->StopAll();
    for (const uint32_t id : touched)
        if (const auto socket = rdshared::CPseudoSocket::Find(id))
            socket->Close(false);
    return 0;
}
