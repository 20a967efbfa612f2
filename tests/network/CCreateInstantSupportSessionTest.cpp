/*
 * Drives the creation of instant-support sessions from both ends, against a fake master, a fake
 * router and a recording connector in the GUI's place. The calling side starts from a request with
 * a support code and is judged by the master request, the commands on the router link and the
 * session record. The provider side starts from a router announcement that the machine's front
 * dispatches to a handler holding the connector as provider of the code. The helpers share the
 * fixture's connector, IPC recorder and record, so a test that runs a second creation swaps the
 * connector first.
 */
#include "network/CCreateInstantSupportSession.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/CRCmdAck.h"
#include "core/LittleEndian.h"
#include "crypto/SecureNetworkData.h"
#include "ipc/CIOService.h"
#include "network/CTerminalServer.h"
#include "network/InstantSupportCommandHandler.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"
#include "session/ClientSettingsKeys.h"
#include "support/FakeRouter.h"
#include "support/RecordedDesktopStart.h"
#include "support/RecordingInterProcessNetwork.h"
#include "support/RecordingProcessConnector.h"
#include "support/SessionCreationFixture.h"
#include "support/StrandWork.h"
#include "support/StubSecureNetwork.h"
#include "transport/IdentifyRecord.h"
#include "transport/RemoteSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace instantsupportcreationtest {
namespace {

using rdhelper::BCommand;
using rdnetwork::CCreateInstantSupportSession;
using rdnetwork::RDSessionInformation;
using Creator = rdnetwork::CCreateOutgoingGatewaySession;
using Block = rdnetwork::SessionSupportBlock;

// The routed world, the fixture, the front and the filter in OwnLinkCommands all take this ID. If
// one of them differed, dispatches would miss the front or the filter would find no commands.
constexpr uint32_t kOwnId = 707000333;
constexpr uint32_t kCallerId = 707000444;
constexpr int32_t kOSSession = 1000;
constexpr uint32_t kSessionId = 727272;
constexpr uint16_t kRouterPort = 5938;
// The number behind the text s123-456-789: the prefix letter and the dashes fall away, and the
// record's identifier holds 123456789.
constexpr uint32_t kCode = 123456789;

// The machine's front: the secure channel hands on only messages for one of its IDs.
class LocalFront : public rdtest::StubSecureNetwork {
public:
    std::vector<uint32_t> GetOwnIDs() override { return {kOwnId}; }
};

// Copies the characters without a terminating zero, so the length is the text's own: "salt" gives
// 4 bytes.
rdhelper::ByteArrayTuple Bytes(const std::string& text)
{
    auto bytes = rdhelper::ByteArrayTuple::Allocate(static_cast<uint32_t>(text.size()));
    std::copy(text.begin(), text.end(), bytes.data.get());
    return bytes;
}

// The case as the router's announcement carries it.
BCommand CaseMetadata()
{
    // Used purely as a carrier of parameters: RequestConnection serializes it whole into parameter
    // 4 of the announcement.
    BCommand metadata(0, 0);
    metadata.SetParamU32(CCreateInstantSupportSession::kRoutePartnerId, kCallerId);
    metadata.SetParamBuffer(CCreateInstantSupportSession::kRoutePasswordVerifier, Bytes("verifier"));
    metadata.SetParamBuffer(CCreateInstantSupportSession::kRouteSalt, Bytes("salt"));
    metadata.SetParamString(CCreateInstantSupportSession::kRouteAnswerText, L"welcome");
    // The three numbers differ, so two fields swapped on the way into the support block would
    // show.
    metadata.SetParamU32(CCreateInstantSupportSession::kRouteSupportAccount, 11);
    metadata.SetParamU32(CCreateInstantSupportSession::kRouteSupportCompany, 12);
    metadata.SetParamU32(CCreateInstantSupportSession::kRouteAssignedAccount, 13);
    metadata.SetParamString(CCreateInstantSupportSession::kRouteAssignedAt, L"2026-01-02");
    // Parameter 208 is read back at index 0 of CaseTexts and 217 at index 9, so the index is the
    // parameter number less 208. The two ends of the row are enough to show a shift by one.
    metadata.SetParamString(208, L"first custom");
    metadata.SetParamString(217, L"tenth custom");
    // These four are looked up by named index in CaseTexts, not by their distance from 208.
    metadata.SetParamString(207, L"api");
    metadata.SetParamString(224, L"created");
    metadata.SetParamString(204, L"Ann Customer");
    metadata.SetParamString(205, L"ann@example.com");
    return metadata;
}

// Wraps a case into an announcement: the code in parameter 1, the router to connect to in 3, the
// serialized case in 4. The 31 in parameter 5 can be followed through the session: it becomes the
// record's PresetValue and then parameter 22 of the incoming-session announcement.
BCommand RequestConnection(const BCommand& metadata)
{
    BCommand command(rdnetwork::InstantSupportCommandHandler::kRequestConnectionType,
                     rdnetwork::InstantSupportCommandHandler::kCommandClass);
    command.SetParamU32(1, kCode);
    command.SetParamString(3, L"127.0.0.1:" + std::to_wstring(kRouterPort));
    command.SetParamBuffer(4, metadata.Serialize());
    command.SetParamU32(5, 31);
    return command;
}

// One computer's network side in a network namespace of the test's own: the fake master, the fake
// router (serving sessions) at the router port of 127.0.0.1, a recording IPC server and the
// connector of the GUI.
class InstantSupportCreationTest : public rdtest::SessionCreationFixture {
protected:
    struct World : rdtest::RoutedNetworkSide {
        World() : RoutedNetworkSide(kOwnId, kRouterPort)
        {
            // The calling side learns its router from the master's answer, so the master has to
            // name the fake one. The provider side does not depend on this, as its router comes in
            // the announcement.
            master.master.SetRouter("127.0.0.1:" + std::to_string(kRouterPort));
        }
    };

    InstantSupportCreationTest() : SessionCreationFixture(kOSSession, kOwnId)
    {
        terminal->AddOSSession(kOSSession);
        rdtest::RecordDesktopStarts(*terminal);
    }

    void InNamespace(const std::function<void(World&)>& body) { RunInWorld(body); }

    // A handler on the machine's front with the connector registered as the provider of kCode.
    std::shared_ptr<rdnetwork::InstantSupportCommandHandler> RegisteredProvider(const std::shared_ptr<LocalFront>& front)
    {
        // Begins with the default links and replaces two of them. The lambda holds the front by
        // shared pointer, so the front lives at least as long as a copy of these links does.
        auto links = rdnetwork::InstantSupportCommandHandler::Links::Defaults();
        links.commandNetwork = [front] { return front; };
        links.sendToService = nullptr;
        const auto handler = rdnetwork::InstantSupportCommandHandler::Create(links);
        BCommand registration(rdnetwork::InstantSupportCommandHandler::kProviderRegistrationType,
                              BCommand::ClassIpcControl);
        registration.SetParamBuffer(4, rdnetwork::InstantSupportCommandHandler::RegistrationData(kCode).Serialize());
        // Has to come before the first announcement: the connector given here is the one that
        // receives the answers for kCode.
        handler->Register(connector, registration);
        // Tests keep the returned pointer in a local for the whole body, so the handler is alive
        // for every dispatch they make.
        return handler;
    }

    static std::shared_ptr<BCommand> CallingRequest(const std::wstring& code)
    {
        auto request = std::make_shared<BCommand>(Creator::kCommandType, BCommand::ClassSessionControl);
        // Comes back in the answer as ParamAnsweredRequest, which ties the answer to this request.
        request->SetParamU32(BCommand::ParamRequestId, 77);
        request->SetParamU32(Creator::kParamRequestedSessionId, kSessionId);
        request->SetParamU32(Creator::kParamConnectionMode, 1);
        // Reaches the master as supportsessionflags "1" and ends up in the record's support block.
        request->SetParamU32(Creator::kParamInstantSupport, Block::kCallingSide);
        request->SetParamString(CCreateInstantSupportSession::kParamSupportSessionCode, code);
        return request;
    }

    // Gives null both for no session and for several, so a test that asserts the result also
    // asserts that exactly one session exists in the OS session.
    std::shared_ptr<RDSessionInformation> OnlyRecord()
    {
        const auto registry = rdnetwork::RDSessionInformationManager::GetInstance();
        const auto all = registry->GetSessions(kOSSession);
        return all.size() == 1 ? all[0] : nullptr;
    }

    // The commands this computer's session link sent to the router, in order.
    static std::vector<rdtest::FakeRouter::Received> OwnLinkCommands(const rdtest::FakeRouter& router)
    {
        return rdtest::LinkCommandsOf(router, kOwnId);
    }

    // Checks the fixed layout of a CMD_REQUESTCONNECT: own ID in bytes 0 to 3, partner in 4 to 7,
    // kind in byte 43. The size is asserted first because the reads behind it have no bounds check
    // of their own. A failed ASSERT leaves only this helper; the calling test goes on.
    static void ExpectRequestConnectToTheCode(const std::string& payload)
    {
        ASSERT_EQ(payload.size(), 48u);
        const auto word = [&](std::size_t at) {
            return rdhelper::ReadLittleEndian<uint32_t>(reinterpret_cast<const uint8_t*>(payload.data()) + at);
        };
        EXPECT_EQ(word(0), kOwnId);
        EXPECT_EQ(word(4), 0u) << "the request names no partner";
        // Plain char may be signed, so the byte is made unsigned before it is compared with the
        // kind.
        EXPECT_EQ(uint8_t(payload[43]), Creator::kKindInstantSupport);
    }
};

TEST_F(InstantSupportCreationTest, TheCallingSideAsksTheMasterByCodeAndIntroducesItselfWithItsMode)
{
    InNamespace([&](World& world) {
        // Set before the creation starts, since it has to show up in the master request. It is
        // only reported there: the link still goes to the router named in the master's answer,
        // which is where the commands below arrive.
        world.settings->SetProperty(rdclientbase::ClientSettingsKeys::kCustomRouter, std::wstring(L"custom.example:5938"),
                                    false, rdhelper::ChangedByLogic);
        // The blanks around the code must be gone in the master request, while the prefix and the
        // dashes stay. Only the record's identifier reduces the text to a number.
        Creator::CreateAndStart(CallingRequest(L" s123-456-789 "), connector);
        const BCommand answer = Answer();
        EXPECT_EQ(answer.GetParamString(Creator::kAnswerResult).value, L"Success");
        EXPECT_EQ(answer.GetParamU32(BCommand::ParamAnsweredRequest).value, 77u);
        // Presence is asserted apart from the value: the parameter has to be sent although its
        // text is empty.
        ASSERT_TRUE(answer.HasParam(CCreateInstantSupportSession::kAnswerText));
        EXPECT_EQ(answer.GetParamString(CCreateInstantSupportSession::kAnswerText).value, L"");

        const auto requests = world.master.master.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_TRUE(requests[0].encrypted);
        EXPECT_EQ(requests[0].Param("f"), "RequestInstantSupport");
        EXPECT_EQ(requests[0].Param("supportsessionid"), "s123-456-789");
        EXPECT_EQ(requests[0].Param("supportsessionflags"), "1");
        EXPECT_EQ(requests[0].Param("connectionmode"), "1");
        EXPECT_EQ(requests[0].Param("tsuserid"), "") << "the GUI speaks for this computer's own ID";
        EXPECT_EQ(requests[0].Param("router"), "custom.example:5938");

        // The session mode is the last of the three expected commands, so once it has arrived the
        // two before it have too, and the exact count below does not race with the link.
        ASSERT_TRUE(world.router.WaitForCommands(1, rdhelper::CMD_SESSIONMODE));
        const auto sent = OwnLinkCommands(world.router);
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[0].type, rdhelper::CMD_IDENTIFY);
        EXPECT_EQ(sent[1].type, rdhelper::CMD_REQUESTCONNECT);
        EXPECT_EQ(sent[2].type, rdhelper::CMD_SESSIONMODE);
        ExpectRequestConnectToTheCode(sent[1].payload);

        // Stored in the fixture's member and not in a local, so it outlasts the body and is there
        // when the fixture ends the session.
        record = OnlyRecord();
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->IsOutgoing);
        EXPECT_EQ(record->SupportBlock.SupportSessionFlags, Block::kCallingSide);
        EXPECT_EQ(record->SupportBlock.Identifier.GetNumber(), int32_t(kCode));
        // Salt and verifier come with the case in an announcement, so the calling side has
        // neither.
        EXPECT_TRUE(record->SupportBlock.Salt.length == 0 && record->SupportBlock.PasswordVerifier.length == 0);
    });
}

TEST_F(InstantSupportCreationTest, AMasterRefusalIsAnsweredWithItsReasonAndNothingIsConnected)
{
    InNamespace([&](World& world) {
        // Only the part behind NOROUTE_ becomes the result, here UnknownSupportSessionID.
        world.master.master.SetFunctionAnswer("RequestInstantSupport", "0@NOROUTE_UnknownSupportSessionID");
        Creator::CreateAndStart(CallingRequest(L"s1"), connector);
        EXPECT_EQ(Answer().GetParamString(Creator::kAnswerResult).value, L"UnknownSupportSessionID");
        EXPECT_TRUE(world.router.Commands().empty());
        // Searches everything sent over IPC instead of a fixed position, so other commands around
        // the status do not matter.
        bool noRoute = false;
        for (const auto& one : ipc->SentCommands())
            noRoute |= one.command.GetType() == 7 &&
                       one.command.GetParamString(1).value == CCreateInstantSupportSession::kStatusNoRoute;
        EXPECT_TRUE(noRoute);

        // A failed master request gives no reason: still a failure, and still no connection.
        world.master.master.SetFunctionAnswer("RequestInstantSupport", "0@MAINTENANCE");
        // The old connector still holds the first answer. With a new one, Answer() can only find
        // that of the second creation.
        connector = std::make_shared<rdtest::RecordingProcessConnector>(kOSSession, kOwnId);
        Creator::CreateAndStart(CallingRequest(L"s1"), connector);
        // MAINTENANCE has no NOROUTE_ in front, so its text is not passed on and the general
        // ConnectFailed stands in its place.
        EXPECT_EQ(Answer().GetParamString(Creator::kAnswerResult).value, L"ConnectFailed");
        EXPECT_TRUE(world.router.Commands().empty());
    });
}

// A no-route reason that reads as success must not pass for one.
TEST_F(InstantSupportCreationTest, ANoRouteReasonOfSuccessIsAFailure)
{
    InNamespace([&](World& world) {
        // With NOROUTE_ taken off, the reason is the very word that a good answer carries, so it
        // has to be replaced by ConnectFailed before it reaches the GUI.
        world.master.master.SetFunctionAnswer("RequestInstantSupport", "0@NOROUTE_Success");
        Creator::CreateAndStart(CallingRequest(L"s1"), connector);
        EXPECT_EQ(Answer().GetParamString(Creator::kAnswerResult).value, L"ConnectFailed");
        EXPECT_TRUE(world.router.Commands().empty());
    });
}

// The router's announcement for a registered code starts the provider side: it connects to the
// router the announcement names, sends no session mode, answers the GUI that registered the code,
// and, when the caller identifies, takes the passive role and announces the session with its case.
TEST_F(InstantSupportCreationTest, TheRoutersRequestMakesAProviderSessionThatTakesThePassiveRole)
{
    InNamespace([&](World& world) {
        const auto front = std::make_shared<LocalFront>();
        const auto handler = RegisteredProvider(front);

        // Starts as not handled, so an acknowledgement that never comes fails the check too. It is
        // declared outside the block because the callback writes to it by reference.
        rdrcmd::AckResult delivered = rdrcmd::AckResult_NotHandled;
        {
            rdencrypt::SecureNetworkData data;
            // The announcement arrives under the registration server's ID, with this computer's
            // own ID as destination so that the front passes it on.
            data.senderID = rdnetwork::InstantSupportCommandHandler::kRegistrationServerID;
            data.destinationID = kOwnId;
            data.command = RequestConnection(CaseMetadata());
            data.network = front;
            data.ack = rdhelper::CRCmdAck::Create([&](rdhelper::CRCmdAck::TContent& c) { delivered = c.result; });
            front->DispatchSecureNetworkData(data);
        }
        EXPECT_EQ(delivered, rdrcmd::AckResult_Success);

        const BCommand answer = Answer();
        EXPECT_EQ(answer.GetParamString(Creator::kAnswerResult).value, L"Success");
        // The answer text is the one from the case, where the calling side's answer has an empty
        // one.
        EXPECT_EQ(answer.GetParamString(CCreateInstantSupportSession::kAnswerText).value, L"welcome");
        EXPECT_EQ(answer.GetParamU32(Creator::kAnswerDialledPartnerId).value, kCallerId);
        // The announcement already named the router, so the provider has nothing to ask the
        // master.
        EXPECT_TRUE(world.master.master.Requests().empty());

        ASSERT_TRUE(world.router.WaitForCommands(1, rdhelper::CMD_REQUESTCONNECT));
        record = OnlyRecord();
        ASSERT_TRUE(record);
        // Not outgoing, although this computer opened the link to the router itself: the caller is
        // the active side.
        EXPECT_FALSE(record->IsOutgoing);
        EXPECT_EQ(record->PresetValue, std::optional<uint32_t>(31));
        const Block& block = record->SupportBlock;
        EXPECT_EQ(block.SupportSessionFlags, Block::kProviderSide);
        EXPECT_EQ(block.Identifier.GetNumber(), int32_t(kCode));
        EXPECT_EQ(std::string(block.PasswordVerifier.begin(), block.PasswordVerifier.end()), "verifier");
        EXPECT_EQ(std::string(block.Salt.begin(), block.Salt.end()), "salt");
        EXPECT_EQ(block.SupportAccountID, 11u);
        EXPECT_EQ(block.SupportCompanyID, 12u);
        EXPECT_EQ(block.AssignedAccount, 13u);
        EXPECT_EQ(block.AssignedAt, L"2026-01-02");
        EXPECT_EQ(block.CaseTexts[0], L"first custom");
        EXPECT_EQ(block.CaseTexts[9], L"tenth custom");
        EXPECT_EQ(block.CaseTexts[Block::kTextCustomAPI], L"api");
        EXPECT_EQ(block.CaseTexts[Block::kTextCreatedAt], L"created");
        EXPECT_EQ(block.CaseTexts[Block::kTextEndCustomerName], L"Ann Customer");
        EXPECT_EQ(block.CaseTexts[Block::kTextEndCustomerEmail], L"ann@example.com");

        // The caller identifies through the router: the provider announces the incoming session.
        rdasiolib::IdentifyRecord caller;
        // With this ID in the identify record the provider sees the caller that the case announced
        // as kRoutePartnerId.
        caller.clientId = kCallerId;
        caller.constant = rdasiolib::IdentifyRecord::kConstant;
        caller.version = rdasiolib::IdentifyRecord::kOwnVersion;
        const auto bytes = caller.ToBytes();
        const auto sent = OwnLinkCommands(world.router);
        // Guards sent[0], whose link is needed next. The caller's identification goes down this
        // computer's own link, the way a router passes on what the partner sends.
        ASSERT_GE(sent.size(), 2u);
        world.router.WaitForLink(sent[0].link)
            ->Send(rdhelper::CCommand(rdhelper::CMD_IDENTIFY, bytes.data(), uint32_t(bytes.size())));
        // Reads the recorder afresh at each call, so Eventually can poll it. Type and class are
        // both compared, and nothing is returned until such a command has been sent.
        const auto announcement = [&]() -> std::optional<BCommand> {
            for (const auto& one : ipc->SentCommands())
                if (one.command.GetType() == rdnetwork::SessionControl::kTypeIncomingSession &&
                    one.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSessionControl)
                    return one.command;
            return std::nullopt;
        };
        ASSERT_TRUE(rdtest::Eventually([&] { return announcement().has_value(); }));
        EXPECT_EQ(announcement()->GetParamU32(1).value, kCallerId);
        // What the announcement and its case brought in goes out again to the GUI's side: the code
        // in 18, the role in 19, verifier and salt in 20 and 21, and the 31 in 22.
        EXPECT_EQ(announcement()->GetParamU32(18).value, kCode);
        EXPECT_EQ(announcement()->GetParamU32(19).value, Block::kProviderSide);
        EXPECT_EQ(announcement()->GetParamByteString(20).value, "verifier");
        EXPECT_EQ(announcement()->GetParamByteString(21).value, "salt");
        EXPECT_EQ(announcement()->GetParamU32(22).value, 31u);

        // Fetched again after the session was announced, so that a session mode sent in reply to
        // the caller's identification would be in the list.
        const auto all = OwnLinkCommands(world.router);
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(all[0].type, rdhelper::CMD_IDENTIFY);
        EXPECT_EQ(all[1].type, rdhelper::CMD_REQUESTCONNECT);
        ExpectRequestConnectToTheCode(all[1].payload);
        for (const auto& one : all)
            EXPECT_NE(one.type, rdhelper::CMD_SESSIONMODE);
    });
}

// The router can announce callers for a registered code as fast as it likes: no more provider
// creations wait at once than the GUI's own requests may, the rest are answered at once.
TEST_F(InstantSupportCreationTest, AFloodOfAnnouncementsStartsNoMoreProviderCreationsThanTheBound)
{
    InNamespace([&](World&) {
        const auto front = std::make_shared<LocalFront>();
        const auto handler = RegisteredProvider(front);
        // Without salt each admitted creation ends before it connects anywhere.
        BCommand metadata = CaseMetadata();
        metadata.SetParamBuffer(CCreateInstantSupportSession::kRouteSalt, rdhelper::ByteArrayTuple());
        // 24 more than may wait, so exactly 24 have to be refused while the others are held.
        constexpr std::size_t kFlood = Creator::kMaxWaitingPerOSSession + 24;
        {
            // Two signals around a blocked IO service: holding tells that the posted task is
            // running, release lets it go. While it blocks, admitted creations cannot proceed and
            // keep counting against the bound.
            std::promise<void> holding;
            std::promise<void> release;
            boost::asio::post(*rdhelper::CIOService::GetIOService(), [&holding, gate = release.get_future().share()] {
                holding.set_value();
                gate.wait();
            });
            holding.get_future().wait();
            for (std::size_t i = 0; i < kFlood; ++i) {
                rdencrypt::SecureNetworkData data;
                data.senderID = rdnetwork::InstantSupportCommandHandler::kRegistrationServerID;
                data.destinationID = kOwnId;
                data.command = RequestConnection(metadata);
                data.network = front;
                front->DispatchSecureNetworkData(data);
            }
            // With the service still blocked, whatever has been answered by now was answered
            // during the dispatch itself, which only the refusals are.
            const auto refused = connector->Sent();
            // Released before the ASSERT, which may leave the body early; the snapshot above is
            // already taken.
            release.set_value();
            ASSERT_EQ(refused.size(), kFlood - Creator::kMaxWaitingPerOSSession);
            for (const BCommand& answer : refused)
                EXPECT_EQ(answer.GetParamString(Creator::kAnswerResult).value, L"ConnectFailed");
        }
        // Once the service runs again, the admitted creations end for want of a salt and answer
        // too, which makes one answer for each announcement.
        EXPECT_TRUE(rdtest::Eventually([&] { return connector->Sent().size() == kFlood; }));
    });
}

TEST_F(InstantSupportCreationTest, AProviderCaseWithoutSaltIsAnInvalidParameterWithoutAConnection)
{
    InNamespace([&](World& world) {
        BCommand metadata = CaseMetadata();
        metadata.SetParamBuffer(CCreateInstantSupportSession::kRouteSalt, rdhelper::ByteArrayTuple());
        // Built directly, without handler or front, so the result comes from the creator's own
        // check of the case.
        const auto creator = std::make_shared<CCreateInstantSupportSession>(
            RequestConnection(metadata), std::make_shared<BCommand>(metadata), connector, std::nullopt);
        // Start is handed the creator's own shared pointer, and the lambda's copy keeps the object
        // alive until the service gets to it.
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [creator] { creator->Start(creator); });
        EXPECT_EQ(Answer().GetParamString(Creator::kAnswerResult).value, L"InvalidParameter");
        EXPECT_TRUE(world.router.Commands().empty());
    });
}

} // namespace
} // namespace instantsupportcreationtest
