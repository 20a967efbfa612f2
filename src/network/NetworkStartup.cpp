#include "network/NetworkStartup.h"

#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/ClientIdForServer.h"
#include "core/Logging.h"
#include "core/MID.h"
#include "core/ModuleType.h"
#include "core/RCmdAckMap.h"
#include "core/RecurringTimer.h"
#include "core/RuntimeReference.h"
#include "core/SharedInstance.h"
#include "core/ThreadHelpers.h"
#include "ipc/CIOService.h"
#include "network/CClientMID.h"
#include "network/CInterProcessNetwork.h"
#include "network/CKeepAliveClientClient.h"
#include "network/COnlineNotificationDispatcher.h"
#include "network/CProxyConfiguration.h"
#include "network/CSendCommandToMaster.h"
#include "network/CStatisticManager.h"
#include "network/CStatistics.h"
#include "network/CTerminalServer.h"
#include "network/IRDNetwork.h"
#include "network/CProcessCommandHandlerKeepAliveClient.h"
#include "network/InstantSupportCommandHandler.h"
#include "network/KeepAliveSecureNetworkRouter.h"
#include "network/IncomingRoutedSession.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/PendingAuthenticationTexts.h"
#include "network/RDSessionInformationManager.h"
#include "network/RouterCommandHandlerRelayClient.h"
#include "network/SecureNetwork.h"
#include "session/CTimedCallback.h"
#include "session/ClientSettingsKeys.h"
#include "session/ProxyInfo.h"
#include "transport/CAcceptServer.h"
#include "transport/CAsioStatistics.h"
#include "transport/CKeepAliveChannelClient.h"
#include "transport/CKeepAliveClient.h"
#include "transport/CMasterConnectorAsio.h"
#include "transport/CRouterCommandHandlerSend.h"
#include "transport/ConnectionManager.h"
#include "transport/IConnection.h"
#include "transport/MasterEncryption.h"
#include "transport/RemoteSessionManager.h"
#include "transport/TransportSettings.h"

#include <boost/format.hpp>
#include <cryptopp/osrng.h>

#include <condition_variable>
#include <deque>
#include <thread>
#include <mutex>
#include <system_error>

namespace rdnetwork {

namespace {

namespace LogLevel = rdhelper::LogLevel;
namespace Keys = rdclientbase::ClientSettingsKeys;

constexpr uint32_t kStatisticProxySettings = 16;
constexpr uint32_t kStatisticPlatform = 109;
constexpr uint32_t kStatisticOSType = 111;
constexpr int64_t kOSTypeOfThisPlatform = 2;
constexpr uint32_t kProcessTypeGUI = 2;
constexpr int32_t kStartupProtocolTcp = 8;

constexpr const wchar_t* kIsDemoMachine = L"IsDemoMachine";
constexpr const wchar_t* kDemoPassword = L"Demo_Password";
// Text, kept by the store's stored-data cipher: the demo password is a session password.
constexpr uint32_t kDemoPasswordFlags = 0x40000009;
constexpr uint32_t kDemoPasswordType = 0x108;

// StartupHalvorn, ShutdownHalvorn, Online and Offline hold it; recursive because the start-up
// asks the IPC network to decide, which calls Online or Offline on the same thread.
std::recursive_mutex& StartupMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// Runs the transitions one after the other on a thread of its own, never the caller's nor the I/O
// worker's: the going-offline work blocks until work on the I/O worker is done. One thread serves
// a run of transitions and ends when none is left, so a burst of requests costs one thread.
class TransitionQueue {
public:
    ~TransitionQueue()
    {
        Wait();
        std::lock_guard lock(m_Lock);
        if (m_Worker.joinable())
            m_Worker.join();
    }

    void Post(std::function<void()> work)
    {
        std::thread finished;
        {
            std::lock_guard lock(m_Lock);
            m_Waiting.push_back(std::move(work));
            if (m_Busy)
                return;
            m_Busy = true;
            // The worker of the last run has left its loop; it is joined outside the lock.
            finished = std::move(m_Worker);
            m_Worker = std::thread([this] { Run(); });
            m_WorkerId = m_Worker.get_id();
        }
        if (finished.joinable())
            finished.join();
    }

    // Until every transition posted so far, and any posted meanwhile, has run.
    // A transition cannot wait for itself: on the worker this returns at once.
    void Wait()
    {
        std::unique_lock lock(m_Lock);
        if (m_Busy && std::this_thread::get_id() == m_WorkerId) {
            RD_LOG(LogLevel::Error, L"NetworkStartup: a transition cannot wait for the transitions");
            return;
        }
        m_Idle.wait(lock, [this] { return !m_Busy; });
    }

private:
    void Run()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(m_Lock);
                if (m_Waiting.empty()) {
                    m_Busy = false;
                    m_Idle.notify_all();
                    return;
                }
                work = std::move(m_Waiting.front());
                m_Waiting.pop_front();
            }
            work();
        }
    }

    std::mutex m_Lock;
    std::condition_variable m_Idle;
    std::deque<std::function<void()>> m_Waiting;
    bool m_Busy = false;
    std::thread m_Worker;
    std::thread::id m_WorkerId;
};

TransitionQueue& Transitions()
{
    static TransitionQueue queue;
    return queue;
}

rdhelper::SharedInstance<const std::wstring> g_Language;
// Under the start-up mutex: StartupHalvorn is running (a hook may call it again).
bool g_Starting = false;
rdhelper::SharedInstance<SecureNetwork> g_SecureNetwork;

std::shared_ptr<IRDNetwork> Configuration()
{
    const auto network = NetworkConfigurationInstance.Get();
    return network ? network : std::make_shared<rdconfig::RDNetwork>();
}

std::shared_ptr<MachineSettings> Machine()
{
    return std::dynamic_pointer_cast<MachineSettings>(MachineSettingsInstance.Get());
}

void Set(rdhelper::ISettings& settings, const std::wstring& key, const rdhelper::PropertyValue& value)
{
    settings.SetProperty(key, value, false, rdhelper::ChangedByLogic);
}

// Without the start-up mutex: the start-up holds it while it waits for the first transition, and a
// transition (through a hook or a setting's reaction) may ask for the next one.
void Chain(std::function<void()> work)
{
    Transitions().Post(std::move(work));
}

// Applied when going online; other values leave the protocols as they are.
int32_t ProtocolsForcedBy(int32_t forceUseHttp, int32_t allowed)
{
    switch (forceUseHttp) {
    case 1:
        return 3;
    case 2:
        return 1;
    case 3:
        return 7;
    default:
        return allowed;
    }
}

void GoOnline()
{
    if (GetOnlineState() != EOnlineState::Offline)
        return;
    SetOnlineState(EOnlineState::Online);
    rdhelper::SetThreadName(L"OnlineInternal_Network");
    const auto settings = Machine();
    if (!settings)
        return;
    if (!settings->GetBool(Keys::kLanOnly))
        RD_LOG(LogLevel::Info, L"Rondelmark is going online!");
    rdhelper::ResetRuntimeReference();
    ProxyConfigurationInstance.Set(std::make_shared<CProxyConfiguration>(settings));
    rdasiolib::RemoteSessionManager::ResetClearing();
    rdasiolib::InitMasterEncryption();
    const auto network = Configuration();
    network->MasterEncryptionMade();
    network->GoingOnline();
    const int32_t allowed = settings->GetInt(MachineSettings::kAllowedConnectionProtocols);
    const int32_t forced = ProtocolsForcedBy(settings->GetInt(MachineSettings::kForceUseHttp), allowed);
    if (forced != allowed)
        Set(*settings, MachineSettings::kAllowedConnectionProtocols, forced);
    if (const auto client = KeepAliveClientInstance.Get())
        client->PostStart();
    network->WentOnline(settings);
}

void GoOffline(EOnlineState newState)
{
    const EOnlineState state = GetOnlineState();
    if (state == EOnlineState::Offline) {
        SetOnlineState(newState);
        return;
    }
    if (state != EOnlineState::Online)
        return;
    SetOnlineState(newState);
    rdhelper::SetThreadName(L"OfflineInternal_Network");
    RD_LOG(LogLevel::Info, L"Rondelmark is going offline!");
    rdasiolib::RemoteSessionManager::ClearAllRemoteSessions();
    if (const auto client = KeepAliveClientInstance.Get()) {
        client->PostStop();
        client->WaitUntilStopped();
    }
    RDSessionInformationManager::CreateInstance();
    if (const auto manager = RDSessionInformationManager::GetInstance())
        manager->EndAllSessions(newState == EOnlineState::ShutDown ? kEndReasonShutdown : kEndReasonOffline);
    ProxyConfigurationInstance.Reset();
    if (const auto settings = Machine())
        Set(*settings, MachineSettings::kConnectionProtocol, settings->GetDefaultConnectionProtocol());
}

// Gives the demo machine a new four-digit session password at every start.
void DrawDemoPassword(MachineSettings& settings)
{
    if (!settings.HasProperty(kIsDemoMachine) || !settings.GetBool(kIsDemoMachine))
        return;
    if (!settings.HasProperty(kDemoPassword))
        settings.AddProperty(kDemoPassword, std::wstring(), kDemoPasswordFlags, kDemoPasswordType);
    CryptoPP::AutoSeededRandomPool pool(false, 32);
    const uint32_t drawn = pool.GenerateWord32(0, 8999) + 1000;
    Set(settings, kDemoPassword, std::to_wstring(drawn));
}

// The machine settings' reactions reach the rest of the network side through these.
MachineSettings::NetworkLinks LinksFor(const std::weak_ptr<CInterProcessNetwork>& weakInterProcess)
{
    MachineSettings::NetworkLinks links;
    links.sendToProcesses = [weakInterProcess](const rdhelper::BCommand& command, uint32_t mask, int32_t session) {
        const auto ipc = weakInterProcess.lock();
        rdhelper::BCommand copy = command;
        return ipc && ipc->SendBCommand(copy, mask, session, false);
    };
    links.updateOnlineState = [weakInterProcess] {
        if (const auto ipc = weakInterProcess.lock())
            ipc->UpdateOnlineState();
    };
    links.initMasterEncryption = [](bool) { rdasiolib::InitMasterEncryption(); };
    links.reconnectKeepAlive = [] {
        if (const auto client = KeepAliveClientInstance.Get())
            client->Reconnect(true);
    };
    links.runKeepAlive = [](bool run) {
        const auto client = KeepAliveClientInstance.Get();
        if (!client)
            return;
        if (run)
            client->PostStart();
        else
            client->PostStop();
    };
    links.lanAcceptServer = &RDSessionInformationManager::RunLanAcceptServer;
    links.setStatistic = [](uint32_t statistic, int32_t value) {
        if (const auto statistics = StatisticManagerInstance.Get())
            statistics->SetValue(statistic, value);
    };
    links.connectOnlineNotification = [] { COnlineNotificationDispatcher::GetInstance()->ConnectSettings(); };
    return links;
}

// The quick-support editions take instant-support sessions.
bool TakesInstantSupport()
{
    return rdhelper::IsOrvatineModule() || rdhelper::IsModule21();
}

bool SendToMaster(const rdhelper::BCommand& command, uint32_t clientId)
{
    rdhelper::BCommand copy = command;
    return CSendCommandToMaster::SendBCommandToMaster(copy, clientId) != 0;
}

} // namespace

void InitializeNetwork(std::shared_ptr<IRDNetwork> network)
{
    {
        std::lock_guard lock(StartupMutex());
        if (GetOnlineState() != EOnlineState::NotStarted || g_Starting) {
            RD_LOG(LogLevel::Error, L"InitializeNetwork: the network side is already started");
            return;
        }
    }
    NetworkConfigurationInstance.Set(network);
    const auto hooks = Configuration();
    const auto interProcess = std::make_shared<CInterProcessNetwork>();
    StatisticManagerInstance.Set(std::make_shared<CStatisticManager>());
    InterProcessNetworkInstance.Set(interProcess);
    const std::weak_ptr<CInterProcessNetwork> weakInterProcess = interProcess;
    rdasiolib::IConnection::SetProxyCredentialsRequestHandler(
        [weakInterProcess](const std::wstring& text, rdasiolib::IConnection::ProxyCredentialsAnswer answer) {
            if (const auto ipc = weakInterProcess.lock())
                ipc->ShowProxyDialog(text, std::move(answer));
            else if (answer)
                answer(false, rdhelper::ProxyOptions(L"", 0, std::nullopt, std::nullopt));
        });
    hooks->InterProcessNetworkMade(interProcess);

    const auto settings = std::make_shared<MachineSettings>();
    MachineSettingsInstance.Set(settings);
    ClientSettingsInstance.Set(settings);
    rdasiolib::SetTransportSettings(settings);
    StatisticsInstance.Set(std::make_shared<CStatistics>(settings, &SendToMaster));
    settings->SetNetworkLinks(LinksFor(interProcess));
    hooks->MachineSettingsMade(settings);
    settings->LoadMachineSettings(0, 0);
    hooks->InterProcessNetworkPrepared(interProcess);
    hooks->InterProcessNetworkConnected(interProcess);
    hooks->SettingsAndInterProcessNetwork(settings, interProcess);
    hooks->SettingsConnected(settings, interProcess);

    const auto secureRouter = std::make_shared<KeepAliveSecureNetworkRouter>();
    const auto secure = std::make_shared<SecureNetwork>(settings, secureRouter);
    g_SecureNetwork.Set(secure);
    // Secure-channel commands that the routers deliver to this machine reach the secure network.
    CProcessCommandHandlerKeepAliveClient::SetSecureNetworkRouter(secureRouter);
    hooks->SecureNetworkMade(secure, settings, interProcess);
    hooks->NetworkInitialized();
    if (TakesInstantSupport())
        InstantSupportCommandHandler::GetInstance();
}

bool StartupHalvorn(const std::wstring& language, NetworkMode mode, std::shared_ptr<rdclientbase::ProxyInfo> proxy)
{
    std::unique_lock lock(StartupMutex());
    const EOnlineState state = GetOnlineState();
    if (state != EOnlineState::NotStarted)
        return state != EOnlineState::ShutDown;
    if (g_Starting) {
        RD_LOG(LogLevel::Error, L"StartupHalvorn: called again while it starts");
        return false;
    }
    g_Starting = true;
    struct StartingMark {
        ~StartingMark() { g_Starting = false; }
    } startingMark;
    const auto settings = Machine();
    const auto interProcess = InterProcessNetworkInstance.Get();
    if (!settings || !interProcess) {
        RD_LOG(LogLevel::Error, L"StartupHalvorn: the network side was not initialised");
        return false;
    }

    InitClientMID(settings);
    g_Language.Set(std::make_shared<const std::wstring>(language));
    SetAcceptRequestConnect(&AcceptRoutedRequestConnect);
    {
        auto key = std::make_shared<SessionKeyBytes>();
        CryptoPP::AutoSeededRandomPool pool;
        pool.GenerateBlock(key->data(), key->size());
        SessionKeyInstance.Set(std::move(key));
    }
    rdhelper::CLogging& logging = rdhelper::CLogging::Instance();
    Set(*settings, rdhelper::Settings::kLogDirectory, logging.GetLogDirectory());
    rdhelper::SetClientIdForServer(nullptr, settings->GetInt(rdhelper::Settings::kClientID), L"");
    logging.Start(settings, rdhelper::MID::GetInstance());

    if (const auto statistics = StatisticManagerInstance.Get()) {
        statistics->SetValue(kStatisticProxySettings, settings->GetInt(rdhelper::Settings::kProxyType));
        static_assert(sizeof(void*) == 8 || sizeof(void*) == 4);
        statistics->SetText(kStatisticPlatform, sizeof(void*) == 8 ? L"x64" : L"x86");
        statistics->SetValue(kStatisticOSType, kOSTypeOfThisPlatform);
    }
    DrawDemoPassword(*settings);

    Rondelmark_ClientFunctions::CMasterConnectorAsio::InstallRegisterUserBuilder();
    CKeepAliveClientClient::CreateInstance();
    Rondelmark_ClientFunctions::CKeepAliveChannelClient::Install();
    (void)rdasiolib::CAsioStatistics::GetInstance();
    RouterCommandHandlerRelayFactoryClient::Install();
    rdasiolib::CRouterCommandHandlerSendFactory::Install();

    settings->ConnectNetworkCallbacks();
    settings->RestoreAttractionGUIDFromBackup();
    settings->UpdateLanAcceptServer();
    const auto hooks = Configuration();
    hooks->BeforeInterProcessNetworkStart(settings, interProcess);
    hooks->SettingsReadyForStart(settings);

    try {
        interProcess->Start(mode);
    } catch (const std::system_error& error) {
        rdhelper::LogException(L"Caught exception while starting InterProcessNetwork.", error);
        return false;
    }
    CTerminalServer::GetInstance()->Start();
    if (proxy) {
        PreferredProxyInstance.Set(proxy);
        const int32_t allowed = settings->GetInt(MachineSettings::kAllowedConnectionProtocols);
        if (allowed != kStartupProtocolTcp)
            Set(*settings, MachineSettings::kAllowedConnectionProtocols, allowed & ~kStartupProtocolTcp);
    }
    SetOnlineState(EOnlineState::Offline);
    interProcess->UpdateOnlineState();
    Transitions().Wait();

    hooks->FirstTransitionFinished();
    hooks->StartupAfterFirstTransition();
    hooks->StartupSettingsAfterFirstTransition(settings);
    const std::weak_ptr<CInterProcessNetwork> weakInterProcess = interProcess;
    hooks->StartupFinished(settings, [weakInterProcess](const std::shared_ptr<rdhelper::BCommand>& command) {
        const auto ipc = weakInterProcess.lock();
        if (!ipc || !command)
            return;
        rdhelper::BCommand copy = *command;
        ipc->SendBCommand(copy, kProcessTypeGUI, CInterProcessNetwork::kAllSessions, false);
    });
    return true;
}

void Online()
{
    Chain(&GoOnline);
}

void Offline(EOnlineState newState)
{
    // Shutting down is ShutdownHalvorn's; any other state is not a way offline.
    if (newState != EOnlineState::Offline) {
        RD_LOG(LogLevel::Error, boost::wformat(L"Offline(%1%): only the state %2% can be asked for") %
                                    static_cast<uint32_t>(newState) % static_cast<uint32_t>(EOnlineState::Offline));
        return;
    }
    Chain([] { GoOffline(EOnlineState::Offline); });
}

void WaitForTransitions()
{
    Transitions().Wait();
}

std::wstring GetNetworkLanguage()
{
    const auto language = g_Language.Get();
    return language ? *language : std::wstring();
}

void ShutdownHalvorn()
{
    SetAcceptRequestConnect(nullptr);
    // Held for the whole shut-down: a second caller waits until it is over and then finds it done;
    // recursive for a hook that calls it again on the same thread.
    static std::recursive_mutex shutdownMutex;
    static bool begun = false;
    std::lock_guard shutdownLock(shutdownMutex);
    if (begun)
        return;
    {
        std::lock_guard lock(StartupMutex());
        const EOnlineState state = GetOnlineState();
        if (state == EOnlineState::NotStarted || state == EOnlineState::ShutDown)
            return;
        if (g_Starting) {
            RD_LOG(LogLevel::Error, L"ShutdownHalvorn: called while the network side starts; ignored");
            return;
        }
        begun = true;
        RDSessionInformationManager::CreateInstance();
        const auto manager = RDSessionInformationManager::GetInstance();
        if (manager)
            manager->Shutdown();
        Configuration()->ShutdownStarted();
        InstantSupportCommandHandler::ReleaseInstance();
        CProcessCommandHandlerKeepAliveClient::SetSecureNetworkRouter(nullptr);
        CTerminalServer::GetInstance()->Stop();
        Chain([] { GoOffline(EOnlineState::ShutDown); });
    }
    Transitions().Wait();

    const auto hooks = Configuration();
    hooks->ShutdownOfflineReached();
    hooks->ShutdownOfflineDone();

    if (const auto interProcess = InterProcessNetworkInstance.Get())
        interProcess->Stop();
    rdhelper::CLogging::Instance().StopRotation();
    PendingAuthenticationTextsInstance().Stop();
    rdhelper::RCmdAckMap::Shutdown();
    rdhelper::RecurringTimer::StopAll();
    rdclientbase::CTimedCallback::Global().Stop();
    // A secure connection's handshake limit would keep the I/O worker waiting for it.
    rdencrypt::SecureNetwork::ShutdownDelayedCalls();
    // The sessions had their orderly end above; a connection still waiting for its peer would
    // hold the I/O worker past the stop's wait and keep its session alive.
    rdasiolib::ConnectionManager::CloseStoppingConnections();
    rdhelper::CIOService::StopOnce();

    if (const auto manager = RDSessionInformationManager::GetInstance())
        manager->ClearAcceptServers();
    InterProcessNetworkInstance.Reset();
    hooks->InterProcessNetworkReleased();
    hooks->ShutdownReleasedLinks();
    hooks->ShutdownReleasedStatistics();
    StatisticManagerInstance.Reset();
    StatisticsInstance.Reset();
    hooks->StatisticsReleased();

    if (const auto settings = Machine()) {
        // A front of its own, so that the shut-down does not depend on the one made at start.
        SecureNetwork(settings, std::make_shared<KeepAliveSecureNetworkRouter>()).Shutdown();
    }
    g_SecureNetwork.Reset();

    Rondelmark_ClientFunctions::CKeepAliveChannelClient::Uninstall();
    Rondelmark_ClientFunctions::CKeepAliveClient::ResetInstance();
    KeepAliveClientInstance.Reset();
    KeepAliveProxyClientInstance.Reset();
    rdhelper::CIOService::DestroyOnce();
}

} // namespace rdnetwork
