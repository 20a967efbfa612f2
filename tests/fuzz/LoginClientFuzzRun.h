// The controlling login as the three partner-command fuzz targets drive it: the input's first byte
// chooses the connection mode and whether a password, a meeting password and a token are set; the
// rest is a sequence of command wire forms, each delivered to the login's socket before one step
// of the login runs (every read after the last command finds the socket empty and ends the step).
#pragma once

#include "core/BCommand.h"
#include "gui/client/CLoginClient.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/ISessionManager.h"
#include "settings/UserSettingsKeys.h"
#include "../support/LoginClientSteps.h"
#include "../support/QuietLogging.h"
#include "../support/TestUserSettings.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace rdfuzz {

// The IPC link: whatever the login sends goes nowhere.
class DroppingLink : public rdinterprocessbase::InterProcessBase {
public:
    DroppingLink() : InterProcessBase(ProcessTypeGUI, {}) {}
    uint32_t SendCommand(rdhelper::BCommand&, uint32_t, ReplyCallback, uint32_t, bool) override { return 1; }
    uint32_t GetDestinationMask(bool) const override { return 0; }

protected:
    void EventConnectFailed() override {}
    void EventReadFailed() override {}
    void TerminateProcess() override {}
};

class NoSessions : public rdshared::ISessionManager {
public:
    std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t) override { return {}; }
    bool CreateSession(std::shared_ptr<rdshared::CPseudoSocket>, std::shared_ptr<rdshared::CConnectParam>) override
    {
        return true;
    }
    std::shared_ptr<rdshared::CConnectParam> GetMeetingConnectParam() override { return {}; }
};

inline void InitializeLoginClientFuzz()
{
    rdtest::SwitchLoggingOff();
    static const auto settings = std::make_shared<rdtest::TestUserSettings>();
    static const auto link = std::make_shared<DroppingLink>();
    settings->SetValue(L"Version", std::wstring(L"15.0.1"), true, rdhelper::ChangedByUser);
    rdshared::UserSettingsInstance.Set(settings);
    rdshared::InterProcessSharedInstance.Set(link);
}

// What a step saw: the commands delivered before it.
using LoginStep = std::function<void(rdgui::CLoginClient& client, const std::vector<rdhelper::BCommand>& commands)>;

inline int RunLoginClientFuzz(const uint8_t* data, size_t size, const LoginStep& step)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    static const auto manager = std::make_shared<NoSessions>();
    static uint32_t nextSession = 1;
    const uint8_t choice = data[0];
    static constexpr uint32_t kModes[] = {1, 5, 6, 9, 10, 7, 0, 2};
    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = nextSession++;
    params->PartnerText = L"123456789";
    params->SetConnectionMode(kModes[choice & 7]);
    if (choice & 16)
        params->Outgoing.MeetingPassword = L"meeting";
    if (choice & 32)
        params->OutgoingLogin.TokenText = L"token";
    if (choice & 64)
        params->RestoreSessionToken = 77;
    const auto client = rdtest::LoginClientSteps::Create(manager, params, (choice & 8) ? L"password" : L"");
    client->SetReadLimit(std::chrono::milliseconds(0));
    std::vector<rdhelper::BCommand> commands;
    size_t offset = 1;
    while (offset < size && commands.size() < 16) {
        rdhelper::BCommand command;
        const int32_t used = command.TryDeserialize(data + offset, int32_t(size - offset));
        if (used <= 0)
            break;
        offset += size_t(used);
        client->GetSocket()->Deliver(std::make_shared<rdhelper::BCommand>(command));
        commands.push_back(std::move(command));
    }
    step(*client, commands);
    client->GetSocket()->Close(false);
    return 0;
}

// Whether a text is as the login keeps the partner's texts: short and without control characters.
inline bool IsCleanPartnerText(const std::wstring& text)
{
    if (text.size() > rdgui::CLoginClient::kMaxPartnerTextLength)
        return false;
    for (const wchar_t c : text)
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e))
            return false;
    return true;
}

} // namespace rdfuzz
