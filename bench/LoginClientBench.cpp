// One whole login of the controlling side against the incoming side's login, both in one process
// over a pair of pseudo sockets (greeting, information, the challenge digest and the SRP proof of
// the session password, the verdict and the connection mode, each on its own login thread),
// beside the bare SRP computation of the crypto layer that it is made of: the login should cost
// at most 1.5 times the SRP alone.
#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "crypto/SRP.h"
#include "gui/client/CLoginClient.h"
#include "ipc/InterProcessBase.h"
#include "network/BlockInformationStore.h"
#include "platform/DisplayPower.h"
#include "login/BlockInformation.h"
#include "session/CConnectParam.h"
#include "login/CLoginServer.h"
#include "session/CPseudoSocket.h"
#include "session/CSRPPasswordHelper.h"
#include "session/CTimedCallback.h"
#include "session/ClientSettingsKeys.h"
#include "session/ISessionManager.h"
#include "login/LoginProtocol.h"
#include "settings/UserSettingsKeys.h"
#include "../tests/support/TestUserSettings.h"

#include <benchmark/benchmark.h>

#include <map>
#include <mutex>
#include <stdexcept>

namespace {

namespace keys = rdclientbase::ClientSettingsKeys;
namespace login = rdshared::login;
using rdencrypt::SRP;
using rdhelper::BCommand;
using rdhelper::ByteBuffer;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;

const std::wstring kPassword = L"s3ss10n-pw";
constexpr uint32_t kPartnerID = 987654321;

// The network sides of both computers: partner commands cross to the paired session, the incoming
// login's block records are kept as the service keeps them, and nothing else is answered.
class PairLink : public rdinterprocessbase::InterProcessBase {
public:
    PairLink() : InterProcessBase(ProcessTypeGUI, {}) {}
    void Pair(uint32_t first, uint32_t second)
    {
        std::lock_guard lock(m_lock);
        m_pairs.clear();
        m_pairs[first] = second;
        m_pairs[second] = first;
    }
    uint32_t SendCommand(BCommand& command, uint32_t, ReplyCallback callback, uint32_t, bool) override
    {
        if (command.GetType() == rdclientbase::BlockInformationCommand::Type &&
            command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassIpcControl) {
            std::shared_ptr<BCommand> answer;
            {
                std::lock_guard lock(m_lock);
                if (auto received = m_store.Receive(command, {ProcessTypeGUI, 0}))
                    answer = std::make_shared<BCommand>(*received);
            }
            if (answer && callback)
                callback(answer, rdclientbase::CallbackAnswered);
            return 1;
        }
        if (callback) {
            callback(std::make_shared<BCommand>(), rdclientbase::CallbackFailed);
            return 1;
        }
        uint32_t target = 0;
        if (command.HasParam(CPseudoSocket::ParamSendClass)) {
            std::lock_guard lock(m_lock);
            const auto pair = m_pairs.find(command.GetParamU32(CPseudoSocket::ParamSessionID).value);
            if (pair != m_pairs.end())
                target = pair->second;
        }
        if (target != 0)
            if (const auto socket = CPseudoSocket::Find(target)) {
                auto copy = std::make_shared<BCommand>(command);
                copy->RemoveRoutingParams();
                socket->Deliver(copy);
            }
        return 1;
    }
    uint32_t GetDestinationMask(bool) const override { return 0; }

protected:
    void EventConnectFailed() override {}
    void EventReadFailed() override {}
    void TerminateProcess() override {}

private:
    std::mutex m_lock;
    std::map<uint32_t, uint32_t> m_pairs;
    rdnetwork::BlockInformationStore m_store;
};

class Sessions : public rdshared::ISessionManager {
public:
    std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t) override { return {}; }
    bool CreateSession(std::shared_ptr<CPseudoSocket>, std::shared_ptr<CConnectParam>) override { return true; }
    std::shared_ptr<CConnectParam> GetMeetingConnectParam() override { return {}; }
};

class NoDisplay : public rdplatform::DisplayPower {
public:
    bool ReportUserActivity() override { return true; }
    bool SwitchDisplayOn() override { return true; }
};

struct Setup {
    Setup()
    {
        rdhelper::SetModuleType(1);
        const auto set = [this](const std::wstring& key, const rdhelper::PropertyValue& value) {
            settings->SetValue(key, value, true, rdhelper::ChangedByUser);
        };
        set(L"Version", std::wstring(L"15.0.1"));
        set(keys::kClientIdOfSession, int32_t(321));
        set(keys::kSecurity_Security_Limit_Authentication_Level, int32_t(rdshared::CLoginServer::AccessPassword));
        set(rdshared::UserSettingsKeys::SessionPasswordData,
            rdclientbase::CSRPPasswordHelper::StorePassword(kPassword, *settings));
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdplatform::DisplayPower::SetForTesting(display);
        rdshared::CLoginServer::SetConsoleSeatFile("/nonexistent/seat0");
    }
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<PairLink> link = std::make_shared<PairLink>();
    std::shared_ptr<NoDisplay> display = std::make_shared<NoDisplay>();
    std::shared_ptr<Sessions> sessions = std::make_shared<Sessions>();
};

Setup& Get()
{
    static Setup setup;
    return setup;
}

} // namespace

static void BM_WholeLogin(benchmark::State& state)
{
    Setup& setup = Get();
    uint32_t nextId = 20000;
    for (auto _ : state) {
        const uint32_t incomingId = nextId, controllingId = nextId + 1;
        nextId += 2;
        setup.link->Pair(incomingId, controllingId);
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = controllingId;
        params->PartnerText = std::to_wstring(kPartnerID);
        params->SetConnectionMode(CConnectParam::ModeRemoteControl);
        const auto client = rdgui::CLoginClient::Create(setup.sessions, params, kPassword);
        // The controlling socket before the incoming side greets, which it does at once.
        const auto socket = CPseudoSocket::GetOrCreate(controllingId);
        BCommand incoming(login::IpcIncomingConnection, login::IpcClassSession);
        incoming.SetParamU32(1, kPartnerID);
        const auto server = rdshared::CLoginServer::Create(setup.sessions);
        server->ConnectionIncoming(incoming, incomingId);
        client->Start();
        client->Wait();
        if (!client->Succeeded())
            throw std::runtime_error("login failed");
        // The incoming side's login ends once it has the connection mode.
        server->Stop();
        if (const auto socket = server->GetSocket())
            socket->Close(false);
        socket->Close(false);
    }
}
BENCHMARK(BM_WholeLogin)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: the SRP of the session password alone, both sides in this thread.
static void BM_BareSRP(benchmark::State& state)
{
    const ByteBuffer salt = SRP::CreateSalt();
    const std::wstring identifier = L"123456789";
    const ByteBuffer verifier = SRP::CreatePasswordVerifier(salt, identifier, kPassword);
    for (auto _ : state) {
        SRP client(kPassword, ByteBuffer());
        const ByteBuffer clientData = client.CreateClientData();
        ByteBuffer challenge, serverSecret, clientSecret;
        if (!SRP::CreateChallengeAndSecret(clientData, verifier, challenge, serverSecret) ||
            !client.FinishLogin(challenge, salt, identifier, clientSecret) || clientSecret != serverSecret)
            throw std::runtime_error("SRP failed");
        benchmark::DoNotOptimize(clientSecret);
    }
}
BENCHMARK(BM_BareSRP)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
