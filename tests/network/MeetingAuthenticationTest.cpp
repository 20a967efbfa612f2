// Admission to a meeting through the router, on both sides. The organizer's record answers the
// router's requests, makes one record per participant it logs in and sends the GUI's result with
// the meeting key; the participant's record takes the result, checks and installs the key and
// hands the session over. What would go to the router is taken off the records' command senders;
// what would go to the local processes is recorded by the IPC server; the keys come from fixed
// pairs through the key sources.
#include "network/MeetingAuthentication.h"

#include "core/BCommand.h"
#include "core/ByteArrayTuple.h"
#include "core/CCommand.h"
#include "crypto/CAESEncryption.h"
#include "core/ModuleType.h"
#include "ipc/CIOService.h"
#include "crypto/CEncryption.h"
#include "gui/shell/IpcClientCommandHandlerImpl.h"
#include "network/CCommandReceiver.h"
#include "network/CCommandSender.h"
#include "network/CMasterConnectorAsio.h"
#include "network/CSignedAndCryptedSessionKey.h"
#include "network/CTerminalServer.h"
#include "network/IPCHandler.h"
#include "network/LegacyDataAccumulator.h"
#include "network/MachineSettings.h"
#include "network/MeetingAuthenticationSender.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "session/CConnectParam.h"
#include "login/CLoginServer.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "session/ISessionManager.h"
#include "login/LoginProtocol.h"
#include "login/LoginRegistry.h"
#include "settings/UserSettingsKeys.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LoginAnswerLink.h"
#include "support/LogLines.h"
#include "support/MasterKeyPairs.h"
#include "support/RecordingInterProcessNetwork.h"
#include "support/ScratchFolder.h"
#include "support/SessionKeyBytes.h"
#include "support/SessionKeyTestKeys.h"
#include "support/SilentRemoteSession.h"
#include "support/TestControllingPeer.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace meetingauthenticationtest {
namespace {

using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using rdhelper::CAESEncryption;
using rdhelper::CCommand;
using rdhelper::CEncryption;
using rdnetwork::CSignedAndCryptedSessionKey;
using rdnetwork::MeetingAuthentication;
using rdnetwork::RDSessionInformation;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kOrganizer = 1000;
constexpr uint32_t kParticipant = 2000;
// The two link numbers show up in brackets in the expected log lines: [41] marks the organizer's
// record and [77] the participant's.
constexpr uint64_t kOrganizerLink = 41;
constexpr uint64_t kParticipantLink = 77;
constexpr int32_t kOSSession = 700;
constexpr uint32_t kV3 = MeetingAuthentication::kCapabilityKeyV3;

// Ends are counted, not carried out, so that a record's members stay to be looked at.
class RecordingSessionControl : public rdnetwork::SessionControl {
public:
    using SessionControl::SessionControl;
    // With this override IsEndReported() says nothing about an end, so tests that ask for it keep
    // the record's real session control.
    void EndSession(uint32_t reason) override { reasons.push_back(reason); }
    std::vector<uint32_t> reasons;
};

// The organizer's transport, which its admission records share.
class CountingTransport : public rdtest::SilentRemoteSession {
public:
    // Stays empty throughout these tests: an admission that is refused, finished or ended must not
    // take down the transport it shares with the organizer.
    void Disconnect(uint32_t reason) override { disconnects.push_back(reason); }
    std::vector<uint32_t> disconnects;
};

BCommand Class8(uint8_t type)
{
    return BCommand(type, static_cast<BCommand::CommandClass>(8));
}

// Writes the link as eight bytes with the lowest first: 77 becomes 4D followed by seven zero
// bytes. RemoteSessionOf() reads it back.
void SetRemoteSession(BCommand& command, uint64_t id)
{
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = uint8_t(id >> (8 * i));
    command.SetParam(101, bytes, 8);
}

// Goes from the last byte down, so the lowest byte is shifted in last. A parameter of another
// length gives all ones, which is no link used here, so a missing link can't pass for the expected
// one.
uint64_t RemoteSessionOf(const BCommand& command)
{
    const ByteArrayTuple bytes = command.GetParam(101);
    uint64_t id = 0;
    // The length is made signed before 1 is taken off: an empty parameter starts at -1, and the
    // loop reads nothing.
    for (int i = int(bytes.length) - 1; i >= 0; --i)
        id = id << 8 | bytes.data[i];
    return bytes.length == 8 ? id : ~uint64_t{0};
}

// State 2 asks for a login through the organizer's GUI and state 3 for the key alone. The client
// ID in 102 is the same for every link, so tests with several participants tell them apart by 101.
BCommand Request(uint32_t state, uint64_t remoteSession, uint32_t capabilities)
{
    BCommand request = Class8(1);
    request.SetParamU32(100, state);
    SetRemoteSession(request, remoteSession);
    request.SetParamU32(102, kParticipant);
    request.SetParamU32(105, capabilities);
    return request;
}

// Carries neither a key blob (103) nor a link (101); tests that need them add them or start from
// the organizer's answer. The versions in 111 are 25 = 16 + 8 + 1, which contains the bit 0x10
// that the participant insists on.
BCommand Result(uint32_t result)
{
    BCommand command = Class8(2);
    command.SetParamU32(100, result);
    command.SetParamU32(111, 25);
    return command;
}

using rdtest::KeyMaterial;
using rdtest::OwnPublicBlob;
using rdtest::Tuple;

// Gives 0 when there is no blob, and the tables use that for an answer without a key. A blob that
// is there has to parse, since the result of FromBinaryData() is used without a check.
int VersionOf(const BCommand& result)
{
    const ByteArrayTuple blob = result.GetParam(103);
    return blob.length ? rdnetwork::SignedAndCryptedSessionKey::FromBinaryData(blob.length, blob.data)->GetVersion() : 0;
}

// One process plays both sides. The organizer's record exists from the start, while participants
// come either from LogIn(), as the organizer's view of an admission, or from MakeRecord(), as the
// participant's own session. The tests carry results from one to the other by hand.
class MeetingAuthenticationTest : public ::testing::Test {
protected:
    MeetingAuthenticationTest()
    {
        // These keys belong to the whole process. The two sources below hand out their public
        // halves, so what one side encrypts or signs can be opened and checked by the other.
        EXPECT_TRUE(CEncryption::SetPrivateKeys(rdtest::TestExchangePrivateKey, sizeof rdtest::TestExchangePrivateKey,
                                                rdtest::TestSignaturePrivateKey,
                                                sizeof rdtest::TestSignaturePrivateKey));
        // Both instances are process-wide. They are in place before the first record is made and
        // go again in the destructor, after the records.
        rdnetwork::InterProcessNetworkInstance.Set(ipc);
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdnetwork::RDSessionInformationManager::CreateInstance();
        // Both sides are this process: each key source answers for the other side's client ID.
        MeetingAuthentication::SetKeySourcesForTesting({
            [this](uint32_t id, auto done) {
                // The IDs asked for are kept because they show which kind of key was made: a
                // version-1 key goes through the public key and signature key sources, a version-3
                // key through the key pair source.
                publicKeyAsks.push_back(id);
                rdnetwork::GetPublicKeyResponse response;
                response.result = 1;
                response.keyData = Tuple(OwnPublicBlob(0));
                // Answered before the call returns, so a version-1 key is finished by the time
                // Received_RequestAuthentication() is back.
                done(response);
            },
            [this](uint32_t id, auto done) {
                signatureKeyAsks.push_back(id);
                rdnetwork::GetSignatureKeyResponse response;
                response.result = 1;
                response.keyData = Tuple(OwnPublicBlob(CEncryption::KeyKindSignature));
                done(response);
            },
            [this](uint32_t id, rdnetwork::CGatewaySession::KeyPairCallback done) {
                // The organizer asks with the participant's ID and the participant with the
                // organizer's. Each gets the same two keys, but in opposite order, so that one
                // side's sender key is the other's receiver key.
                keyPairAsks.push_back(id);
                // Holds copies of the ID and the callback, because with deferKeyPairs it runs long
                // after this lambda has returned.
                const auto answer = [id, done] {
                    if (id == kParticipant)
                        done(rdtest::SessionKeySenderKey(), rdtest::SessionKeyReceiverKey());
                    else
                        done(rdtest::SessionKeyReceiverKey(), rdtest::SessionKeySenderKey());
                };
                if (deferKeyPairs)
                    deferred.push_back(answer);
                else
                    answer();
            },
        });

        organizer = MakeRecord(kOrganizer, kOrganizerLink);
        organizer->RemoteSession = transport;
        // The meeting key that participants are to receive. A test that needs an organizer without
        // one has to take it out and put it back.
        auto key = std::make_shared<CAESEncryption>();
        key->GenerateKeys();
        organizer->SessionKey = key;
        organizerSent = Capture(*organizer);
    }
    // The key sources capture the fixture and go first. The records are shut down next, while the
    // settings and the IPC server they may still use are in place.
    ~MeetingAuthenticationTest() override
    {
        MeetingAuthentication::SetKeySourcesForTesting({});
        rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
        rdnetwork::MachineSettingsInstance.Reset();
        rdnetwork::InterProcessNetworkInstance.Reset();
    }

    // Starts with the GUI process as its direction; tests about the desktop process change it
    // afterwards. No transport is set, so only the organizer's record and the admissions made from
    // it have one.
    std::shared_ptr<RDSessionInformation> MakeRecord(uint32_t ownID, uint64_t link)
    {
        auto record = rdnetwork::RDSessionInformationManager::GetInstance()->CreateSession(0);
        record->OwnID = ownID;
        record->RemoteSessionID = link;
        record->IsMeeting = true;
        record->OSSessionID = kOSSession;
        record->Direction = rdnetwork::IPCHandler::kGuiProcess;
        return record;
    }

    // The class-8 commands the record sent towards the router.
    std::shared_ptr<std::vector<BCommand>> Capture(RDSessionInformation& record)
    {
        // Shared between the test and the slot, so the list stays valid for whichever of the two
        // lasts longer.
        auto sent = std::make_shared<std::vector<BCommand>>();
        record.CCommandSenderMember->FilterSignal.connect([sent](const CCommand& command) {
            if (command.GetType() == rdhelper::CMD_MEETING_AUTHENTICATION) {
                BCommand parsed;
                parsed.Deserialize(command.GetData(), int32_t(command.GetLength()));
                sent->push_back(parsed);
            }
            // Also the answer for commands of other types, which are not kept.
            return true;
        });
        return sent;
    }

    // Has to be called before the step that may end the session, as it replaces the record's
    // session control. The reference stays good as long as the record lives and its control is not
    // replaced again.
    RecordingSessionControl& Control(RDSessionInformation& record)
    {
        auto control = std::make_unique<RecordingSessionControl>(record);
        // Taken before the move, after which the local pointer is empty.
        RecordingSessionControl& kept = *control;
        record.SessionControlMember = std::move(control);
        return kept;
    }

    // What went to the local processes of the record.
    std::vector<BCommand> ToProcesses(const RDSessionInformation& record, uint8_t type) const
    {
        // The recording holds the commands of every record in the test. Parameter 252 carries the
        // RDSessionID and picks out this record's, and the class check keeps out commands of
        // another class with the same type number.
        std::vector<BCommand> found;
        for (const auto& sent : ipc->SentCommands())
            if (sent.command.GetType() == type &&
                sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSessionControl &&
                sent.command.GetParamU32(252).value == record.RDSessionID)
                found.push_back(sent.command);
        return found;
    }
    // The states stand in the order they were sent, and an empty list means that the GUI was told
    // nothing.
    std::vector<uint32_t> MeetingStates(const RDSessionInformation& record) const
    {
        std::vector<uint32_t> states;
        for (const BCommand& command : ToProcesses(record, 18))
            states.push_back(command.GetParamU32(1).value);
        return states;
    }

    // A participant record admitted by the organizer's GUI: the router's request of state 2.
    std::shared_ptr<RDSessionInformation> LogIn(uint64_t link, uint32_t capabilities)
    {
        organizer->MeetingAuthenticationMember->Received_RequestAuthentication(Request(2, link, capabilities));
        // Null when the request was refused, as when too many admissions are open. Otherwise it is
        // the record that now stands for the link, which for a repeated request is a new one.
        return organizer->MeetingAuthenticationMember->FindParticipantSession(link);
    }

    std::shared_ptr<rdtest::RecordingInterProcessNetwork> ipc = std::make_shared<rdtest::RecordingInterProcessNetwork>();
    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<CountingTransport> transport = std::make_shared<CountingTransport>();
    std::shared_ptr<RDSessionInformation> organizer;
    // The same list that the organizer's filter slot appends to: tests clear it between cases
    // instead of replacing it, or the slot would go on filling the old one.
    std::shared_ptr<std::vector<BCommand>> organizerSent;
    // These add up over all cases of a test, so a test with a table checks them once after its
    // loop.
    std::vector<uint32_t> publicKeyAsks, signatureKeyAsks, keyPairAsks;
    // Key pairs are answered when the test runs these.
    bool deferKeyPairs = false;
    // One entry for each key pair that was asked for while deferKeyPairs was set, in the order of
    // asking. Running an entry carries on with the key from inside that call.
    std::vector<std::function<void()>> deferred;
};

TEST_F(MeetingAuthenticationTest, AnAdmittedParticipantGetsTheKeyOfItsCapabilityAndNoLoginOfItsOwn)
{
    // The pseudo router is varied along with the capability, as it decides on parameter 107, while
    // the capability decides on the version of the key.
    const struct {
        const char* name;
        uint32_t capabilities;
        bool pseudoRouter;
        int version;
    } cases[] = {
        {"no capability: version 1", 0, true, 1},
        {"capability: version 3", kV3, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        organizerSent->clear();
        if (c.pseudoRouter)
            organizer->PseudoRoutableCmdHandlerMember->StartPseudoRouter();
        else
            organizer->PseudoRoutableCmdHandlerMember->StopPseudoRouter();
        // State 3 needs no GUI and the key sources answer at once, so the result is already in
        // organizerSent on the next line.
        organizer->MeetingAuthenticationMember->Received_RequestAuthentication(Request(3, kParticipantLink, c.capabilities));
        ASSERT_EQ(organizerSent->size(), 1u);
        const BCommand& answer = organizerSent->front();
        EXPECT_EQ(answer.GetType(), 2);
        EXPECT_EQ(answer.GetParamU32(100).value, 3u);
        EXPECT_EQ(RemoteSessionOf(answer), kParticipantLink);
        EXPECT_EQ(answer.HasParam(107), !c.pseudoRouter) << "107 only when no pseudo router runs";
        EXPECT_EQ(VersionOf(answer), c.version);
        // A request for the key alone leaves no admission open.
        EXPECT_EQ(organizer->MeetingAuthenticationMember->PendingParticipantCount(), 0u);
    }
    // One question for each of the two cases: version 3 asked for the key pair, version 1 for the
    // public key.
    EXPECT_EQ(keyPairAsks, std::vector<uint32_t>{kParticipant});
    EXPECT_EQ(publicKeyAsks, std::vector<uint32_t>{kParticipant});
}

// The first admission this session sends decides whether the participants' traffic may go over UDP
// to the partner: with the setting and while the pseudo router runs, once.
TEST_F(MeetingAuthenticationTest, TheUdpCarrierIsRequestedOnceAtMostAndOnlyForAPseudoRoutedFirstAdmission)
{
    // routedFirst says whether the pseudo router runs at the first of two admissions; it runs at
    // the second in every case.
    const struct {
        const char* name;
        bool useUdp;
        bool routedFirst;
        int requests;
    } cases[] = {
        {"pseudo-routed first admission", true, true, 1},
        {"without the setting", false, true, 0},
        {"no pseudo router at the first admission", true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->SetProperty(rdclientbase::ClientSettingsKeys::kUseUDP, c.useUdp, false, rdhelper::ChangedByLogic);
        // Whether a first admission was sent is remembered in this member, so each case starts
        // with a new one.
        organizer->MeetingAuthenticationMember = std::make_unique<MeetingAuthentication>(*organizer);
        rdtest::LogCapture log;
        // The second request shows two things: in the first case it must not ask for the carrier
        // again, and in the last case a pseudo router that starts later doesn't make up for the
        // first admission.
        for (const bool routed : {c.routedFirst, true}) {
            if (routed)
                organizer->PseudoRoutableCmdHandlerMember->StartPseudoRouter();
            else
                organizer->PseudoRoutableCmdHandlerMember->StopPseudoRouter();
            organizer->MeetingAuthenticationMember->Received_RequestAuthentication(Request(3, kParticipantLink, kV3));
        }
        // Runs what is waiting on the IO service before the log is read; otherwise a count of 0
        // could just mean that the request had not been made yet.
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "AddRequestedCarrier(): request carrier UdpToPartner"), c.requests);
    }
}

TEST_F(MeetingAuthenticationTest, ARequestOfAnotherStateIsOnlyLogged)
{
    rdtest::LogCapture log;
    // 5 is neither the login's state 2 nor the key's state 3. It must leave no answer, no open
    // admission and no question for a key.
    organizer->MeetingAuthenticationMember->Received_RequestAuthentication(Request(5, kParticipantLink, kV3));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(),
                                      "MeetingAuthentication[41]::Received_RequestAuthentication(): unexpected authState = 5"),
              1);
    EXPECT_TRUE(organizerSent->empty());
    EXPECT_EQ(organizer->MeetingAuthenticationMember->PendingParticipantCount(), 0u);
    EXPECT_TRUE(keyPairAsks.empty() && publicKeyAsks.empty());
}

// A remote-control partner sends what a router would: neither the key nor a login of the GUI,
// which lets a meeting's participant in at once, is given to it.
TEST_F(MeetingAuthenticationTest, ARemoteControlPartnerPosingAsTheRouterGetsNoKeyAndNoLogin)
{
    // The requests below are well formed and ask for version 3; what sets this record apart from
    // the other tests' organizer is that it is no meeting.
    organizer->IsMeeting = false;
    organizer->ConnectionMode = 1;
    organizer->Direction = rdnetwork::IPCHandler::kDesktopProcess;
    for (const uint32_t state : {MeetingAuthentication::kAuthStateKeyOnly, MeetingAuthentication::kAuthStateLogin})
        organizer->MeetingAuthenticationMember->Received_RequestAuthentication(Request(state, kParticipantLink, kV3));
    EXPECT_FALSE(organizer->MeetingAuthenticationMember->FindParticipantSession(kParticipantLink));
    EXPECT_EQ(organizer->MeetingAuthenticationMember->PendingParticipantCount(), 0u);
    // Looks through the commands of all records, because a login asked for by mistake would carry
    // the number of a record that this test doesn't know. Flag 14 marks the login as a meeting's.
    for (const auto& sent : ipc->SentCommands())
        EXPECT_FALSE(sent.command.GetType() == 1 && sent.command.GetParamBool(14).value) << "a meeting login was asked for";
    EXPECT_TRUE(organizerSent->empty());
    EXPECT_TRUE(keyPairAsks.empty() && publicKeyAsks.empty() && signatureKeyAsks.empty());
}

TEST_F(MeetingAuthenticationTest, ALoginRequestMakesAParticipantRecordAndAsksTheOrganizersGui)
{
    // The organizer's meeting is shown by its desktop process; the login is still the GUI's.
    organizer->Direction = rdnetwork::IPCHandler::kDesktopProcess;
    organizer->MeetingBlock.Identifier = rdhelper::MeetingIdentifier(L"m123-456-789");
    organizer->MeetingBlock.Password = L"secret";
    // The values are all different, so a value that ends up in the wrong parameter of the login
    // request is noticed: 66 is expected in 16, 88 in 24 and 600 in 12.
    organizer->RouteWord1 = 66;
    organizer->SessionMode.ActionID = 88;
    organizer->SessionTimeLimit = 600;
    const auto participant = LogIn(kParticipantLink, kV3);
    ASSERT_TRUE(participant);
    // The admission has its own RDSessionID, by which the GUI's answer finds its way back, yet it
    // shares the transport and the OS session of the organizer.
    EXPECT_NE(participant->RDSessionID, organizer->RDSessionID);
    EXPECT_EQ(participant->SessionRole, MeetingAuthentication::kRoleAdmission);
    EXPECT_EQ(participant->RemoteSessionID, kParticipantLink);
    EXPECT_EQ(participant->PartnerID, kParticipant);
    EXPECT_EQ(participant->OSSessionID, kOSSession);
    EXPECT_EQ(participant->Direction, organizer->Direction);
    EXPECT_EQ(participant->RemoteSession.lock(), transport);

    const auto requests = ToProcesses(*participant, 1);
    ASSERT_EQ(requests.size(), 1u);
    const BCommand& request = requests.front();
    EXPECT_EQ(request.GetParamU32(1).value, kParticipant);
    // The identifier m123-456-789 goes to the GUI as a plain number, without its letter and
    // dashes.
    EXPECT_EQ(request.GetParamU32(9).value, 123456789u);
    EXPECT_EQ(request.GetParamString(10).value, L"secret");
    EXPECT_EQ(request.GetParamU32(12).value, 600u);
    EXPECT_TRUE(request.HasParam(17));
    EXPECT_TRUE(request.GetParamBool(14).value);
    EXPECT_EQ(request.GetParamU32(16).value, 66u);
    EXPECT_EQ(request.GetParamU32(24).value, 88u);
    EXPECT_FALSE(request.HasParam(15));
    for (const auto& sent : ipc->SentCommands())
        if (sent.command.GetType() == 1 && sent.command.GetParamU32(252).value == participant->RDSessionID)
            EXPECT_EQ(sent.processTypeMask, rdnetwork::IPCHandler::kGuiProcess);
    // The request is addressed to the participant's record only; the organizer's own session gets
    // no login.
    EXPECT_TRUE(ToProcesses(*organizer, 1).empty());
    EXPECT_TRUE(organizerSent->empty()) << "the router hears only the GUI's result";
}

// Whatever the GUI answers, one result leaves for the participant and its record goes.
TEST_F(MeetingAuthenticationTest, TheGuisResultLeavesOnceWithTheKeyOrAsTheRefusalItIs)
{
    Bytes transportKey(CAESEncryption::KeyMaterialSize, 0x5a);
    // throughOrganizer tells whose sender the answer must leave by: a refusal goes out through the
    // participant's record, while a consent is taken over by the organizer's, which adds the key
    // or turns it into a 6.
    const struct {
        const char* name;
        uint32_t capabilities;
        uint32_t result;
        bool transportKeyParam;
        bool keyMissing;
        bool throughOrganizer;
        uint32_t sentResult;
        int version;
    } cases[] = {
        {"refusal passes as it is", kV3, 4, false, false, false, 4, 0},
        {"a refusal leaves without the GUI's transport key", kV3, 4, true, false, false, 4, 0},
        {"version 3", kV3, 3, false, false, true, 3, 3},
        {"version 1", 0, 3, false, false, true, 3, 1},
        {"the GUI's transport key: version 2", kV3, 3, true, false, true, 3, 2},
        {"no meeting key: 6", 0, 3, false, true, true, 6, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        organizerSent->clear();
        // Kept so that the case without a meeting key can take it away and the cases after it find
        // it again.
        const auto key = organizer->SessionKey;
        if (c.keyMissing)
            organizer->SessionKey.reset();
        const auto participant = LogIn(kParticipantLink, c.capabilities);
        ASSERT_TRUE(participant);
        const auto participantSent = Capture(*participant);
        BCommand result = Result(c.result);
        // A parameter that the admission has no use for, to show that the GUI's command is passed
        // on and not built anew.
        result.SetParamU32(108, 9);
        if (c.transportKeyParam)
            result.SetParam(106, transportKey.data(), int32_t(transportKey.size()));
        // The way the GUI's answer takes in the running program too. With the key sources
        // answering at once, the whole admission is over when this returns.
        participant->IPCHandlerMember->ForwardMeetingAuthentication(result);
        organizer->SessionKey = key;

        const auto& sent = c.throughOrganizer ? *organizerSent : *participantSent;
        // The other sender must stay silent, so that the router can't get the same result twice.
        EXPECT_TRUE((c.throughOrganizer ? *participantSent : *organizerSent).empty());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].GetParamU32(100).value, c.sentResult);
        EXPECT_EQ(RemoteSessionOf(sent[0]), kParticipantLink);
        EXPECT_EQ(sent[0].GetParamU32(108).value, 9u) << "the rest as the GUI sent it";
        EXPECT_FALSE(sent[0].HasParam(106)) << "the transport key never leaves";
        // A transport key in 106 outranks the capability: with kV3 the blob is version 2 when 106
        // is there and version 3 when it isn't. Refusals and the result 6 carry no blob, which
        // reads as 0.
        EXPECT_EQ(VersionOf(sent[0]), c.version);
        // The record goes after a refusal as well as after a consent, which is why each case can
        // log in with the same link.
        EXPECT_FALSE(organizer->MeetingAuthenticationMember->FindParticipantSession(kParticipantLink));
        EXPECT_TRUE(transport->disconnects.empty());
    }
}

TEST_F(MeetingAuthenticationTest, AtMost64ParticipantsAreBeingAdmittedAndTheNextIsRefusedAtOnce)
{
    auto& auth = *organizer->MeetingAuthenticationMember;
    // Uses up every place with the links from 1000 on. No GUI answers here, so all these
    // admissions stay open.
    for (uint64_t i = 0; i < MeetingAuthentication::kMaxPendingParticipants; ++i)
        ASSERT_TRUE(LogIn(1000 + i, 0));
    rdtest::LogCapture log;
    // Ten more than there is room for. Each is answered with a refusal that names its own link,
    // the first being 5000.
    for (uint64_t i = 0; i < 10; ++i)
        EXPECT_FALSE(LogIn(5000 + i, 0));
    EXPECT_EQ(auth.PendingParticipantCount(), MeetingAuthentication::kMaxPendingParticipants);
    ASSERT_EQ(organizerSent->size(), 10u);
    EXPECT_EQ(organizerSent->front().GetParamU32(100).value, MeetingAuthentication::kResultRefused);
    EXPECT_EQ(RemoteSessionOf(organizerSent->front()), 5000u);
    // All ten refusals are sent, but the log keeps to the limiter's number of lines, so a router
    // that keeps asking can't flood it.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "participants are being admitted already"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));

    // A repeated request for one of them takes its place, and one that ends makes room.
    const auto first = auth.FindParticipantSession(1000);
    // The old record is still held by first, so the new one can't lie at the same address and the
    // comparison is meaningful. The count stays at the maximum.
    EXPECT_NE(LogIn(1000, 0), first);
    // Frees one place, which the link 5000, refused above, now gets; the count is then back at the
    // maximum.
    auth.RemoveParticipantSession(1001);
    EXPECT_TRUE(LogIn(5000, 0));
    EXPECT_EQ(auth.PendingParticipantCount(), MeetingAuthentication::kMaxPendingParticipants);
}

// An admission record shares the organizer's transport: its end is the admission's alone, and the
// transport's records are the organizer's.
TEST_F(MeetingAuthenticationTest, AnAdmissionThatEndsLeavesTheOrganizersSessionAlone)
{
    auto& auth = *organizer->MeetingAuthenticationMember;
    // Both records keep their real session control, since this test is about what an end actually
    // does.
    const auto first = LogIn(kParticipantLink, kV3);
    const auto second = LogIn(kParticipantLink + 1, kV3);
    ASSERT_TRUE(first && second);
    const auto registry = rdnetwork::RDSessionInformationManager::GetInstance();
    // Three records use this transport at this point, and the lookup has to give the organizer's,
    // not one of the admissions.
    EXPECT_EQ(registry->FindSessionByRemoteSession(transport.get()), organizer);
    EXPECT_EQ(registry->CountActiveSessions(), 0u) << "a silent transport has no carrier";

    // Ends one admission only. The link is forgotten, while the transport, the organizer's session
    // and the router see nothing of it.
    first->SessionControlMember->EndSession(17);
    EXPECT_FALSE(auth.FindParticipantSession(kParticipantLink));
    EXPECT_TRUE(transport->disconnects.empty());
    EXPECT_FALSE(organizer->SessionControlMember->IsEndReported());
    EXPECT_TRUE(organizerSent->empty());

    // The organizer's end takes the admissions still open with it.
    rdnetwork::RDSessionInfoInitializerLinux().ShutdownMembers(*organizer);
    EXPECT_EQ(auth.PendingParticipantCount(), 0u);
    BCommand late = Result(3);
    // The test still holds the record, so its sender can be called after the removal. Had the
    // organizer's hold on that sender outlived the admission, this late consent would be answered
    // with a key.
    second->MeetingAuthenticationSenderMember->ProcessBCommand(late);
    EXPECT_TRUE(organizerSent->empty()) << "no filter is left on a removed record";
}

TEST_F(MeetingAuthenticationTest, TheParticipantsRefusalsEndItsSession)
{
    // A complete version-2 blob for the right two IDs, so that it is turned away for its version
    // (state=3) and not for being damaged.
    const Bytes v2Blob = [] {
        auto session = std::make_shared<CAESEncryption>();
        session->GenerateKeys();
        auto transportKey = std::make_shared<CAESEncryption>();
        transportKey->GenerateKeys();
        const ByteArrayTuple blob =
            rdnetwork::CSignedAndCryptedSessionKeyV2::Create(session, kOrganizer, kParticipant, transportKey)
                ->GetBinaryData();
        return Bytes(blob.data.get(), blob.data.get() + blob.length);
    }();
    // An empty states list means that no meeting state goes to the GUI, as for the three unusable
    // blobs. A null line means that no log line is checked.
    const struct {
        const char* name;
        uint32_t result;
        std::optional<Bytes> blob;
        std::vector<uint32_t> states;
        const char* line;
    } cases[] = {
        {"organizer already in meeting", 7, {}, {7}, "Received_AuthenticationResult(): OrganizerAlreadyInMeeting"},
        {"refused", 4, {}, {0}, nullptr},
        {"no key could be made", 6, {}, {0}, nullptr},
        {"a blob of 3 bytes", 3, Bytes{1, 0, 0}, {}, "Received_AuthenticationResult(): FromBinaryData state=0"},
        {"a version-2 blob", 3, v2Blob, {}, "Received_AuthenticationResult(): FromBinaryData state=3"},
        {"an unknown version", 3, Bytes{9, 0, 0, 0, 1, 2, 3, 4}, {},
         "Received_AuthenticationResult(): FromBinaryData state=7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto participant = MakeRecord(kParticipant, kParticipantLink);
        // Put in before the result arrives, so that the end with reason 17 is recorded and the
        // record can still be looked at.
        RecordingSessionControl& control = Control(*participant);
        rdtest::LogCapture log;
        BCommand result = Result(c.result);
        if (c.blob)
            result.SetParam(103, c.blob->data(), int32_t(c.blob->size()));
        participant->MeetingAuthenticationMember->Received_AuthenticationResult(result);
        // One entry exactly: each kind of failure ends the session, and ends it once.
        EXPECT_EQ(control.reasons, std::vector<uint32_t>{17});
        EXPECT_EQ(MeetingStates(*participant), c.states);
        if (c.line)
            EXPECT_EQ(rdtest::CountContaining(log.Lines(), std::string("MeetingAuthentication[77]::") + c.line), 1);
        // A failed admission must leave nothing behind that looks like a running session: no key,
        // no hand-over and no authenticated mark.
        EXPECT_FALSE(participant->SessionKey);
        EXPECT_TRUE(ToProcesses(*participant, 3).empty()) << "no hand-over";
        EXPECT_FALSE(participant->Authenticated);
    }
}

// The organizer's result handed through: the participant holds the organizer's key afterwards, and
// both ends log the same check of it.
TEST_F(MeetingAuthenticationTest, TheParticipantHandsOverHoldingTheOrganizersKey)
{
    // Runs the exchange once with a version-3 key and once with a version-1 key; what the
    // participant ends up with has to be the same.
    for (const uint32_t capabilities : {kV3, 0u}) {
        SCOPED_TRACE(capabilities);
        organizerSent->clear();
        rdtest::LogCapture log;
        organizer->MeetingAuthenticationMember->Received_RequestAuthentication(Request(3, kParticipantLink, capabilities));
        ASSERT_EQ(organizerSent->size(), 1u);
        BCommand routed = organizerSent->front();
        // In the request 102 named the participant; in the result it names the organizer, whose
        // key the participant then asks for. The test fills it in on the router's behalf, and 111
        // likewise.
        routed.SetParamU32(102, kOrganizer);
        routed.SetParamU32(111, 25);

        const auto participant = MakeRecord(kParticipant, kParticipantLink);
        participant->MeetingBlock.Identifier = rdhelper::MeetingIdentifier(L"m123-456-789");
        participant->MeetingBlock.Password = L"secret";
        participant->MeetingBlock.Flags = 1;
        participant->ConnectionMode = 9;
        participant->RouteWord1 = 66;
        RecordingSessionControl& control = Control(*participant);
        participant->MeetingAuthenticationMember->Received_AuthenticationResult(routed);

        EXPECT_TRUE(control.reasons.empty());
        ASSERT_TRUE(participant->SessionKey);
        // Compares the key material itself, as the two records hold separate key objects.
        EXPECT_EQ(KeyMaterial(*participant->SessionKey), KeyMaterial(*organizer->SessionKey));
        const int version = capabilities ? 3 : 1;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "MeetingAuthentication[77]::Received_AuthenticationResult(): "
                                                       "Received meeting sessionkey V" +
                                                           std::to_string(version) + " from 1000"),
                  1);
        // Worked out from the organizer's key but looked for in the participant's line, so it is
        // found only when both sides hold the same key.
        const std::string check =
            "session key check " + rdhelper::WStringToUtf8(MeetingAuthentication::SessionKeyCheck(*organizer->SessionKey));
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "MeetingAuthentication[77]: " + check), 1);

        const auto handOvers = ToProcesses(*participant, 3);
        // The hand-over carries what the record was set up with above: connection mode 9 in 2, the
        // identifier as text in 16, the password in 17, the block's flags in 22 and the route word
        // 66 in 19.
        ASSERT_EQ(handOvers.size(), 1u);
        const BCommand& handOver = handOvers.front();
        EXPECT_EQ(handOver.GetParamU32(2).value, 9u);
        EXPECT_EQ(handOver.GetParamString(16).value, L"m123-456-789");
        EXPECT_TRUE(handOver.GetParamBool(14).value);
        EXPECT_EQ(handOver.GetParamU32(6).value, 0u);
        EXPECT_EQ(handOver.GetParamString(17).value, L"secret");
        EXPECT_EQ(handOver.GetParamU32(22).value, 1u);
        EXPECT_EQ(handOver.GetParamU32(19).value, 66u);
        EXPECT_EQ(MeetingStates(*participant), std::vector<uint32_t>{5});
        EXPECT_TRUE(participant->Authenticated);
        EXPECT_EQ(participant->MeetingBlock.OrganizerClientID.load(), kOrganizer) << "the organizer the router named";
        // The password does go to the local process in the hand-over, but it must not turn up in
        // the log on either side.
        for (const std::string& line : log.Lines())
            EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
    // Over both passes the participant asks once for each kind: for the organizer's signature key
    // with version 1 and for the key pair with version 3. The organizer's question for the
    // participant's pair comes first.
    EXPECT_EQ(signatureKeyAsks, std::vector<uint32_t>{kOrganizer});
    EXPECT_EQ(keyPairAsks, (std::vector<uint32_t>{kParticipant, kOrganizer}));
}

// The partner's commands wait while the organizer's key is fetched and checked: the hand-over
// releases them.
TEST_F(MeetingAuthenticationTest, ThePartnersCommandsAreHeldFromTheAdmissionToTheHandOver)
{
    organizer->MeetingAuthenticationMember->Received_RequestAuthentication(Request(3, kParticipantLink, kV3));
    ASSERT_EQ(organizerSent->size(), 1u);
    BCommand routed = organizerSent->front();
    routed.SetParamU32(102, kOrganizer);
    routed.SetParamU32(111, 25);
    const auto participant = MakeRecord(kParticipant, kParticipantLink);
    Control(*participant);
    const auto& direction = *participant->DirectionControlMember;
    // Set after the organizer's answer was made, so that only the participant's fetch waits.
    deferKeyPairs = true;
    participant->MeetingAuthenticationMember->Received_AuthenticationResult(routed);
    ASSERT_EQ(deferred.size(), 1u);
    EXPECT_NE(direction.GetChangeState(), 0) << "held while the key is fetched";
    EXPECT_TRUE(ToProcesses(*participant, 3).empty());
    // Everything from the key's arrival to the hand-over runs inside this call, so the checks
    // below need no waiting.
    deferred.front()();
    EXPECT_EQ(direction.GetChangeState(), 0) << "released by the hand-over";
    EXPECT_EQ(ToProcesses(*participant, 3).size(), 1u);
}

TEST_F(MeetingAuthenticationTest, TheOrganizersOwnAdmissionMakesTheMeetingKeyAndLogsItsCheck)
{
    // A new record under the organizer's client ID, because the fixture's organizer already has a
    // key. The result below has no blob, so the key that appears has been made by the record
    // itself.
    const auto own = MakeRecord(kOrganizer, 90);
    Control(*own);
    rdtest::LogCapture log;
    own->MeetingAuthenticationMember->Received_AuthenticationResult(Result(3));
    ASSERT_TRUE(own->SessionKey);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "MeetingAuthentication[90]: session key check " +
                                                       rdhelper::WStringToUtf8(
                                                           MeetingAuthentication::SessionKeyCheck(*own->SessionKey))),
              1);
    // The check is a short text of eight characters, meant for comparing two logs, and not the
    // key.
    EXPECT_EQ(MeetingAuthentication::SessionKeyCheck(*own->SessionKey).size(), 8u);
    EXPECT_EQ(ToProcesses(*own, 3).size(), 1u);
    EXPECT_EQ(MeetingStates(*own), std::vector<uint32_t>{5});
}

TEST_F(MeetingAuthenticationTest, AVersionMismatchOrADesktopThatDoesNotStartEndsWithoutAHandOver)
{
    const auto terminal = std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(-1); },
                                                                      [] { return std::chrono::system_clock::now(); });
    // Takes the real time out of the waits, so the case in which no desktop process can be had
    // fails at once.
    terminal->SetSleeperForTesting([](std::chrono::milliseconds) {});
    // The desktop program is there to start; the launcher stands in for starting it.
    const rdtest::ScratchFolder folder;
    const auto program = folder.Path() / rdnetwork::CTerminalServer::kDesktopProgram;
    // The temporary stream is closed at the end of this statement, before the file is made
    // executable.
    std::ofstream(program) << "#!/bin/sh\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    terminal->SetProgramFolderForTesting(folder.Path().string());
    int launched = 0;
    // Counts the starts without starting anything. It refers to a local of this test, which is one
    // reason why the instance is taken away again at the end.
    terminal->SetDesktopLauncherForTesting([&](const rdnetwork::CTerminalServer::DesktopLaunch&) {
        ++launched;
        return 9001;
    });
    rdnetwork::CTerminalServer::SetInstance(terminal);
    // The order matters: the OS session is recorded with the terminal server from the second case
    // on and stays there, so the case that needs it unknown has to be the first.
    const struct {
        const char* name;
        uint32_t connectSession;
        bool osSessionKnown;
        // 25 = 16 + 8 + 1 contains the bit 0x10, while 9 = 8 + 1 lacks it. The mismatch is told to
        // the GUI as state 8, a desktop process that can't be had as state 0.
        uint32_t versions;
        std::vector<uint32_t> states;
        bool handedOver;
    } cases[] = {
        {"no desktop process", 1, false, 25, {0}, false},
        {"versions without bit 0x10", 0, true, 9, {8}, false},
        {"the desktop process serves it", 1, true, 25, {5}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.osSessionKnown) {
            terminal->RecordSession(kOSSession, 0);
            // The desktop process starts on the display of the session's GUI.
            rdnetwork::CTerminalServer::GuiProperties gui;
            gui.Display = ":99";
            terminal->ProcessConnected(4001, kOSSession, rdnetwork::IPCHandler::kGuiProcess, gui);
        }
        const auto participant = MakeRecord(kParticipant, kParticipantLink);
        participant->MeetingBlock.SessionModeFlag = c.connectSession;
        RecordingSessionControl& control = Control(*participant);
        BCommand result = Result(3);
        result.SetParamU32(111, c.versions);
        participant->MeetingAuthenticationMember->Received_AuthenticationResult(result);
        // Each case reports a single state; 5 goes with the hand-over and the others with an end.
        EXPECT_EQ(MeetingStates(*participant), c.states);
        EXPECT_EQ(ToProcesses(*participant, 3).size(), c.handedOver ? 1u : 0u);
        EXPECT_EQ(control.reasons, c.handedOver ? std::vector<uint32_t>{} : std::vector<uint32_t>{17});
        // The record started with the GUI process as its direction, so this shows that the desktop
        // process has taken the session over.
        if (c.handedOver)
            EXPECT_EQ(participant->Direction, rdnetwork::IPCHandler::kDesktopProcess);
    }
    // Only the last case gets as far as a start; neither the unknown OS session nor the version
    // mismatch may launch the program.
    EXPECT_EQ(launched, 1);
    // The instance is process-wide and would otherwise be found by the tests that follow, with a
    // launcher that refers to a local which is gone.
    rdnetwork::CTerminalServer::SetInstance(nullptr);
}

// Says yes to every session without opening one, so the login can run to its end and the test sees
// the consent alone.
class NoSessions : public rdshared::ISessionManager {
public:
    std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t) override { return {}; }
    bool CreateSession(std::shared_ptr<rdshared::CPseudoSocket>, std::shared_ptr<rdshared::CConnectParam>) override
    {
        return true;
    }
    std::shared_ptr<rdshared::CConnectParam> GetMeetingConnectParam() override { return {}; }
};

// The organizer's GUI as it is: the login request reaches its command handler, which runs the
// participant's login against a controlling peer; the consent it sends back carries the key.
TEST_F(MeetingAuthenticationTest, TheOrganizersGuiLogsTheParticipantInAndItsConsentCarriesTheKey)
{
    // The module type, like the two shared instances set below, belongs to the process and is put
    // back at the end of the test.
    const uint32_t moduleType = rdhelper::GetModuleType();
    rdhelper::SetModuleType(1);
    const auto userSettings = std::make_shared<rdtest::TestUserSettings>();
    userSettings->SetValue(L"Version", std::wstring(L"15.0.1"), true, rdhelper::ChangedByUser);
    // The GUI's side has to know itself as the organizer, the same client ID that the network
    // side's record has.
    userSettings->SetValue(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(kOrganizer), true,
                           rdhelper::ChangedByUser);
    rdshared::UserSettingsInstance.Set(userSettings);
    const auto gui = std::make_shared<rdtest::LoginAnswerLink>(0);
    rdshared::InterProcessSharedInstance.Set(gui);

    const auto participant = LogIn(kParticipantLink, kV3);
    ASSERT_TRUE(participant);
    const auto requests = ToProcesses(*participant, 1);
    ASSERT_EQ(requests.size(), 1u);
    const uint32_t id = participant->RDSessionID;
    // Joins the two ends of the conversation: the login listens under the record's own number and
    // the controlling peer under the next one. The link has to know the pair before the peer
    // starts to talk.
    gui->Pair(id, id + 1);
    rdtest::TestControllingPeer peer(id + 1);
    const auto manager = std::make_shared<NoSessions>();
    rdgui::IpcClientCommandHandlerImpl handler(manager, [](const std::weak_ptr<rdshared::ISessionManager>& m) {
        return rdshared::CLoginServer::Create(m);
    });
    BCommand request = requests.front();
    // Starts the login as the running GUI would. It is registered under the record's RDSessionID,
    // by which the next lines find it.
    ASSERT_TRUE(handler.HandleCommand(request));
    const auto login =
        std::dynamic_pointer_cast<rdshared::CLoginServer>(rdshared::LoginRegistry::GetInstance()->Find(id));
    ASSERT_TRUE(login);
    // The steps of the login protocol build on each other: greeting, information, verdict, then
    // the connection mode. The consent is looked for only after the last of them.
    ASSERT_EQ(peer.Greeting(), rdshared::login::GreetingOk);
    ASSERT_TRUE(peer.Information(rdshared::CConnectParam::ModeMeeting));
    EXPECT_EQ(peer.Verdict(), 1);
    ASSERT_TRUE(peer.ConnectionMode(rdshared::CConnectParam::ModeMeeting));
    // Searches from the start on every call and gives a copy, or nothing as long as the GUI has
    // not sent a class-8 command of type 2.
    const auto consent = [&]() -> std::optional<BCommand> {
        for (const auto& sent : gui->SentCommands())
            if (sent.command.GetType() == 2 && sent.command.GetParamU8(BCommand::ParamCommandClass).value == 8)
                return sent.command;
        return std::nullopt;
    };
    // The login does its work on its own, so the consent may come some time after the peer's last
    // step.
    ASSERT_TRUE(rdtest::Eventually([&] { return consent().has_value(); }));
    login->Stop();

    // The GUI's consent reaches the participant record as the network side's IPC hands it on.
    BCommand result = *consent();
    // The consent names the record it belongs to, which is how the network side can find the right
    // admission.
    EXPECT_EQ(result.GetParamU32(252).value, id);
    participant->IPCHandlerMember->ForwardMeetingAuthentication(result);
    ASSERT_EQ(organizerSent->size(), 1u);
    const BCommand& sent = organizerSent->front();
    EXPECT_EQ(sent.GetParamU32(100).value, 3u);
    EXPECT_EQ(RemoteSessionOf(sent), kParticipantLink);
    // The real GUI sends the same 25 that Result() puts in for it in the other tests.
    EXPECT_EQ(sent.GetParamU32(111).value, 25u);
    EXPECT_EQ(VersionOf(sent), 3);
    EXPECT_FALSE(organizer->MeetingAuthenticationMember->FindParticipantSession(kParticipantLink));

    // Both ends are closed while the link and the settings are still there; only then are the
    // instances reset.
    for (const uint32_t socket : {id, id + 1})
        if (const auto open = rdshared::CPseudoSocket::Find(socket))
            open->Close(false);
    rdshared::InterProcessSharedInstance.Reset();
    rdshared::UserSettingsInstance.Reset();
    rdhelper::SetModuleType(moduleType);
}

// Directed data the router delivers for a participant being admitted reaches that record.
TEST_F(MeetingAuthenticationTest, DirectedDataForAParticipantBeingAdmittedReachesItsRecord)
{
    const auto participant = LogIn(kParticipantLink, kV3);
    ASSERT_TRUE(participant);
    std::vector<Bytes> seen;
    participant->LegacyDataCmdReceiverMember->GetAccumulator().SetPayloadObserver(
        [&](uint32_t, const uint8_t* data, uint32_t length) { seen.emplace_back(data, data + length); });
    // Builds a header of 16 bytes: its own length in bytes 0 and 1 and the target link in bytes 8
    // to 15, both with the lowest byte first, then the payload. For the link 77, byte 8 is 4D and
    // the seven after it are zero.
    const auto directed = [](uint16_t headerLength, uint64_t target, Bytes payload) {
        Bytes bytes(16, 0);
        bytes[0] = uint8_t(headerLength);
        bytes[1] = uint8_t(headerLength >> 8);
        bytes[5] = 0x80;
        for (int i = 0; i < 8; ++i)
            bytes[8 + i] = uint8_t(target >> (8 * i));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return CCommand(rdhelper::CMD_DATA_DIRECTED, bytes.data(), uint32_t(bytes.size()));
    };
    rdtest::LogCapture log;
    // The header claims 20 bytes and the whole command has 16, so it is dropped for its length
    // although the link is a known one.
    organizer->MeetingAuthenticationMember->ReceivedCmdDataDirected(directed(20, kParticipantLink, {}));
    // The length is right this time, but no admission has the link 999. Both commands are logged
    // by the organizer's record, and neither reaches the participant's.
    organizer->MeetingAuthenticationMember->ReceivedCmdDataDirected(directed(16, 999, {1, 2}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "MeetingAuthentication[41]::ReceivedCmdDataDirected(): invalid len 16"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "MeetingAuthentication[41]::ReceivedCmdDataDirected(): no "
                                                   "commandhandler found for remoteSessionID=999"),
              1);
    EXPECT_TRUE(seen.empty());
    organizer->MeetingAuthenticationMember->ReceivedCmdDataDirected(directed(16, kParticipantLink, {'h', 'i'}));
    // The record sees the two payload bytes alone; the header is taken off on the way.
    EXPECT_EQ(seen, std::vector<Bytes>{Bytes({'h', 'i'})});
}

// The GUI decides once per admission: neither a second answer while the key is made nor one after
// the result left reaches the router.
TEST_F(MeetingAuthenticationTest, OneAdmissionSendsOneResultWhateverTheGuiOrTheRouterRepeats)
{
    auto& auth = *organizer->MeetingAuthenticationMember;
    // Keeps the first consent waiting for its key, which leaves room for the GUI's further answers
    // to arrive in between.
    deferKeyPairs = true;
    const auto participant = LogIn(kParticipantLink, kV3);
    ASSERT_TRUE(participant);
    const auto participantSent = Capture(*participant);
    // A consent, the same consent again, and a refusal. The first one counts: the second must not
    // start another key, and the refusal must not slip out through the participant's own sender.
    for (const uint32_t answer : {3u, 3u, 4u}) {
        BCommand result = Result(answer);
        participant->IPCHandlerMember->ForwardMeetingAuthentication(result);
    }
    EXPECT_TRUE(participantSent->empty()) << "an answer after the consent passed as it is";
    ASSERT_EQ(deferred.size(), 1u) << "one key for one consent";
    deferred.front()();
    ASSERT_EQ(organizerSent->size(), 1u);
    EXPECT_EQ(organizerSent->front().GetParamU32(100).value, 3u);
    EXPECT_FALSE(auth.FindParticipantSession(kParticipantLink));
    // The admission is over and its record forgotten by the organizer, but the test still holds it
    // and can let the GUI answer once more.
    BCommand late = Result(3);
    participant->IPCHandlerMember->ForwardMeetingAuthentication(late);
    EXPECT_TRUE(participantSent->empty());
    EXPECT_EQ(organizerSent->size(), 1u);
}

// The router asks again for a link while the key for it is made: the consent was the first
// record's, and the record that took its place waits for its own.
TEST_F(MeetingAuthenticationTest, AKeyForAnAdmissionTheRouterAskedForAgainSendsNothing)
{
    auto& auth = *organizer->MeetingAuthenticationMember;
    deferKeyPairs = true;
    const auto first = LogIn(kParticipantLink + 1, kV3);
    ASSERT_TRUE(first);
    BCommand consent = Result(3);
    first->IPCHandlerMember->ForwardMeetingAuthentication(consent);
    // The same link again while the first record's key is still waiting, so a new record takes the
    // place of the first.
    const auto second = LogIn(kParticipantLink + 1, kV3);
    ASSERT_NE(first, second);
    // The one key being made belongs to the first record's consent; the second has not been
    // answered by the GUI yet.
    ASSERT_EQ(deferred.size(), 1u);
    deferred.front()();
    EXPECT_TRUE(organizerSent->empty());
    // The late key must not remove the new admission either, although both go by the same link.
    EXPECT_EQ(auth.FindParticipantSession(kParticipantLink + 1), second);
}

// The session ends while the organizer's key is checked: the check's late end neither installs the
// key nor hands the ended session over.
TEST_F(MeetingAuthenticationTest, AKeyCheckedAfterTheParticipantsEndHandsNothingOver)
{
    organizer->MeetingAuthenticationMember->Received_RequestAuthentication(Request(3, kParticipantLink, kV3));
    ASSERT_EQ(organizerSent->size(), 1u);
    BCommand routed = organizerSent->front();
    routed.SetParamU32(102, kOrganizer);
    routed.SetParamU32(111, 25);
    // Keeps its real session control, because the test depends on the session being marked as
    // ended.
    const auto participant = MakeRecord(kParticipant, kParticipantLink);
    deferKeyPairs = true;
    participant->MeetingAuthenticationMember->Received_AuthenticationResult(routed);
    ASSERT_EQ(deferred.size(), 1u);
    // A refusal arrives while the key is still being fetched. It ends the session at once and
    // sends the state 0.
    participant->MeetingAuthenticationMember->Received_AuthenticationResult(Result(4));
    ASSERT_TRUE(participant->SessionControlMember->IsEndReported());
    // The check finishes now, on a session that is over. No state 5 may follow the 0, and the key
    // must not be installed.
    deferred.front()();
    EXPECT_TRUE(ToProcesses(*participant, 3).empty()) << "no hand-over";
    EXPECT_EQ(MeetingStates(*participant), std::vector<uint32_t>{0});
    EXPECT_FALSE(participant->Authenticated);
    EXPECT_FALSE(participant->SessionKey);
}

// The router asks for keys as often as it likes; only so many are made at once, and the rest are
// answered at once without a key.
TEST_F(MeetingAuthenticationTest, KeysInTheMakingAreBoundedAndTheRestGetNoKeyAtOnce)
{
    auto& auth = *organizer->MeetingAuthenticationMember;
    deferKeyPairs = true;
    // Separate from the bound on open admissions: these requests have state 3 and make no record,
    // so nothing else would limit them.
    const std::size_t bound = MeetingAuthentication::kMaxKeysInTheMaking;
    for (std::size_t i = 0; i < bound + 5; ++i)
        auth.Received_RequestAuthentication(Request(3, 3000 + i, kV3));
    EXPECT_EQ(deferred.size(), bound);
    // The five beyond the bound are answered before any of the earlier ones, as those still wait
    // for their key pairs.
    ASSERT_EQ(organizerSent->size(), 5u);
    for (const BCommand& answer : *organizerSent)
        EXPECT_EQ(answer.GetParamU32(100).value, MeetingAuthentication::kResultNoKey);
    for (auto& answer : deferred)
        answer();
    // Each request gets one answer in the end, and the last one sent is an admission, so the
    // requests within the bound were not harmed by those turned away.
    EXPECT_EQ(organizerSent->size(), bound + 5);
    EXPECT_EQ(organizerSent->back().GetParamU32(100).value, MeetingAuthentication::kResultAdmitted);
    // Empties the list of answers already run, so that the next count shows the new request alone.
    deferred.clear();
    auth.Received_RequestAuthentication(Request(3, 4000, kV3));
    EXPECT_EQ(deferred.size(), 1u) << "finished keys make room";
}

} // namespace
} // namespace meetingauthenticationtest
