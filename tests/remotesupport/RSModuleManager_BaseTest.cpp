// The module manager's common part: routing by command class and run-state mask, which types may
// be created (feature mask, edition, access control and the partner's negotiated flags), the
// listeners, and the shutdown.
#include "remotesupport/RSModuleManager_Base.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "remotesupport/IModuleStateListener.h"
#include "remotesupport/IRSModuleFactory.h"
#include "remotesupport/RSModule.h"
#include "remotesupport/RSModuleManager_Server.h"
#include "session/RCAccessControl.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingRSModuleSession.h"

#include <gtest/gtest.h>

#include <vector>

namespace rsmodulemanagerbasetest {
namespace {

namespace State = rdremotesupport::ModuleRunState;
namespace Type = rdremotesupport::RSModuleType;
using rdclientbase::RCAccessControl;
using rdremotesupport::RSModule;

// Takes every command class 12 offered to it, and writes down which module got it.
class TakingModule : public RSModule {
public:
    TakingModule(uint32_t type, const std::shared_ptr<rdremotesupport::RSModuleManager_Base>& manager,
                 std::vector<uint32_t>& takers)
        : RSModule(type, 1, 0, manager), m_takers(takers)
    {
    }
    bool ProcessRSCommand(const rdhelper::BCommand&, const Session&) override
    {
        m_takers.push_back(GetModuleType());
        return true;
    }

private:
    std::vector<uint32_t>& m_takers;
};

class Factory : public rdremotesupport::IRSModuleFactory {
public:
    std::shared_ptr<RSModule> CreateModule(uint32_t type, uint64_t,
                                           const std::shared_ptr<rdremotesupport::RSModuleManager_Base>& manager) override
    {
        return std::make_shared<TakingModule>(type, manager, takers);
    }
    std::vector<uint32_t> takers;
};

// A manager that supports and has in common every type, so the base's choices show alone.
class AllTypesManager : public rdremotesupport::RSModuleManager_Server {
public:
    using RSModuleManager_Server::RSModuleManager_Server;
    bool InitSupportedModules(uint32_t) override
    {
        for (uint32_t type = 1; type <= Type::Count; ++type) {
            m_supportedModules[type] = 1;
            m_commonModules[type] = 1;
        }
        return true;
    }
};

class Listener : public rdremotesupport::IModuleStateListener {
public:
    void OnModuleStateChanged(uint32_t type, uint32_t state, std::optional<uint32_t>) override
    {
        heard.emplace_back(type, state);
    }
    std::vector<std::pair<uint32_t, uint32_t>> heard;
};

class ManagerBaseTest : public testing::Test {
protected:
    ManagerBaseTest()
    {
        // The send-file module is the full version's.
        rdhelper::SetModuleType(1);
        manager->SetSession(session);
        manager->InitSupportedModules(0);
    }

    RCAccessControl Custom(int32_t fileTransfer, int32_t remoteControl, int32_t viewDesktop, int32_t shareWithMe)
    {
        RCAccessControl record(RCAccessControl::Custom);
        record.setFileTransfer(RCAccessControl::AccessValue(fileTransfer));
        record.setRemoteControl(RCAccessControl::AccessValue(remoteControl));
        record.setAllowPartnerViewDesktop(RCAccessControl::AccessValue(viewDesktop));
        record.setShareFilesWithMe(RCAccessControl::AccessValue(shareWithMe));
        return record;
    }

    std::shared_ptr<rdtest::RecordingRSModuleSession> session = std::make_shared<rdtest::RecordingRSModuleSession>();
    std::shared_ptr<AllTypesManager> manager = std::make_shared<AllTypesManager>(5);
    Factory factory;
};

TEST_F(ManagerBaseTest, CommandsOfOtherClassesAreRefused)
{
    rdtest::LogCapture log;
    EXPECT_FALSE(manager->ProcessCommand(rdhelper::BCommand(3, 3), session));
    rdhelper::BCommand classless(3, 0);
    EXPECT_FALSE(manager->ProcessCommand(classless, session));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Received Command with unknown CommandClass: 3"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Received Command with unknown CommandClass: 0"), 1);
}

TEST_F(ManagerBaseTest, ForwardingReachesTheLowestTypeInTheMask)
{
    manager->CreateModules(0xFFFFFFFFu, factory);
    // One module per state, by type: 1 Undefined, 2 Initialized, 3 Pending, 4 Started, 5 Stopped,
    // 6 Error.
    manager->GetModule(2)->setRunState(State::Initialized, session);
    manager->GetModule(3)->setRunState(State::Initialized, session);
    manager->GetModule(3)->setRunState(State::Pending, session);
    for (uint32_t type : {4u, 5u}) {
        manager->GetModule(type)->setRunState(State::Initialized, session);
        manager->GetModule(type)->setRunState(State::Started, session);
    }
    manager->GetModule(5)->setRunState(State::Stopped, session);
    for (uint32_t type = 6; type <= Type::Count; ++type)
        manager->GetModule(type)->setRunState(State::Error, session);

    const rdhelper::BCommand command(17, rdhelper::BCommand::ClassRemoteSupport);
    const std::pair<uint32_t, std::vector<uint32_t>> cases[] = {
        {State::Started, {4}},
        {State::NotStopped, {1}},
        {State::Initialized | State::Pending, {2}},
        {State::Pending, {3}},
        {State::Stopped | State::Error | State::Disabled, {5}},
        {State::Disabled, {}},
    };
    for (const auto& [mask, takers] : cases) {
        factory.takers.clear();
        EXPECT_EQ(manager->ForwardToModules(command, session, mask), !takers.empty()) << mask;
        EXPECT_EQ(factory.takers, takers) << mask;
    }
}

// A module whose handler has the manager create another module, as a module may do once the
// partner asks for more.
class CreatingModule : public RSModule {
public:
    CreatingModule(const std::shared_ptr<rdremotesupport::RSModuleManager_Base>& manager,
                   rdremotesupport::IRSModuleFactory& factory)
        : RSModule(Type::Chat, 1, 0, manager), m_manager(manager), m_factory(factory)
    {
    }
    bool ProcessRSCommand(const rdhelper::BCommand&, const Session&) override
    {
        if (const auto manager = m_manager.lock())
            manager->TryCreateModule(Type::Clipboard, m_factory);
        return true;
    }

private:
    std::weak_ptr<rdremotesupport::RSModuleManager_Base> m_manager;
    rdremotesupport::IRSModuleFactory& m_factory;
};

TEST_F(ManagerBaseTest, AModuleHandlerMayCallBackIntoTheManager)
{
    class ChatFactory : public rdremotesupport::IRSModuleFactory {
    public:
        explicit ChatFactory(Factory& others) : m_others(others) {}
        std::shared_ptr<RSModule> CreateModule(uint32_t type, uint64_t flags,
                                               const std::shared_ptr<rdremotesupport::RSModuleManager_Base>& manager) override
        {
            if (type == Type::Chat)
                return std::make_shared<CreatingModule>(manager, m_others);
            return m_others.CreateModule(type, flags, manager);
        }

    private:
        Factory& m_others;
    } chatFactory(factory);
    manager->TryCreateModule(Type::Chat, chatFactory);
    ASSERT_TRUE(manager->GetModule(Type::Chat));
    // Routed without the module lock held: the creation inside the handler does not wait on it.
    EXPECT_TRUE(manager->ForwardToModules(rdhelper::BCommand(17, rdhelper::BCommand::ClassRemoteSupport), session,
                                          State::Undefined));
    EXPECT_TRUE(manager->GetModule(Type::Clipboard));
    EXPECT_EQ(manager->GetModuleCount(), 2u);
}

TEST_F(ManagerBaseTest, PermissionByFeatureMaskAndEdition)
{
    // Bit by type; -1 always.
    const std::pair<uint32_t, int> cases[] = {
        {Type::Screen, 8},     {Type::Filetransfer, 9}, {Type::Chat, -1},       {Type::Clipboard, -1},
        {Type::Monitoring, -1}, {Type::WifiConfiguration, 10}, {Type::MailConfiguration, 11},
        {Type::ExchangeConfiguration, 11}, {Type::Apps, 13}, {Type::Processes, 14}, {Type::SystemLog, 15},
        {Type::Screenshot, 12}, {Type::Nudge, -1},      {Type::PushURL, -1},    {Type::MobileConfiguration, 17},
    };
    using Manager = rdremotesupport::RSModuleManager_Base;
    for (const auto& [type, bit] : cases) {
        EXPECT_EQ(Manager::IsModuleTypePermitted(0, type), bit < 0) << type;
        if (bit >= 0) {
            EXPECT_TRUE(Manager::IsModuleTypePermitted(1u << bit, type)) << type;
            EXPECT_FALSE(Manager::IsModuleTypePermitted(~(1u << bit), type)) << type;
        }
    }
    // The send-file module goes by the edition alone; unknown types never.
    EXPECT_TRUE(Manager::IsModuleTypePermitted(0, Type::SendFile));
    for (uint32_t type : {0u, 17u, 255u, Type::All})
        EXPECT_FALSE(Manager::IsModuleTypePermitted(0xFFFFFFFFu, type)) << type;
}

TEST_F(ManagerBaseTest, AccessOfATypeAndWhetherItIsDenied)
{
    struct Case {
        RCAccessControl accessControl;
        uint64_t negotiatedFlags;
        uint32_t type;
        int32_t access;
        bool denied;
    };
    const uint64_t kViewOnly = 8;
    const Case cases[] = {
        // Full Access allows every type.
        {RCAccessControl(RCAccessControl::FullAccess), 0, Type::Screen, 0, false},
        {RCAccessControl(RCAccessControl::FullAccess), 0, Type::Chat, 0, false},
        {Custom(2, 0, 2, 2), 0, Type::Filetransfer, 2, true},
        {Custom(1, 0, 0, 0), 0, Type::Filetransfer, 1, true},
        {Custom(0, 1, 2, 2), 0, Type::Screen, 1, true},
        {Custom(0, 2, 0, 2), kViewOnly, Type::Screen, 0, false},
        // The partner's view-only flag lets a module that needs confirmation be made, but its
        // access stays "after confirmation": the module still asks.
        {Custom(0, 0, 1, 0), kViewOnly, Type::Screen, 1, false},
        {Custom(0, 0, 2, 0), kViewOnly, Type::Screen, 2, true},
        {Custom(2, 2, 2, 1), kViewOnly, Type::SendFile, 1, false},
        {Custom(2, 2, 2, 1), 0, Type::SendFile, 1, true},
        // On the full version the send-file module goes by "share files with me".
        {Custom(2, 2, 2, 0), 0, Type::SendFile, 0, false},
        // A type with no subject is allowed.
        {Custom(2, 2, 2, 2), 0, Type::Chat, 0, false},
    };
    for (const Case& c : cases) {
        session->accessControl = c.accessControl;
        session->negotiatedFlags = c.negotiatedFlags;
        EXPECT_EQ(manager->GetModuleAccess(c.type), c.access) << c.type << " flags " << c.negotiatedFlags;
        EXPECT_EQ(manager->IsDeniedByAccessControl(c.type), c.denied) << c.type << " flags " << c.negotiatedFlags;
    }
    // Without a session nothing is allowed.
    manager->SetSession(nullptr);
    EXPECT_TRUE(manager->IsDeniedByAccessControl(Type::Chat));
}

TEST_F(ManagerBaseTest, CreateModulesFiltersWhatIsRefusedForGood)
{
    session->accessControl = Custom(2, 0, 0, 0);
    // Screen needs bit 8, Filetransfer is denied; a supported type that is not common is still
    // filtered when refused.
    const auto notCommon = std::make_shared<rdremotesupport::RSModuleManager_Server>(6);
    notCommon->SetSession(session);
    notCommon->InitSupportedModules(rdremotesupport::RSModuleManager_Server::kSupportKindScreen);
    notCommon->CreateModules(0, factory);
    EXPECT_EQ(notCommon->GetFilteredModules(), (std::set<uint32_t>{Type::Screen}));
    EXPECT_EQ(notCommon->GetModuleCount(), 0u);

    manager->CreateModules(0, factory);
    const std::set<uint32_t> filtered = {Type::Screen,    Type::Filetransfer, Type::WifiConfiguration,
                                         Type::MailConfiguration, Type::ExchangeConfiguration, Type::Apps,
                                         Type::Processes, Type::SystemLog, Type::Screenshot,
                                         Type::MobileConfiguration};
    EXPECT_EQ(manager->GetFilteredModules(), filtered);
    for (uint32_t type = 1; type <= Type::Count; ++type)
        EXPECT_EQ(manager->GetModule(type) != nullptr, filtered.count(type) == 0) << type;

    // Allowed later, a filtered type stays filtered; a second round makes nothing twice.
    rdtest::LogCapture log;
    session->accessControl = RCAccessControl(RCAccessControl::FullAccess);
    manager->CreateModules(0xFFFFFFFFu, factory);
    manager->TryCreateModule(Type::Screen, factory);
    EXPECT_FALSE(manager->GetModule(Type::Screen));
    EXPECT_EQ(manager->GetModuleCount(), Type::Count - filtered.size());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "TryCreateModule: Module 1 is filtered."), 1);
}

TEST_F(ManagerBaseTest, ListenersAreCalledInOrderAndTheExpiredDropped)
{
    auto first = std::make_shared<Listener>();
    auto gone = std::make_shared<Listener>();
    auto last = std::make_shared<Listener>();
    for (const auto& listener : {first, gone, last})
        manager->AddModuleStateListener(listener);
    gone.reset();
    manager->NotifyModuleStateListeners(16, State::Started, std::nullopt);
    manager->NotifyModuleStateListeners(16, State::Stopped, std::nullopt);
    const std::vector<std::pair<uint32_t, uint32_t>> heard = {{16, State::Started}, {16, State::Stopped}};
    EXPECT_EQ(first->heard, heard);
    EXPECT_EQ(last->heard, heard);

    // A listener may look modules up while it is told; the manager holds no lock then.
    struct LookingListener : rdremotesupport::IModuleStateListener {
        std::shared_ptr<rdremotesupport::RSModuleManager_Base> manager;
        int looked = 0;
        void OnModuleStateChanged(uint32_t type, uint32_t, std::optional<uint32_t>) override
        {
            manager->GetModule(type);
            ++looked;
        }
    };
    auto looking = std::make_shared<LookingListener>();
    looking->manager = manager;
    manager->AddModuleStateListener(looking);
    manager->CreateModules(0xFFFFFFFFu, factory);
    manager->GetModule(Type::Chat)->setRunState(State::Initialized, session);
    manager->GetModule(Type::Chat)->setRunState(State::Started, session);
    manager->Shutdown();
    EXPECT_EQ(looking->looked, 3) << "initialised, started, stopped by the shutdown";
    looking->manager.reset();
}

TEST_F(ManagerBaseTest, ShutdownStopsTheStartedModulesAndLetsGoOfEverything)
{
    manager->CreateModules(0xFFFFFFFFu, factory);
    const auto started = manager->GetModule(Type::Chat);
    const auto initialised = manager->GetModule(Type::Nudge);
    started->setRunState(State::Initialized, session);
    started->setRunState(State::Started, session);
    initialised->setRunState(State::Initialized, session);
    auto listener = std::make_shared<Listener>();
    manager->AddModuleStateListener(listener);

    manager->Shutdown();
    EXPECT_EQ(started->GetRunState(), State::Stopped);
    EXPECT_EQ(initialised->GetRunState(), State::Initialized);
    EXPECT_EQ(listener->heard, (std::vector<std::pair<uint32_t, uint32_t>>{{Type::Chat, State::Stopped}}));
    EXPECT_EQ(manager->GetModuleCount(), 0u);
    EXPECT_FALSE(manager->GetSession());
    EXPECT_FALSE(started->GetSession());
    // The listeners are gone too; the sets stay.
    manager->NotifyModuleStateListeners(1, State::Started, std::nullopt);
    EXPECT_EQ(listener->heard.size(), 1u);
    EXPECT_EQ(manager->GetCommonModules().size(), Type::Count);

    // Nothing to stop: only the session and the listeners go.
    const auto empty = std::make_shared<AllTypesManager>(7);
    empty->SetSession(session);
    empty->Shutdown();
    EXPECT_FALSE(empty->GetSession());
}

} // namespace
} // namespace rsmodulemanagerbasetest
