#include "remotesupport/RSModuleManager_Server.h"

#include "core/BCommand.h"
#include "core/LittleEndian.h"
#include "core/RSCommandType.h"
#include "ipc/InterProcessShared.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "remotesupport/CRemoteSupportSession.h"
#include "remotesupport/IModuleStateListener.h"
#include "remotesupport/IRSModuleFactory.h"
#include "remotesupport/RSModule.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace rsmodulemanagerservertest {
namespace {

namespace ModuleRunState = rdremotesupport::ModuleRunState;
using rdremotesupport::RSModuleManager_Server;

class CountingModule : public rdremotesupport::RSModule {
public:
    using RSModule::RSModule;
    bool ProcessRDCommand(const rdhelper::BCommand&) override { return ++commands, true; }
    void OnStopped() override { ++stops; }
    int commands = 0;
    int stops = 0;
};

class Factory : public rdremotesupport::IRSModuleFactory {
public:
    std::shared_ptr<rdremotesupport::RSModule>
    CreateModule(uint32_t type, uint32_t, uint32_t,
                 const std::shared_ptr<rdremotesupport::CRemoteSupportSession>&) override
    {
        ++made;
        return type == 99 ? nullptr : std::make_shared<CountingModule>(type);
    }
    int made = 0;
};

class Listener : public rdremotesupport::IModuleStateListener {
public:
    void OnModuleStateChanged(uint32_t type, uint32_t state, std::optional<uint32_t>) override
    {
        seen.emplace_back(type, state);
    }
    std::vector<std::tuple<uint32_t, uint32_t>> seen;
};

TEST(RSModuleManager_Server, OneManagerPerSessionUntilRemoved)
{
    EXPECT_FALSE(RSModuleManager_Server::FindForSession(17));
    const auto manager = RSModuleManager_Server::getInstance(17);
    EXPECT_EQ(RSModuleManager_Server::getInstance(17), manager);
    EXPECT_EQ(RSModuleManager_Server::FindForSession(17), manager);
    EXPECT_NE(RSModuleManager_Server::getInstance(18), manager);
    RSModuleManager_Server::removeInstance(17);
    RSModuleManager_Server::removeInstance(18);
    EXPECT_FALSE(RSModuleManager_Server::FindForSession(17));
    EXPECT_NE(RSModuleManager_Server::getInstance(17), manager);
    RSModuleManager_Server::removeInstance(17);
}

TEST(RSModuleManager_Server, ModulesRunAndReportTheirStates)
{
    RSModuleManager_Server manager(5);
    Factory factory;
    manager.TryCreateModule(16, factory);
    manager.TryCreateModule(16, factory);
    manager.TryCreateModule(99, factory);
    EXPECT_EQ(factory.made, 2) << "a type with a module is not made again";
    EXPECT_FALSE(manager.GetModule(99));
    const auto module = std::dynamic_pointer_cast<CountingModule>(manager.GetModule(16));
    ASSERT_TRUE(module);
    EXPECT_EQ(manager.GetModuleRunState(16), ModuleRunState::Undefined);

    auto listener = std::make_shared<Listener>();
    auto gone = std::make_shared<Listener>();
    manager.AddModuleStateListener(listener);
    manager.AddModuleStateListener(gone);
    gone.reset();
    rdhelper::BCommand command(62, 4);
    EXPECT_FALSE(manager.ProcessRDCommand(command)) << "not started";
    manager.SetModuleRunState(16, ModuleRunState::Initialized);
    manager.SetModuleRunState(16, ModuleRunState::Initialized);
    manager.SetModuleRunState(16, ModuleRunState::Started);
    manager.SetModuleRunState(4, ModuleRunState::Started);
    EXPECT_TRUE(manager.ProcessRDCommand(command));
    EXPECT_EQ(module->commands, 1);
    EXPECT_EQ(listener->seen, (std::vector<std::tuple<uint32_t, uint32_t>>{{16, ModuleRunState::Initialized},
                                                                           {16, ModuleRunState::Started}}));
    manager.Shutdown();
    EXPECT_EQ(module->stops, 1);
    EXPECT_FALSE(manager.GetModule(16));
}

rdhelper::ByteArrayTuple U32(uint32_t value)
{
    auto bytes = rdhelper::ByteArrayTuple::Allocate(4);
    rdhelper::WriteLittleEndian(bytes.data.get(), value);
    return bytes;
}

rdhelper::ByteArrayTuple U64(uint64_t value) { return rdhelper::BCommand::SerializeInteger64(int64_t(value)); }

// A module-negotiation command of the partner: parameter 1 the types, 2 the flags.
rdhelper::BCommand Negotiation(uint8_t type, const std::vector<uint32_t>& types, const std::vector<uint64_t>& flags = {})
{
    rdhelper::BCommand command(type, rdhelper::BCommand::ClassRemoteSupport);
    command.AddParamVector(1, types, U32);
    command.AddParamVector(2, flags, U64);
    return command;
}

std::vector<uint32_t> U32s(const rdhelper::BCommand& command, uint8_t id)
{
    const auto read = command.GetParamVectorOfInt(id);
    return {read.value.begin(), read.value.end()};
}

std::vector<uint64_t> U64s(const rdhelper::BCommand& command, uint8_t id)
{
    const auto read = command.GetParamVectorOfINT64(id);
    return {read.value.begin(), read.value.end()};
}

// A manager with a session whose answers the fake link records; the session supports screen (1,
// flags 1) and clipboard (4, flags 3).
class NegotiationTest : public testing::Test {
protected:
    NegotiationTest()
    {
        rdshared::InterProcessSharedInstance.Set(link);
        auto params = std::make_shared<rdshared::CConnectParam>();
        params->SessionID = kSession;
        session = std::make_shared<rdremotesupport::CRemoteSupportSession>(params);
        session->SetSocket(socket);
        manager->SetSession(session);
    }
    ~NegotiationTest() override
    {
        RSModuleManager_Server::removeInstance(kSession);
        socket->Close(false);
        rdshared::InterProcessSharedInstance.Reset();
    }

    // The answers sent since the last call.
    std::vector<rdhelper::BCommand> Answers()
    {
        std::vector<rdhelper::BCommand> answers;
        for (auto& sent : link->sent)
            answers.push_back(sent.command);
        link->sent.clear();
        return answers;
    }
    // Discovers both modules and creates them.
    void Discovered()
    {
        ASSERT_TRUE(manager->ProcessCommand(Negotiation(rdhelper::RSCmdDiscoverModules, {0xFFFFFFFFu})));
        manager->CreateModules(factory);
        Answers();
    }

    static constexpr uint32_t kSession = 81001;
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<rdshared::CPseudoSocket> socket = rdshared::CPseudoSocket::GetOrCreate(kSession);
    std::shared_ptr<rdremotesupport::CRemoteSupportSession> session;
    std::shared_ptr<RSModuleManager_Server> manager = RSModuleManager_Server::getInstance(kSession);
    Factory factory;
};

TEST_F(NegotiationTest, DiscoverAnswersTheCommonModulesWithThisSidesFlags)
{
    rdtest::LogCapture log;
    // Nothing supported yet: a single 0 in each.
    ASSERT_TRUE(manager->ProcessCommand(Negotiation(rdhelper::RSCmdDiscoverModules, {1})));
    auto answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].GetType(), rdhelper::RSCmdDiscoverModulesResponse);
    EXPECT_EQ(answers[0].GetParamU8(rdhelper::BCommand::ParamCommandClass).value,
              rdhelper::BCommand::ClassRemoteSupport);
    EXPECT_EQ(U32s(answers[0], 1), (std::vector<uint32_t>{0}));
    EXPECT_EQ(U64s(answers[0], 2), (std::vector<uint64_t>{0}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Module 'Screen' is not supported locally!"), 1);

    EXPECT_TRUE(manager->InitSupportedModules(RSModuleManager_Server::kSupportKindScreen));
    ASSERT_TRUE(manager->ProcessCommand(Negotiation(rdhelper::RSCmdDiscoverModules, {4, 99})));
    answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(U32s(answers[0], 1), (std::vector<uint32_t>{4}));
    EXPECT_EQ(U64s(answers[0], 2), (std::vector<uint64_t>{3}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Unknown Module with RSModuleType 99"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Module '99' is not supported locally!"), 1);

    // All of them; an earlier common module stays.
    ASSERT_TRUE(manager->ProcessCommand(Negotiation(rdhelper::RSCmdDiscoverModules, {0xFFFFFFFFu})));
    answers = Answers();
    EXPECT_EQ(U32s(answers[0], 1), (std::vector<uint32_t>{1, 4}));
    EXPECT_EQ(U64s(answers[0], 2), (std::vector<uint64_t>{1, 3}));

    // An empty list and one that cannot be read get no answer.
    EXPECT_FALSE(manager->ProcessCommand(Negotiation(rdhelper::RSCmdDiscoverModules, {})));
    rdhelper::BCommand broken(rdhelper::RSCmdDiscoverModules, rdhelper::BCommand::ClassRemoteSupport);
    broken.SetParamU8(1, 7);
    EXPECT_FALSE(manager->ProcessCommand(broken));
    EXPECT_TRUE(Answers().empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Received_DiscoverModules: empty modules vector"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Received_DiscoverModules: wrong content"), 1);

    // Only the common modules are made.
    manager->CreateModules(factory);
    EXPECT_TRUE(manager->GetModule(1));
    EXPECT_TRUE(manager->GetModule(4));
    EXPECT_FALSE(manager->GetModule(99));
}

TEST_F(NegotiationTest, SubscribeInitialisesTheConfirmationStartsUnsubscribeStops)
{
    manager->InitSupportedModules(RSModuleManager_Server::kSupportKindScreen);
    Discovered();
    const auto screen = std::dynamic_pointer_cast<CountingModule>(manager->GetModule(1));
    ASSERT_TRUE(screen);
    rdtest::LogCapture log;

    // Two types with one flags element: no answer.
    EXPECT_FALSE(manager->ProcessCommand(Negotiation(rdhelper::RSCmdSubscribeModules, {1, 4}, {1})));
    EXPECT_TRUE(Answers().empty());

    // A feature the module lacks, an unknown type and type 0 qualify nothing.
    EXPECT_FALSE(manager->ProcessCommand(Negotiation(rdhelper::RSCmdSubscribeModules, {1, 16, 0}, {2, 1, 1})));
    auto answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].GetType(), rdhelper::RSCmdSubscribeModulesResponse);
    EXPECT_EQ(U32s(answers[0], 1), (std::vector<uint32_t>{0}));
    EXPECT_EQ(U64s(answers[0], 2), (std::vector<uint64_t>{0}));
    EXPECT_EQ(U32s(answers[0], 3), (std::vector<uint32_t>{0}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Module Feature not supported: 1 2"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Received_SubscribeModules: Module not found: 16"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "undefined module type received"), 1);

    // The granted flags are those asked for that the module has.
    EXPECT_TRUE(manager->ProcessCommand(Negotiation(rdhelper::RSCmdSubscribeModules, {1, 4}, {0xFF, 2})));
    answers = Answers();
    EXPECT_EQ(U32s(answers[0], 1), (std::vector<uint32_t>{1, 4}));
    EXPECT_EQ(U64s(answers[0], 2), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(U32s(answers[0], 3), (std::vector<uint32_t>{ModuleRunState::Initialized, ModuleRunState::Initialized}));
    EXPECT_EQ(manager->GetModuleFeatureFlags(4), 2u);
    EXPECT_EQ(manager->GetModuleRunState(1), ModuleRunState::Initialized);

    // An initialised module that is unsubscribed is reported and stays as it is.
    EXPECT_TRUE(manager->ProcessCommand(Negotiation(rdhelper::RSCmdUnsubscribeModules, {4})));
    answers = Answers();
    EXPECT_EQ(answers[0].GetType(), rdhelper::RSCmdUnsubscribeModulesResponse);
    EXPECT_EQ(U32s(answers[0], 1), (std::vector<uint32_t>{4}));
    EXPECT_EQ(manager->GetModuleRunState(4), ModuleRunState::Initialized);

    // The confirmation starts the modules and answers with their states; then they take commands.
    EXPECT_TRUE(manager->ProcessCommand(Negotiation(rdhelper::RSCmdSubscribeModulesConfirmed, {1, 7})));
    answers = Answers();
    EXPECT_EQ(answers[0].GetType(), rdhelper::RSCmdSubscribeModulesConfirmedResponse);
    EXPECT_EQ(U32s(answers[0], 1), (std::vector<uint32_t>{1}));
    EXPECT_EQ(U32s(answers[0], 2), (std::vector<uint32_t>{ModuleRunState::Started}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Received_SubscribeModuleConfirm: module not found: 7"), 1);
    EXPECT_TRUE(manager->ProcessCommand(rdhelper::BCommand(62, rdhelper::BCommand::ClassSession)));
    EXPECT_EQ(screen->commands, 1);

    // A started module cannot be subscribed again.
    EXPECT_FALSE(manager->ProcessCommand(Negotiation(rdhelper::RSCmdSubscribeModules, {1}, {1})));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Init Module failed: 1 - 8"), 1);
    EXPECT_EQ(manager->GetModuleRunState(1), ModuleRunState::Started);
    Answers();

    // Unsubscribe stops a started module; nothing known answers a single 0.
    EXPECT_TRUE(manager->ProcessCommand(Negotiation(rdhelper::RSCmdUnsubscribeModules, {1})));
    EXPECT_EQ(manager->GetModuleRunState(1), ModuleRunState::Stopped);
    EXPECT_EQ(screen->stops, 1);
    EXPECT_FALSE(manager->ProcessCommand(rdhelper::BCommand(62, rdhelper::BCommand::ClassSession)));
    EXPECT_FALSE(manager->ProcessCommand(Negotiation(rdhelper::RSCmdUnsubscribeModules, {9})));
    answers = Answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(U32s(answers[1], 1), (std::vector<uint32_t>{0}));

    // A stopped module can be subscribed again.
    EXPECT_TRUE(manager->ProcessCommand(Negotiation(rdhelper::RSCmdSubscribeModules, {1}, {1})));
    EXPECT_EQ(manager->GetModuleRunState(1), ModuleRunState::Initialized);

    // Commands of other classes are no module's.
    EXPECT_FALSE(manager->ProcessCommand(rdhelper::BCommand(3, rdhelper::BCommand::ClassSessionControl)));
}

// The confirmation starts only a subscribed module: a partner cannot skip the subscription (the
// step that grants the module its features), neither before any subscribe nor after its
// unsubscribe stopped the module.
TEST_F(NegotiationTest, TheConfirmationStartsNoModuleThatWasNotSubscribed)
{
    manager->InitSupportedModules(RSModuleManager_Server::kSupportKindScreen);
    Discovered();
    ASSERT_EQ(manager->GetModuleRunState(1), ModuleRunState::Undefined);

    manager->ProcessCommand(Negotiation(rdhelper::RSCmdSubscribeModulesConfirmed, {1}));
    EXPECT_NE(manager->GetModuleRunState(1), ModuleRunState::Started) << "never subscribed";
    EXPECT_EQ(manager->GetModuleFeatureFlags(1), 0u);
    EXPECT_FALSE(manager->ProcessCommand(rdhelper::BCommand(62, rdhelper::BCommand::ClassSession)))
        << "a module that was granted nothing takes the partner's commands";

    // Subscribed, started, unsubscribed: the confirmation alone must not run it again.
    manager->SetModuleRunState(1, ModuleRunState::Stopped);
    ASSERT_TRUE(manager->ProcessCommand(Negotiation(rdhelper::RSCmdSubscribeModules, {1}, {1})));
    ASSERT_TRUE(manager->ProcessCommand(Negotiation(rdhelper::RSCmdSubscribeModulesConfirmed, {1})));
    ASSERT_TRUE(manager->ProcessCommand(Negotiation(rdhelper::RSCmdUnsubscribeModules, {1})));
    ASSERT_EQ(manager->GetModuleRunState(1), ModuleRunState::Stopped);
    manager->ProcessCommand(Negotiation(rdhelper::RSCmdSubscribeModulesConfirmed, {1}));
    EXPECT_EQ(manager->GetModuleRunState(1), ModuleRunState::Stopped) << "restarted without a subscription";
}

// Every element of a partner's negotiation list can write lines of its own (an unknown type in a
// discover two): a command of a few kilobytes writes only a limited count of them.
TEST_F(NegotiationTest, ANegotiationListOfUnknownTypesWritesBoundedLines)
{
    rdtest::LogCapture log;
    std::vector<uint32_t> unknown;
    for (uint32_t type = 1000; type < 3000; ++type)
        unknown.push_back(type);
    std::vector<uint64_t> flags(unknown.size(), 1);
    for (int round = 0; round < 3; ++round) {
        manager->ProcessCommand(Negotiation(rdhelper::RSCmdDiscoverModules, unknown));
        manager->ProcessCommand(Negotiation(rdhelper::RSCmdSubscribeModules, unknown, flags));
        manager->ProcessCommand(Negotiation(rdhelper::RSCmdSubscribeModulesConfirmed, unknown));
        manager->ProcessCommand(Negotiation(rdhelper::RSCmdUnsubscribeModules, unknown));
    }
    const auto lines = log.Lines();
    EXPECT_LE(lines.size(), 100u) << "12 commands of 2000 types wrote " << lines.size() << " lines";
}

} // namespace
} // namespace rsmodulemanagerservertest
