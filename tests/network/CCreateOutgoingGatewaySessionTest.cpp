/*
 * Sends connect requests to the code that creates outgoing gateway sessions and checks the answer,
 * the session record and the end report that follow. The fixture installs the settings, a
 * recording IPC server, the terminal server and the session registry as process-wide instances.
 * Some tests enter through CreateAndStart, which chooses a creator from the request; the others go
 * through Prepared(), whose creator stops once its record exists, and then call SendAnswer
 * themselves. Answers pile up in connector->Sent() in the order sent, so an index there counts the
 * answers of the whole test.
 */
#include "network/CCreateOutgoingGatewaySession.h"

#include "core/BCommand.h"
#include "network/CTerminalServer.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "support/RecordingInterProcessNetwork.h"
#include "support/RecordingLocalProcess.h"
#include "support/RecordingProcessConnector.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdnetwork::CCreateOutgoingGatewaySession;
using Creator = rdnetwork::CCreateOutgoingGatewaySession;

// The client IDs, the OS session and the request number all differ, so a record field or an answer
// parameter filled from the wrong one fails its comparison.
constexpr int32_t kGatewayOSSession = 1000;
constexpr uint32_t kGatewayOwnId = 606000111;
constexpr uint32_t kGatewayClientId = 606000222;
constexpr uint32_t kGatewayRequestNumber = 4321;

// A creator whose creation step only makes the record.
class RecordOnlyCreator : public CCreateOutgoingGatewaySession {
public:
    RecordOnlyCreator(std::shared_ptr<BCommand> request, std::shared_ptr<rdhelper::CProcessConnector> connector)
        : CCreateOutgoingGatewaySession(std::move(request), std::move(connector), kKindClassic)
    {
    }
    void Start(const std::shared_ptr<CCreateOutgoingGatewaySession>&) override { PrepareSessionInformation(); }
    // Marks the answers that went through this hook: 15 shows up in the lists expected from a
    // RecordOnlyCreator, and is absent where CreateAndStart picked the creator.
    void AddAnswerParameters(BCommand& answer) override { answer.SetParamU32(15, 1515); }
    // Leaves the creator without a record, so that a later SendAnswer has to manage with the
    // request alone.
    void DropRecord() { SessionInfo.reset(); }
};

// Builds a request without partner text. An instantSupport of 0 leaves that parameter out
// altogether instead of sending a zero.
std::shared_ptr<BCommand> ConnectRequest(uint32_t mode, uint32_t instantSupport = 0)
{
    auto request = std::make_shared<BCommand>(Creator::kCommandType, BCommand::ClassSessionControl);
    request->SetParamU32(BCommand::ParamRequestId, kGatewayRequestNumber);
    request->SetParamU32(Creator::kParamConnectionMode, mode);
    if (instantSupport)
        request->SetParamU32(Creator::kParamInstantSupport, instantSupport);
    request->SetParamString(Creator::kParamRouterAddress, L"router.example:443");
    return request;
}

// The registry, machine settings with this client's ID, and a recording IPC server for the
// session ends that failed answers cause.
class OutgoingCreationTest : public ::testing::Test {
protected:
    OutgoingCreationTest()
    {
        // The ID must be in the settings before a record is made: the record's OwnID is expected
        // to be this value.
        settings->SetProperty(L"ClientID", int32_t(kGatewayOwnId), false, rdhelper::ChangedByLogic);
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdnetwork::InterProcessNetworkInstance.Set(ipc);
        rdnetwork::CTerminalServer::SetInstance(terminal);
        rdnetwork::RDSessionInformationManager::CreateInstance();
    }
    ~OutgoingCreationTest() override
    {
        // The registry shuts down first, while the terminal server, the IPC server and the
        // settings are still installed; they go afterwards in the reverse of their order of
        // installation.
        rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
        rdnetwork::CTerminalServer::SetInstance(nullptr);
        rdnetwork::InterProcessNetworkInstance.Reset();
        rdnetwork::MachineSettingsInstance.Reset();
    }

    // The end reports (class 2, type 4) that went to the local processes.
    std::size_t EndReports() const
    {
        std::size_t count = 0;
        // The bool product adds 0 or 1. Both type and class are compared, since type 4 by itself
        // does not identify an end report.
        for (const auto& sent : ipc->SentCommands())
            count += sent.command.GetType() == 4 &&
                     sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSessionControl;
        return count;
    }

    std::shared_ptr<RecordOnlyCreator> Prepared(std::shared_ptr<BCommand> request)
    {
        auto creator = std::make_shared<RecordOnlyCreator>(std::move(request), connector);
        // This Start makes the record before it returns, so callers can read
        // GetSessionInformation() straight away.
        creator->Start(creator);
        return creator;
    }

    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<rdtest::RecordingInterProcessNetwork> ipc = std::make_shared<rdtest::RecordingInterProcessNetwork>();
    std::shared_ptr<rdnetwork::CTerminalServer> terminal =
        std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(kGatewayOSSession); });
    std::shared_ptr<rdtest::RecordingProcessConnector> connector =
        std::make_shared<rdtest::RecordingProcessConnector>(kGatewayOSSession, kGatewayClientId);
};

std::vector<uint8_t> Ids(const BCommand& command) { return rdtest::RecordingLocalProcess::ParameterIds(command); }

// Modes no creator of this build serves are answered at once, without a record: the requesting
// process waits for exactly one answer.
TEST_F(OutgoingCreationTest, RequestsNoCreatorServesAreAnsweredWithoutARecord)
{
    for (const auto& request : {ConnectRequest(10), ConnectRequest(0)}) {
        // The connector is shared by both passes, so the check is on growth: from 0 to 1 for mode
        // 10, then from 1 to 2 for mode 0.
        const std::size_t before = connector->Sent().size();
        CCreateOutgoingGatewaySession::CreateAndStart(request, connector);
        const auto sent = connector->Sent();
        ASSERT_EQ(sent.size(), before + 1) << request->ToString();
        const BCommand& answer = sent.back();
        EXPECT_EQ(answer.GetType(), Creator::kCommandType);
        // The list is exact: a value taken from a session record would add further IDs, as the
        // classic creator's answer below shows.
        EXPECT_EQ(Ids(answer), (std::vector<uint8_t>{8, 10, 250, 254}));
        EXPECT_EQ(answer.GetParamString(Creator::kAnswerResult).value, L"InvalidParameter");
        EXPECT_EQ(answer.GetParamString(Creator::kAnswerRouterAddress).value, L"router.example:443");
        EXPECT_EQ(answer.GetParamU32(BCommand::ParamAnsweredRequest).value, kGatewayRequestNumber);
    }
    EXPECT_EQ(rdnetwork::RDSessionInformationManager::GetInstance()->GetSessions(-1).size(), 0u);
}

TEST_F(OutgoingCreationTest, AClassicModeWithoutTheInstantSupportMarkerGetsTheClassicCreator)
{
    // No partner text: the classic creator refuses it, but only after making its record, so the
    // answer carries the record's values.
    CCreateOutgoingGatewaySession::CreateAndStart(ConnectRequest(5, 0), connector);
    ASSERT_EQ(connector->Sent().size(), 1u);
    EXPECT_EQ(Ids(connector->Sent()[0]),
              (std::vector<uint8_t>{8, 9, 10, 24, 27, 28, 33, 34, 35, 36, 37, 38, 250, 254}));
}

TEST_F(OutgoingCreationTest, TheRecordIsMadeUnderTheRequestedIdOrARandomOne)
{
    auto request = ConnectRequest(6);
    // An explicit 0 counts as no wish, and the registry draws an ID. The same request is then
    // reused with 424242, which replaces the 0.
    request->SetParamU32(Creator::kParamRequestedSessionId, 0);
    const auto drawn = Prepared(request)->GetSessionInformation();
    ASSERT_TRUE(drawn);
    EXPECT_NE(drawn->RDSessionID, 0u);

    request->SetParamU32(Creator::kParamRequestedSessionId, 424242);
    const auto asked = Prepared(request)->GetSessionInformation();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->RDSessionID, 424242u);
    // The record joins two sources: the target is the client ID of the connector that brought the
    // request, the own ID comes from the settings.
    EXPECT_EQ(asked->TargetID, kGatewayClientId);
    EXPECT_EQ(asked->OwnID, kGatewayOwnId);
    EXPECT_EQ(asked->OSSessionID, kGatewayOSSession);
    EXPECT_TRUE(asked->IsOutgoing);
    EXPECT_EQ(asked->Direction, 2u);
    EXPECT_EQ(asked->ConnectionMode, 6u);
}

TEST_F(OutgoingCreationTest, OnlyAFailedAnswerEndsTheSessionAndOnlyARecordAddsItsValues)
{
    const auto succeeded = Prepared(ConnectRequest(1));
    // The values are set in the record after it was made, so finding them in the answer shows that
    // SendAnswer reads the record at the time of sending. The action ID is expected in two
    // parameters.
    succeeded->GetSessionInformation()->SessionMode.ActionID = 99;
    succeeded->GetSessionInformation()->SessionMode.Byte17 = 0xAB;
    succeeded->GetSessionInformation()->DialledPartnerID = 123;
    succeeded->SendAnswer(L"Success");
    EXPECT_EQ(EndReports(), 0u);
    const BCommand answer = connector->Sent().at(0);
    EXPECT_EQ(Ids(answer), (std::vector<uint8_t>{8, 9, 10, 15, 24, 27, 28, 33, 34, 35, 36, 37, 38, 250, 254}));
    EXPECT_EQ(answer.GetParamU32(Creator::kAnswerActionId).value, 99u);
    EXPECT_EQ(answer.GetParamU32(Creator::kAnswerActionIdAgain).value, 99u);
    EXPECT_EQ(answer.GetParamU32(Creator::kAnswerModeByte17).value, 0xABu);
    EXPECT_EQ(answer.GetParamU32(Creator::kAnswerDialledPartnerId).value, 123u);

    // Not exactly "Success": the session ends, after its answer.
    Prepared(ConnectRequest(1))->SendAnswer(L"success");
    EXPECT_EQ(connector->Sent().size(), 2u);
    EXPECT_EQ(EndReports(), 1u);

    // The failed answer before this one already caused one end report. With the record gone there
    // is no session to end, so the count has to stay at 1.
    const auto released = Prepared(ConnectRequest(1));
    released->DropRecord();
    released->SendAnswer(L"ConnectFailed");
    // Index 2 is the third answer of this test. The creator's own parameter 15 is still added
    // without a record; what the record supplied is missing.
    EXPECT_EQ(Ids(connector->Sent().at(2)), (std::vector<uint8_t>{8, 10, 15, 250, 254}));
    EXPECT_EQ(EndReports(), 1u);
}

} // namespace
