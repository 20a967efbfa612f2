// The receiving side's module negotiation: discover, subscribe, confirm and unsubscribe with
// their answers on the control stream, the commands passed on to the modules, the registry, and
// what a partner's malformed or oversized lists do (an answer or a refusal, no state change, a
// bounded count of log lines).
#include "remotesupport/RSModuleManager_Server.h"

#include "core/BCommand.h"
#include "core/LittleEndian.h"
#include "core/ModuleType.h"
#include "core/RSCommandType.h"
#include "remotesupport/IRSModuleFactory.h"
#include "remotesupport/RSModule.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingRSModuleSession.h"

#include <gtest/gtest.h>

#include <vector>

namespace rsmodulemanagerservertest {
namespace {

namespace State = rdremotesupport::ModuleRunState;
using rdhelper::BCommand;
using rdremotesupport::RSModuleManager_Server;

// Counts the commands it takes; takes remote-support commands of type 17 and 22 and every
// partner command; its init fails while told to.
class CountingModule : public rdremotesupport::RSModule {
public:
    using RSModule::RSModule;
    bool ProcessRDCommand(const BCommand&, const Session&) override { return ++commands, true; }
    bool ProcessRSCommand(const BCommand& command, const Session&) override
    {
        if (command.GetType() != 17 && command.GetType() != 22)
            return false;
        return ++commands, true;
    }
    bool init(const Session&) override { return !failInit; }
    int commands = 0;
    bool failInit = false;
};

class Factory : public rdremotesupport::IRSModuleFactory {
public:
    std::shared_ptr<rdremotesupport::RSModule>
    CreateModule(uint32_t type, uint64_t flags, const std::shared_ptr<rdremotesupport::RSModuleManager_Base>& manager) override
    {
        ++made;
        return std::make_shared<CountingModule>(type, uint32_t(flags), uint32_t(flags >> 32), manager);
    }
    int made = 0;
};

rdhelper::ByteArrayTuple U32(uint32_t value)
{
    auto bytes = rdhelper::ByteArrayTuple::Allocate(4);
    rdhelper::WriteLittleEndian(bytes.data.get(), value);
    return bytes;
}

rdhelper::ByteArrayTuple U64(uint64_t value) { return BCommand::SerializeInteger64(int64_t(value)); }

// A module-negotiation command of the partner: parameter 1 the types, 2 the flags.
BCommand Negotiation(uint8_t type, const std::vector<uint32_t>& types, const std::vector<uint64_t>& flags = {})
{
    BCommand command(type, BCommand::ClassRemoteSupport);
    command.AddParamVector(1, types, U32);
    command.AddParamVector(2, flags, U64);
    return command;
}

std::vector<uint32_t> U32s(const BCommand& command, uint8_t id)
{
    const auto read = command.GetParamVectorOfInt(id);
    return {read.value.begin(), read.value.end()};
}

std::vector<uint64_t> U64s(const BCommand& command, uint8_t id)
{
    const auto read = command.GetParamVectorOfINT64(id);
    return {read.value.begin(), read.value.end()};
}

// A manager whose session records the answers.
class NegotiationTest : public testing::Test {
protected:
    NegotiationTest()
    {
        // The send-file module is the full version's.
        rdhelper::SetModuleType(1);
        manager->SetSession(session);
    }
    ~NegotiationTest() override { RSModuleManager_Server::removeInstance(kSession); }

    bool Process(const BCommand& command) { return manager->ProcessCommand(command, session); }
    // The answers since the last call; each goes on the control stream.
    std::vector<BCommand> Answers()
    {
        std::vector<BCommand> answers;
        for (auto& sent : session->TakeSent()) {
            EXPECT_EQ(sent.streamType, rdremotesupport::RSStreamType::Control);
            EXPECT_EQ(sent.command.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassRemoteSupport);
            EXPECT_EQ(sent.command.GetParam(250).length, 0u);
            answers.push_back(sent.command);
        }
        return answers;
    }
    // Supports the kind, discovers everything and creates the modules.
    void Discovered(uint32_t kind)
    {
        manager->InitSupportedModules(kind);
        ASSERT_TRUE(Process(Negotiation(rdhelper::RSCmdDiscoverModules, {0xFFFFFFFFu})));
        manager->CreateModules(0xFFFFFFFFu, factory);
        Answers();
    }
    std::shared_ptr<CountingModule> Module(uint32_t type)
    {
        return std::dynamic_pointer_cast<CountingModule>(manager->GetModule(type));
    }

    static constexpr uint32_t kSession = 81001;
    std::shared_ptr<rdtest::RecordingRSModuleSession> session = std::make_shared<rdtest::RecordingRSModuleSession>();
    std::shared_ptr<RSModuleManager_Server> manager = RSModuleManager_Server::getInstance(kSession);
    Factory factory;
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
    RSModuleManager_Server::removeInstance(19);
    EXPECT_FALSE(RSModuleManager_Server::FindForSession(17));
    EXPECT_NE(RSModuleManager_Server::getInstance(17), manager);
    RSModuleManager_Server::removeInstance(17);
}

TEST_F(NegotiationTest, SupportedModulesByKind)
{
    using Supported = std::map<uint32_t, uint64_t>;
    const std::pair<uint32_t, Supported> cases[] = {
        {1, {}}, {2, {{1, 1}, {4, 3}}}, {3, {{16, 1}}}, {6, {{16, 1}}}, {7, {}},
    };
    for (const auto& [kind, supported] : cases) {
        const auto fresh = std::make_shared<RSModuleManager_Server>(1);
        EXPECT_EQ(fresh->InitSupportedModules(kind), !supported.empty()) << kind;
        EXPECT_EQ(fresh->GetSupportedModules(), supported) << kind;
    }
}

TEST_F(NegotiationTest, DiscoverAnswersTheCommonModulesWithThisSidesFlags)
{
    rdtest::LogCapture log;
    // Nothing supported yet: a single 0 in each.
    ASSERT_TRUE(Process(Negotiation(rdhelper::RSCmdDiscoverModules, {1})));
    auto answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].GetType(), rdhelper::RSCmdDiscoverModulesResponse);
    EXPECT_EQ(U32s(answers[0], 1), (std::vector<uint32_t>{0}));
    EXPECT_EQ(U64s(answers[0], 2), (std::vector<uint64_t>{0}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Module 'RSModuleType_Screen' is not supported locally!"), 1);

    manager->InitSupportedModules(6);
    ASSERT_TRUE(Process(Negotiation(rdhelper::RSCmdDiscoverModules, {16, 99})));
    answers = Answers();
    EXPECT_EQ(U32s(answers[0], 1), (std::vector<uint32_t>{16}));
    EXPECT_EQ(U64s(answers[0], 2), (std::vector<uint64_t>{1}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Unknown Module with RSModuleType 99"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Module '99' is not supported locally!"), 1);

    // All of them; an earlier common module stays.
    manager->InitSupportedModules(RSModuleManager_Server::kSupportKindScreen);
    ASSERT_TRUE(Process(Negotiation(rdhelper::RSCmdDiscoverModules, {0xFFFFFFFFu})));
    answers = Answers();
    EXPECT_EQ(U32s(answers[0], 1), (std::vector<uint32_t>{1, 4, 16}));
    EXPECT_EQ(U64s(answers[0], 2), (std::vector<uint64_t>{1, 3, 1}));
}

TEST_F(NegotiationTest, UnreadableListsAreRefusedAndChangeNothing)
{
    Discovered(RSModuleManager_Server::kSupportKindScreen);
    ASSERT_TRUE(Process(Negotiation(rdhelper::RSCmdSubscribeModules, {1}, {1})));
    Answers();
    const auto common = manager->GetCommonModules();
    rdtest::LogCapture log;

    // An element length that runs past the parameter, an element of the wrong size, an empty list.
    const uint8_t pastTheEnd[] = {9, 0, 0, 0, 4, 0, 0, 0};
    const uint8_t wrongSize[] = {2, 0, 0, 0, 4, 0};
    for (const uint8_t type : {rdhelper::RSCmdDiscoverModules, rdhelper::RSCmdSubscribeModules,
                               rdhelper::RSCmdSubscribeModulesConfirmed, rdhelper::RSCmdUnsubscribeModules}) {
        for (const auto& [bytes, length] : {std::pair<const uint8_t*, int32_t>{pastTheEnd, 8}, {wrongSize, 6}}) {
            BCommand command(type, BCommand::ClassRemoteSupport);
            command.SetParam(1, bytes, length);
            command.SetParam(2, bytes, length);
            EXPECT_NO_THROW(EXPECT_FALSE(Process(command))) << int(type);
        }
        EXPECT_NO_THROW(EXPECT_FALSE(Process(Negotiation(type, {})))) << int(type);
    }
    // Discover and subscribe send nothing; confirm and unsubscribe answer that nothing happened.
    const auto answers = Answers();
    ASSERT_EQ(answers.size(), 6u);
    for (const BCommand& answer : answers) {
        if (answer.GetType() == rdhelper::RSCmdSubscribeModulesConfirmedResponse)
            EXPECT_EQ(answer.GetParam(1).length, 0u);
        else
            EXPECT_EQ(U32s(answer, 1), (std::vector<uint32_t>{0}));
    }
    EXPECT_EQ(manager->GetCommonModules(), common);
    EXPECT_EQ(Module(1)->GetRunState(), State::Initialized);
    EXPECT_EQ(Module(4)->GetRunState(), State::Undefined);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Received_DiscoverModules: wrong content"), 2);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Received_DiscoverModules: empty modules vector"), 1);
}

TEST_F(NegotiationTest, SubscribeInitialisesWithTheGrantedFlags)
{
    Discovered(RSModuleManager_Server::kSupportKindScreen);
    rdtest::LogCapture log;

    // Two types with one flags element: no answer.
    EXPECT_FALSE(Process(Negotiation(rdhelper::RSCmdSubscribeModules, {1, 4}, {1})));
    EXPECT_TRUE(Answers().empty());

    // A feature the module lacks, a type without a module and type 0 qualify nothing.
    EXPECT_FALSE(Process(Negotiation(rdhelper::RSCmdSubscribeModules, {1, 16, 0}, {2, 1, 1})));
    auto answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].GetType(), rdhelper::RSCmdSubscribeModulesResponse);
    EXPECT_EQ(U32s(answers[0], 1), (std::vector<uint32_t>{0}));
    EXPECT_EQ(U64s(answers[0], 2), (std::vector<uint64_t>{0}));
    EXPECT_EQ(U32s(answers[0], 3), (std::vector<uint32_t>{0}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Module Feature not supported: 1 2"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Received_SubscribeModules: Module not found: 16"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "undefined module type received"), 1);
    EXPECT_EQ(Module(1)->GetRunState(), State::Undefined);

    // The granted flags are those asked for that the module has; a failed init is reported.
    Module(4)->failInit = true;
    EXPECT_TRUE(Process(Negotiation(rdhelper::RSCmdSubscribeModules, {1, 4}, {0xFF, 2})));
    answers = Answers();
    EXPECT_EQ(U32s(answers[0], 1), (std::vector<uint32_t>{1, 4}));
    EXPECT_EQ(U64s(answers[0], 2), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(U32s(answers[0], 3), (std::vector<uint32_t>{State::Initialized, State::Error}));
    EXPECT_EQ(Module(1)->GetRequestedFeatures(), 1u);
    EXPECT_EQ(Module(4)->GetRequestedFeatures(), 2u);

    // Once more: the initialised one is refused, the failed one tried again.
    Module(4)->failInit = false;
    EXPECT_TRUE(Process(Negotiation(rdhelper::RSCmdSubscribeModules, {0xFFFFFFFFu}, {3})));
    answers = Answers();
    EXPECT_EQ(U32s(answers[0], 1), (std::vector<uint32_t>{4}));
    // Past an Error the module keeps the flags it had: the answer says so, not what was asked.
    EXPECT_EQ(U64s(answers[0], 2), (std::vector<uint64_t>{2}));
    EXPECT_EQ(Module(4)->GetRequestedFeatures(), 2u);
    EXPECT_EQ(U32s(answers[0], 3), (std::vector<uint32_t>{State::Initialized}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Init Module failed: 1 - 2"), 1);
}

TEST_F(NegotiationTest, TheConfirmationStartsOnlyOnceTheSessionRunsAndUnsubscribeStops)
{
    Discovered(RSModuleManager_Server::kSupportKindScreen);
    ASSERT_TRUE(Process(Negotiation(rdhelper::RSCmdSubscribeModules, {1, 4}, {1, 1})));
    Answers();
    rdtest::LogCapture log;

    // In set-up: true, but nothing is started or reported.
    session->state = rdremotesupport::StatefulSessionState::Setup;
    EXPECT_TRUE(Process(Negotiation(rdhelper::RSCmdSubscribeModulesConfirmed, {1})));
    auto answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].GetType(), rdhelper::RSCmdSubscribeModulesConfirmedResponse);
    EXPECT_EQ(answers[0].GetParam(1).length, 0u);
    EXPECT_EQ(answers[0].GetParam(2).length, 0u);
    EXPECT_EQ(Module(1)->GetRunState(), State::Initialized);

    session->state = rdremotesupport::StatefulSessionState::Running;
    EXPECT_TRUE(Process(Negotiation(rdhelper::RSCmdSubscribeModulesConfirmed, {1, 7, 0})));
    answers = Answers();
    EXPECT_EQ(U32s(answers[0], 1), (std::vector<uint32_t>{1}));
    EXPECT_EQ(U32s(answers[0], 2), (std::vector<uint32_t>{State::Started}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Received_SubscribeModuleConfirm: module not found: 7"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "unknown module type received: 0"), 1);

    // Subscribing a started module again fails with its state.
    EXPECT_FALSE(Process(Negotiation(rdhelper::RSCmdSubscribeModules, {1}, {1})));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Init Module failed: 1 - 8"), 1);
    Answers();

    // Unsubscribe reports the initialised one too, which keeps its state; the started one stops.
    EXPECT_TRUE(Process(Negotiation(rdhelper::RSCmdUnsubscribeModules, {4, 1, 9})));
    answers = Answers();
    EXPECT_EQ(answers[0].GetType(), rdhelper::RSCmdUnsubscribeModulesResponse);
    EXPECT_EQ(U32s(answers[0], 1), (std::vector<uint32_t>{4, 1}));
    EXPECT_EQ(Module(4)->GetRunState(), State::Initialized);
    EXPECT_EQ(Module(1)->GetRunState(), State::Stopped);

    // The confirmation alone does not run a stopped module again; a new subscription does.
    EXPECT_TRUE(Process(Negotiation(rdhelper::RSCmdSubscribeModulesConfirmed, {1})));
    EXPECT_EQ(Module(1)->GetRunState(), State::Stopped);
    EXPECT_TRUE(Process(Negotiation(rdhelper::RSCmdSubscribeModules, {1}, {1})));
    EXPECT_EQ(Module(1)->GetRunState(), State::Initialized);
}

TEST_F(NegotiationTest, OtherCommandsReachTheModulesByRunState)
{
    Discovered(RSModuleManager_Server::kSupportKindScreen);
    const BCommand partner(62, BCommand::ClassSession);
    const BCommand monitor(rdhelper::RSCmdMonitorData, BCommand::ClassRemoteSupport);
    const BCommand features(rdhelper::RSCmdRequestProvidedFeatures, BCommand::ClassRemoteSupport);
    // An initialised module takes a feature request, nothing else.
    ASSERT_TRUE(Process(Negotiation(rdhelper::RSCmdSubscribeModules, {1}, {1})));
    Answers();
    EXPECT_FALSE(Process(partner));
    EXPECT_FALSE(Process(monitor));
    EXPECT_TRUE(Process(features));
    EXPECT_EQ(Module(1)->commands, 1);

    ASSERT_TRUE(Process(Negotiation(rdhelper::RSCmdSubscribeModulesConfirmed, {1})));
    EXPECT_TRUE(Process(partner));
    EXPECT_TRUE(Process(monitor));
    EXPECT_EQ(Module(1)->commands, 3);
    EXPECT_EQ(Module(4)->commands, 0);

    // A remote-support command no module takes (of a module type nobody has) changes nothing.
    BCommand unknown(40, BCommand::ClassRemoteSupport);
    unknown.SetParamU32(1, 99);
    EXPECT_FALSE(Process(unknown));
    EXPECT_EQ(Module(1)->GetRunState(), State::Started);

    // Discovering provided features: no module takes it, so the manager answers with the value.
    Answers();
    BCommand discover(rdhelper::RSCmdDiscoverProvidedFeatures, BCommand::ClassRemoteSupport);
    discover.SetParamU32(1, 77);
    EXPECT_TRUE(Process(discover));
    EXPECT_TRUE(Process(BCommand(rdhelper::RSCmdDiscoverProvidedFeatures, BCommand::ClassRemoteSupport)));
    const auto answers = Answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].GetType(), rdhelper::RSCmdDiscoverProvidedFeaturesResponse);
    EXPECT_EQ(answers[0].GetParamU32(1).value, 77u);
    EXPECT_EQ(answers[0].GetParam(2).length, 0u);
    EXPECT_EQ(answers[1].GetParamU32(1).length, 4u);
    EXPECT_EQ(answers[1].GetParamU32(1).value, 0u);
}

TEST_F(NegotiationTest, TryCreateModuleMakesOnlyCommonTypesOnce)
{
    manager->InitSupportedModules(6);
    rdtest::LogCapture log;
    manager->TryCreateModule(16, factory);
    EXPECT_EQ(factory.made, 0);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "TryCreateModule: Module 16 is no common module."), 1);
    manager->TryAddCommonModule(16);
    manager->TryCreateModule(16, factory);
    manager->TryCreateModule(16, factory);
    EXPECT_EQ(factory.made, 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "TryCreateModule: Module 16 already exists."), 1);
    ASSERT_TRUE(Module(16));
    EXPECT_EQ(Module(16)->GetSupportedFeatures(), 1u);
    EXPECT_EQ(Module(16)->GetRunState(), State::Undefined);
}

// Every element of a partner's list can write lines of its own: a few commands of thousands of
// types write a bounded count of lines and leave at most one module per known type.
TEST_F(NegotiationTest, LongListsOfUnknownTypesWriteBoundedLinesAndMakeNoModules)
{
    Discovered(RSModuleManager_Server::kSupportKindScreen);
    rdtest::LogCapture log;
    std::vector<uint32_t> types;
    for (uint32_t type = 0; type < 3000; ++type)
        types.push_back(type);
    std::vector<uint64_t> flags(types.size(), 0xFFFFFFFFFFFFFFFFull);
    for (int round = 0; round < 3; ++round) {
        Process(Negotiation(rdhelper::RSCmdDiscoverModules, types));
        manager->CreateModules(0xFFFFFFFFu, factory);
        Process(Negotiation(rdhelper::RSCmdSubscribeModules, types, flags));
        Process(Negotiation(rdhelper::RSCmdSubscribeModulesConfirmed, types));
        Process(Negotiation(rdhelper::RSCmdUnsubscribeModules, types));
        BCommand unknown(40, BCommand::ClassRemoteSupport);
        Process(unknown);
    }
    EXPECT_LE(log.Lines().size(), 120u);
    EXPECT_EQ(manager->GetModuleCount(), 2u);
    EXPECT_EQ(manager->GetCommonModules().size(), 2u);
}

} // namespace
} // namespace rsmodulemanagerservertest
