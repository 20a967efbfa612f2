// The partner's remote-support commands as the data path rebuilds them: which local processes of
// the session's OS session each type reaches, by the session's direction, and which types mark
// that the partner has introduced itself.
#include "network/RSCommandReceiver.h"

#include "core/BCommand.h"
#include "core/RSCommandType.h"
#include "network/CCommandReceiver.h"
#include "network/LegacyDataAccumulator.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "support/RecordingInterProcessNetwork.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>

namespace rscommandreceivertest {
namespace {

using rdhelper::BCommand;

constexpr uint32_t kNoDirection = 0;
constexpr uint32_t kOutgoing = 2;
constexpr uint32_t kIncoming = 4;
constexpr uint32_t kGui = 2;
constexpr uint32_t kDesktop = 4;
constexpr uint32_t kBoth = 6;
// Sent nowhere (not even with an empty mask).
constexpr std::optional<uint32_t> kNone;
constexpr int32_t kOSSession = 1001;

struct Outcome {
    // The process types it went to.
    std::optional<uint32_t> processTypes;
    bool partnerInfoReceived = false;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome)
{
    out << "{";
    if (outcome.processTypes)
        out << "to " << *outcome.processTypes;
    else
        out << "not sent";
    return out << (outcome.partnerInfoReceived ? ", partner info" : "") << "}";
}

class RemoteSupportReceiverTest : public ::testing::Test {
protected:
    RemoteSupportReceiverTest() { rdnetwork::InterProcessNetworkInstance.Set(processes); }
    ~RemoteSupportReceiverTest() override { rdnetwork::InterProcessNetworkInstance.Reset(); }

    // A class-12 command of that type, rebuilt by the legacy data path of a fresh session of that
    // direction. Each forwarded copy must name its session and OS session.
    Outcome Receive(uint8_t type, uint32_t direction)
    {
        const auto record = registry.CreateSession(0);
        record->Direction = direction;
        record->OSSessionID = kOSSession;
        BCommand command(type, BCommand::ClassRemoteSupport);
        const std::size_t before = processes->SentCommands().size();
        record->LegacyDataCmdReceiverMember->GetAccumulator().ReceiveBCommand(command);

        const auto sent = processes->SentCommands();
        Outcome outcome{kNone, record->PartnerInfoReceived};
        if (sent.size() == before)
            return outcome;
        EXPECT_EQ(sent.size(), before + 1) << "one send per command";
        const auto& last = sent.back();
        EXPECT_EQ(last.session, kOSSession);
        EXPECT_EQ(last.command.GetParamU32(BCommand::ParamSessionId).value, record->RDSessionID);
        EXPECT_EQ(last.command.GetType(), type);
        outcome.processTypes = last.processTypeMask;
        return outcome;
    }

    std::shared_ptr<rdtest::RecordingInterProcessNetwork> processes =
        std::make_shared<rdtest::RecordingInterProcessNetwork>();
    rdnetwork::RDSessionInformationManager registry;
};

TEST_F(RemoteSupportReceiverTest, ResponsesAndReportsGoToTheGuiWhateverTheDirection)
{
    for (uint8_t type : {rdhelper::RSCmdRequestSessionResponse, rdhelper::RSCmdDiscoverModulesResponse,
                         rdhelper::RSCmdSubscribeModulesResponse, rdhelper::RSCmdUnsubscribeModulesResponse,
                         rdhelper::RSCmdSessionSummary, rdhelper::RSCmdSessionEnd, rdhelper::RSCmdDeviceInfo,
                         rdhelper::RSCmdMonitorData, rdhelper::RSCmdSubscribeModulesConfirmedResponse}) {
        EXPECT_EQ(Receive(type, kIncoming), (Outcome{kGui, false})) << int(type);
        EXPECT_EQ(Receive(type, kNoDirection), (Outcome{kGui, false})) << int(type);
    }
}

TEST_F(RemoteSupportReceiverTest, TheTeardownPairReachesBothProcesses)
{
    for (uint32_t direction : {kOutgoing, kIncoming, kNoDirection}) {
        EXPECT_EQ(Receive(rdhelper::RSCmdSessionTeardown, direction), (Outcome{kBoth, false})) << direction;
        EXPECT_EQ(Receive(rdhelper::RSCmdSessionTeardownResponse, direction), (Outcome{kBoth, false})) << direction;
    }
}

TEST_F(RemoteSupportReceiverTest, TheSetUpPairMarksThePartnerIntroducedAndOnlyTheResponseFollowsTheDirection)
{
    EXPECT_EQ(Receive(rdhelper::RSCmdSetupComplete, kIncoming), (Outcome{kGui, true}));
    EXPECT_EQ(Receive(rdhelper::RSCmdSetupCompleteResponse, kIncoming), (Outcome{kDesktop, true}));
    EXPECT_EQ(Receive(rdhelper::RSCmdSetupCompleteResponse, kOutgoing), (Outcome{kGui, true}));
    EXPECT_EQ(Receive(rdhelper::RSCmdSetupCompleteResponse, kNoDirection), (Outcome{kNone, true}))
        << "marked, though no process can take it yet";
}

TEST_F(RemoteSupportReceiverTest, EveryOtherTypeGoesToTheProcessOfTheDirectionAndNowhereWithoutOne)
{
    const std::initializer_list<uint8_t> types = {rdhelper::RSCmdRequestSession, rdhelper::RSCmdDiscoverModules,
                                                  rdhelper::RSCmdSubscribeModulesConfirmed,
                                                  rdhelper::RSCmdExpandScreenGrabbingResponse, 200};
    for (uint8_t type : types) {
        EXPECT_EQ(Receive(type, kOutgoing), (Outcome{kGui, false})) << int(type);
        EXPECT_EQ(Receive(type, kIncoming), (Outcome{kDesktop, false})) << int(type);
        EXPECT_EQ(Receive(type, kNoDirection), (Outcome{kNone, false})) << int(type);
    }
}

} // namespace
} // namespace rscommandreceivertest
