// The controlling login against the incoming side's own login in one process, over a pair of
// pseudo sockets, for the proofs that only the two halves together can check: the digests of the
// restore token and of the additional password are what the incoming side's check accepts, and
// neither lets a wrong secret in.
#include "gui/client/CLoginClient.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "core/TextConversion.h"
#include "platform/DisplayPower.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "login/CLoginServer.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "session/ISessionManager.h"
#include "login/LoginProtocol.h"
#include "settings/UserSettingsKeys.h"
#include "support/BlockStoreLink.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

namespace loginclientagainstincomingtest {
namespace {

using rdgui::CLoginClient;
using rdhelper::BCommand;
using rdshared::CConnectParam;
using rdshared::CLoginServer;
namespace keys = rdclientbase::ClientSettingsKeys;
namespace login = rdshared::login;

constexpr uint32_t kPartnerID = 555000111;

class Sessions : public rdshared::ISessionManager {
public:
    std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t) override { return {}; }
    bool CreateSession(std::shared_ptr<rdshared::CPseudoSocket>, std::shared_ptr<CConnectParam>) override
    {
        return true;
    }
    std::shared_ptr<CConnectParam> GetMeetingConnectParam() override { return {}; }
};

class NoDisplay : public rdplatform::DisplayPower {
public:
    bool ReportUserActivity() override { return true; }
    bool SwitchDisplayOn() override { return true; }
};

TEST(LoginClientAgainstIncoming, TheRestoreTokenAndTheAdditionalPasswordProveThemselves)
{
    rdhelper::SetModuleType(1);
    rdplatform::ScopedManualClock clock{9000000};
    rdtest::ScratchFolder folder;
    const auto link = std::make_shared<rdtest::BlockStoreLink>(0);
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    const auto set = [&](const std::wstring& key, const rdhelper::PropertyValue& value) {
        settings->SetValue(key, value, true, rdhelper::ChangedByUser);
    };
    set(L"Version", std::wstring(L"15.0.1"));
    set(keys::kClientIdOfSession, int32_t(321));
    set(keys::kSecurity_Security_Limit_Authentication_Level, int32_t(CLoginServer::AccessPassword));
    rdshared::InterProcessSharedInstance.Set(link);
    rdshared::UserSettingsInstance.Set(settings);
    const auto display = std::make_shared<NoDisplay>();
    rdplatform::DisplayPower::SetForTesting(display);
    CLoginServer::SetConsoleSeatFile((folder.Path() / "seat0").string());
    const auto sessions = std::make_shared<Sessions>();

    struct Case {
        const char* name;
        uint32_t incomingToken; // the token the incoming side offers, 0 none
        uint32_t controllingToken;
        std::wstring incomingAdditional;
        std::wstring controllingAdditional;
        bool in;
    };
    const Case cases[] = {
        {"restore token", 4711, 4711, L"", L"", true},
        {"wrong restore token", 4711, 4712, L"", L"", false},
        {"additional password", 0, 0, L"fur-ther", L"fur-ther", true},
        {"wrong additional password", 0, 0, L"fur-ther", L"further", false},
        {"no secret the incoming side knows", 0, 4711, L"", L"fur-ther", false},
    };
    uint32_t nextId = 9600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The incoming side offers a token made within the hour, once.
        set(keys::kRestore_Session_Notify_ID, int32_t(c.incomingToken ? kPartnerID : 0));
        set(keys::kRestore_Session_Token, int32_t(c.incomingToken));
        set(keys::kRestore_Session_Token_Time,
            rdhelper::Utf8ToWString(boost::posix_time::to_iso_string(
                                        boost::posix_time::second_clock::universal_time() - boost::posix_time::minutes(5))
                                        .substr(0, 15)));
        const uint32_t incomingId = nextId, controllingId = nextId + 1;
        nextId += 2;
        link->Pair(incomingId, controllingId);
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = controllingId;
        params->PartnerText = std::to_wstring(kPartnerID);
        params->SetConnectionMode(CConnectParam::ModeRemoteControl);
        params->RestoreSessionToken = c.controllingToken;
        params->OutgoingLogin.SecondChallengeText = c.controllingAdditional;
        // No session password on either side: only the digests can let the login in.
        const auto client = CLoginClient::Create(sessions, params, L"");
        // The controlling socket first: the pair link drops what is sent to a socket that does not
        // exist yet, and the incoming side greets at once.
        const auto socket = rdshared::CPseudoSocket::GetOrCreate(controllingId);
        BCommand incoming(login::IpcIncomingConnection, login::IpcClassSession);
        incoming.SetParamU32(1, kPartnerID);
        if (!c.incomingAdditional.empty())
            incoming.SetParamString(15, c.incomingAdditional);
        const auto server = CLoginServer::Create(sessions);
        server->ConnectionIncoming(incoming, incomingId);
        client->Start();
        client->Wait();
        EXPECT_EQ(client->Succeeded(), c.in) << rdhelper::WStringToUtf8(client->GetLastStatus());
        // The one-shot secrets are gone after the answer.
        EXPECT_EQ(params->RestoreSessionToken, 0u);
        EXPECT_TRUE(params->OutgoingLogin.SecondChallengeText.empty());
        if (const auto socket = server->GetSocket())
            socket->Close(false);
        server->Stop();
        if (!client->Succeeded())
            client->CloseAfterFailure();
    }

    CLoginServer::SetConsoleSeatFile({});
    rdplatform::DisplayPower::SetForTesting({});
    rdshared::UserSettingsInstance.Reset();
    rdshared::InterProcessSharedInstance.Reset();
}

} // namespace
} // namespace loginclientagainstincomingtest
