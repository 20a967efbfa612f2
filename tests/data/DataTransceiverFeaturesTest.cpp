// The file box and the send-file feature: who draws and announces the identifier, how identifier
// changes move the registration with the manager, and which instance the commands reach.
#include "data/DataTransceiverFileBox.h"
#include "data/DataTransceiverManager.h"
#include "data/DataTransceiverSendFile.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/MeetingCommands.h"
#include "support/PseudoSocketPair.h"
#include "support/ScratchFolder.h"

#include <boost/signals2/connection.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace datatransceiverfeaturestest {
namespace {

namespace dt = rddatatransceiver;
using dt::DataTransceiverManager;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;

// The two differ only in their second number, which is enough to make them separate participants.
const ParticipantIdentifier kOwn{0x52000001, 1};
const ParticipantIdentifier kPartner{0x52000001, 2};
// Single bits for SetParticipantFlag; the case names below call them flag 1 and flag 4.
constexpr uint32_t kFlagA = 1;
constexpr uint32_t kFlagB = 4;
// Bits 0 and 1 set, bit 4 clear.
constexpr uint32_t kCheckedSessionOptions = 0x3;

// One side of a session without a partner behind its socket: tests hand the partner's commands
// straight to the manager. A test first describes the session with Session(), then creates
// instances, because the announce rules are consulted when a file box is created.
class DataTransceiverFeaturesTest : public testing::Test {
protected:
    DataTransceiverFeaturesTest()
    {
        // The module type is process-wide. m_moduleBefore has already kept the earlier value, as
        // member initializers run before this body.
        rdhelper::SetModuleType(1);
        NewSession();
    }

    // A session of its own with a manager that has both features.
    void NewSession()
    {
        // All three objects are replaced together, so no participant, flag or identifier of the
        // session before remains. Only the socket is kept.
        params = std::make_shared<CConnectParam>();
        participants = std::make_shared<rdshared::CParticipantManager>();
        manager = std::make_shared<DataTransceiverManager>();
        params->SessionID = 77;
        // The parameters lead to the participant manager, and the announce rules take only the
        // parameters; without this link nobody may announce.
        params->ParticipantManager = participants;
        participants->SetConnectParams(params);
        participants->SetMyParticipantIdentifier(kOwn);
        manager->Init(nullptr, DataTransceiverManager::kFlagFileBox | DataTransceiverManager::kFlagSendFile);
    }
    // Gives the module type back so that tests running later in the same process find it as it
    // was.
    ~DataTransceiverFeaturesTest() override { rdhelper::SetModuleType(m_moduleBefore); }

    // The session as the announce rules see it.
    void Session(uint32_t mode, uint32_t sessionOptions, int participantCount, bool flagA, bool flagB)
    {
        // Participants are added between the start and the completion of the synchronisation, and
        // the flags are set once the own participant is in the list.
        params->SetConnectionMode(mode);
        participants->SetSessionOptions(sessionOptions);
        participants->MarkFullSynchronisationStarted();
        // A failing ASSERT leaves only this helper, not the calling test.
        ASSERT_EQ(participants->AddParticipant(*rdtest::meeting::Participant(kOwn, 0, L"Own")), 2u);
        if (participantCount > 1)
            ASSERT_EQ(participants->AddParticipant(*rdtest::meeting::Participant(kPartner, 0, L"Partner")), 2u);
        participants->SynchronizationComplete();
        participants->SetParticipantFlag(kOwn, kFlagA, flagA);
        participants->SetParticipantFlag(kOwn, kFlagB, flagB);
        // Makes sure that "alone" and "not alone" are real in the cases below. At most one partner
        // is added, so a count of 3 would fail here with 2 participants.
        ASSERT_EQ(participants->GetParticipantCount(), unsigned(participantCount));
    }

    bool CreateFileBox(int32_t mode = 2)
    {
        // The result tells only whether an instance was made; the instance itself is fetched with
        // GetInstance().
        return manager->GetFileBox()->CreateInstance(mode, socket, params, dt::DataTransceiverFileBox::kMaxFileSize, {});
    }
    bool CreateSendFile(int32_t mode = 2)
    {
        return manager->GetSendFile()->CreateInstance(mode, socket, params, dt::DataTransceiverSendFile::kMaxFileSize, {});
    }

    // A command as it would arrive from the given participant, with the transceiver identifier in
    // parameter 1, by which the manager finds the feature. The sender matters for an Init, which
    // is refused from a stranger once the identifier is settled.
    std::shared_ptr<BCommand> Addressed(uint8_t type, uint32_t id, const ParticipantIdentifier& from = kPartner)
    {
        auto command = std::make_shared<BCommand>(type, BCommand::ClassSession);
        command->SetParticipantId(from);
        command->SetParamU32(1, id);
        return command;
    }
    std::shared_ptr<BCommand> Init(uint32_t id, uint8_t feature, const ParticipantIdentifier& from = kPartner)
    {
        auto command = Addressed(DataTransceiverManager::kTypeInit, id, from);
        // 1 names the file box and 2 the send-file feature, the same values that MakeInit writes
        // into parameter 2.
        command->SetParamU8(2, feature);
        return command;
    }

    // Must be read by this initializer: in the constructor body it would have to come before
    // SetModuleType(1) to keep the right value.
    const uint32_t m_moduleBefore = rdhelper::GetModuleType();
    const std::shared_ptr<rdshared::CPseudoSocket> socket = rdshared::CPseudoSocket::Create();
    std::shared_ptr<CConnectParam> params;
    std::shared_ptr<rdshared::CParticipantManager> participants;
    std::shared_ptr<DataTransceiverManager> manager;
};

TEST_F(DataTransceiverFeaturesTest, AnInstanceIsMadeOnlyForModeTwo)
{
    // Remote control with flag 1 would let the file box announce, so a missing identifier below
    // comes from the mode and not from the announce rules.
    Session(CConnectParam::ModeRemoteControl, 0, 1, true, false);
    for (const int32_t mode : {0, 1, 3}) {
        EXPECT_FALSE(CreateFileBox(mode)) << mode;
        EXPECT_FALSE(CreateSendFile(mode)) << mode;
    }
    EXPECT_FALSE(manager->GetFileBox()->GetInstance());
    EXPECT_FALSE(manager->GetSendFile()->GetInstance());
    EXPECT_EQ(manager->GetSendFile()->GetDataTransceiverID(), 0u) << "no identifier drawn";
    // A refused creation must leave no registration behind either.
    EXPECT_EQ(manager->GetTransceiverCount(), 0u);
}

// Runs each row in its own session and reads the decision from the identifier: nonzero means that
// this side drew and registered one, 0 that it waits for a partner.
TEST_F(DataTransceiverFeaturesTest, TheParticipantWhoMayAnnounceDrawsTheFileBoxIdentifier)
{
    struct Case {
        const char* name;
        uint32_t mode;
        uint32_t sessionOptions;
        int participants;
        bool flagA, flagB;
        bool announces;
    };
    // The first and the sixth row share mode, count and flags and differ only in the session
    // options: with 0x3 flag 4 is enough, without them a meeting also wants flag 1. The second row
    // shows the options overruling remote control, where flag 1 would do. The fourth uses 0x3 |
    // 0x10 = 0x13 with both flags set.
    const Case cases[] = {
        {"checked options, alone with flag 4", CConnectParam::ModeMeeting, kCheckedSessionOptions, 1, false, true, true},
        {"checked options, alone without flag 4", CConnectParam::ModeRemoteControl, kCheckedSessionOptions, 1, true, false,
         false},
        {"checked options, not alone", CConnectParam::ModeMeeting, kCheckedSessionOptions, 2, true, true, false},
        {"checked options with bit 4", CConnectParam::ModeMeeting, kCheckedSessionOptions | 0x10, 1, true, true, true},
        {"meeting, alone with flags 4 and 1", CConnectParam::ModeMeeting, 0, 1, true, true, true},
        {"meeting, alone with flag 4 only", CConnectParam::ModeMeeting, 0, 1, false, true, false},
        {"meeting, not alone", CConnectParam::ModeMeeting, 0, 2, true, true, false},
        {"remote control with flag 1", CConnectParam::ModeRemoteControl, 0, 2, true, false, true},
        {"remote control without flag 1", CConnectParam::ModeRemoteControl, 0, 2, false, true, false},
        {"remote support", CConnectParam::ModeRemoteSupport, 0, 1, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An identifier once settled survives a new instance, so without a new session a row that
        // announces would make the following ones appear to announce too.
        NewSession();
        Session(c.mode, c.sessionOptions, c.participants, c.flagA, c.flagB);

        ASSERT_TRUE(CreateFileBox());
        const uint32_t id = manager->GetFileBox()->GetInstance()->GetDataTransceiverID();
        EXPECT_EQ(id != 0, c.announces);
        // The feature and its instance must name the same identifier, also when it is still 0.
        EXPECT_EQ(manager->GetFileBox()->GetDataTransceiverID(), id);
        EXPECT_EQ(manager->GetTransceiverCount(), c.announces ? 1u : 0u);
        if (c.announces)
            EXPECT_EQ(manager->GetTransceiverFeature(id), DataTransceiverManager::kFeatureFileBox);
    }
    // Without a participant manager nobody announces.
    params->ParticipantManager.reset();
    EXPECT_FALSE(dt::DataTransceiverFileBox::MayAnnounce(params));
    EXPECT_FALSE(dt::DataTransceiverFileBox::MayAnnounce(nullptr));
}

TEST_F(DataTransceiverFeaturesTest, AFileBoxThatWaitedTakesThePartnersIdentifierAndFollowsItsChanges)
{
    // Not alone and without flags, this side may not announce, so its file box starts with 0 and
    // is not registered.
    Session(CConnectParam::ModeMeeting, 0, 2, false, false);
    ASSERT_TRUE(CreateFileBox());
    const auto instance = manager->GetFileBox()->GetInstance();
    EXPECT_EQ(instance->GetDataTransceiverID(), 0u);
    EXPECT_EQ(manager->GetTransceiverCount(), 0u);

    manager->ReceivedCommand(Init(0x1001, 1));
    EXPECT_EQ(instance->GetDataTransceiverID(), 0x1001u);
    EXPECT_EQ(manager->GetTransceiverFeature(0x1001), DataTransceiverManager::kFeatureFileBox);
    // 62 is the type of the Infos command. ReceivedCommand returns the feature that the command
    // reached, so this proves the routing as well as the registration.
    EXPECT_EQ(manager->ReceivedCommand(Addressed(62, 0x1001)), DataTransceiverManager::kFeatureFileBox);

    // A later Init with another identifier moves the registration.
    manager->ReceivedCommand(Init(0x1002, 1));
    EXPECT_EQ(instance->GetDataTransceiverID(), 0x1002u);
    EXPECT_EQ(manager->GetTransceiverFeature(0x1001), DataTransceiverManager::kFeatureNone);
    EXPECT_EQ(manager->GetTransceiverFeature(0x1002), DataTransceiverManager::kFeatureFileBox);
    EXPECT_EQ(manager->ReceivedCommand(Addressed(62, 0x1001)), DataTransceiverManager::kFeatureNone);

    // Once the partner settled it, another participant's Init cannot take the identifier away;
    // one naming the settled identifier is taken as it is.
    {
        // Started before the refused Init so that its log line is caught; the block ends the
        // capture.
        rdtest::LogCapture log;
        const ParticipantIdentifier other{0x52000001, 3};
        manager->ReceivedCommand(Init(0x1003, 1, other));
        EXPECT_EQ(instance->GetDataTransceiverID(), 0x1002u);
        EXPECT_EQ(manager->GetTransceiverFeature(0x1003), DataTransceiverManager::kFeatureNone);
        EXPECT_EQ(manager->ReceivedCommand(Addressed(62, 0x1002)), DataTransceiverManager::kFeatureFileBox);
        // The log writes the identifier in decimal: 0x1003 is 4099.
        EXPECT_NE(log.Text().find("Init of another participant naming identifier 4099 refused"), std::string::npos);
        manager->ReceivedCommand(Init(0x1002, 1, other));
        EXPECT_EQ(instance->GetDataTransceiverID(), 0x1002u);
    }

    // The identifier in use again changes nothing and registers nothing again.
    manager->UnregisterTransceiver(0x1002);
    // The registration was removed by hand just before, so a second one would show as a count of
    // 1.
    manager->GetFileBox()->SetDataTransceiverID(0x1002);
    EXPECT_EQ(manager->GetTransceiverCount(), 0u);
}

// A joiner's file box is made once its widget is there, which may be after the partners announced
// the identifier to it: they announce it again only to a participant that joins later, so the
// instance made then must not wait for an Init that has come already.
TEST_F(DataTransceiverFeaturesTest, AFileBoxMadeAfterThePartnersInitStartsAtOnce)
{
    Session(CConnectParam::ModeMeeting, 0, 2, false, false);
    // No instance exists yet, so the feature itself has to keep both the identifier and the fact
    // that a partner announced it.
    manager->ReceivedCommand(Init(0x1005, 1));
    ASSERT_TRUE(CreateFileBox());
    const auto instance = manager->GetFileBox()->GetInstance();
    EXPECT_EQ(instance->GetDataTransceiverID(), 0x1005u);
    // The identifier alone would not be enough: one that was set locally leaves the instance
    // uninitialized, as the next test shows.
    EXPECT_TRUE(instance->IsInitialized());
}

TEST_F(DataTransceiverFeaturesTest, AnIdentifierSetBeforeTheInstanceIsTheOneItStartsWith)
{
    // This session may announce, so the file box could draw an identifier of its own; keeping
    // 0x2001 shows that a preset one goes first.
    Session(CConnectParam::ModeRemoteControl, 0, 2, true, false);
    manager->GetFileBox()->SetDataTransceiverID(0x2001);
    manager->GetSendFile()->SetDataTransceiverID(0x2002);
    // Setting an identifier registers it at once, even without an instance. Both registrations are
    // then removed, so that the count of 2 further down can only come from creating the instances.
    EXPECT_EQ(manager->GetTransceiverFeature(0x2001), DataTransceiverManager::kFeatureFileBox);
    manager->UnregisterTransceiver(0x2001);
    manager->UnregisterTransceiver(0x2002);

    ASSERT_TRUE(CreateFileBox());
    ASSERT_TRUE(CreateSendFile());
    EXPECT_EQ(manager->GetFileBox()->GetInstance()->GetDataTransceiverID(), 0x2001u) << "not drawn anew";
    EXPECT_EQ(manager->GetSendFile()->GetInstance()->GetDataTransceiverID(), 0x2002u);
    EXPECT_EQ(manager->GetTransceiverFeature(0x2001), DataTransceiverManager::kFeatureFileBox);
    EXPECT_EQ(manager->GetTransceiverFeature(0x2002), DataTransceiverManager::kFeatureSendFile);
    EXPECT_EQ(manager->GetTransceiverCount(), 2u);
    EXPECT_FALSE(manager->GetFileBox()->GetInstance()->IsInitialized()) << "no partner announced it";
}

TEST_F(DataTransceiverFeaturesTest, ASecondInstanceReplacesTheFirstWhichGoesWithItsLastUser)
{
    Session(CConnectParam::ModeRemoteControl, 0, 2, true, false);
    ASSERT_TRUE(CreateFileBox());
    // A second owner besides the feature. Replacing the instance takes away the feature's
    // reference, and this one keeps the old instance alive.
    std::shared_ptr<dt::IDataTransceiverInstanceFileBox> first = manager->GetFileBox()->GetInstance();
    const uint32_t id = first->GetDataTransceiverID();
    // Watches the old instance without owning it, so expired() tells when the last owner has let
    // go.
    const std::weak_ptr<dt::IDataTransceiverInstanceFileBox> watched = first;
    ASSERT_TRUE(CreateFileBox());
    const auto second = manager->GetFileBox()->GetInstance();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->GetDataTransceiverID(), id) << "the settled identifier stays";
    // Replaced but still in use: a caller holding the old instance must not lose it under its
    // hands.
    EXPECT_FALSE(watched.expired());
    first.reset();
    EXPECT_TRUE(watched.expired());
}

TEST_F(DataTransceiverFeaturesTest, TheSendFileFeatureAlwaysHasAnIdentifierAndFollowsThePartners)
{
    // In remote support the file box may not announce, yet the send-file feature draws an
    // identifier here, as it does not depend on those rules.
    Session(CConnectParam::ModeRemoteSupport, 0, 2, false, false);
    ASSERT_TRUE(CreateSendFile());
    const auto instance = manager->GetSendFile()->GetInstance();
    const uint32_t drawn = instance->GetDataTransceiverID();
    ASSERT_NE(drawn, 0u);
    EXPECT_EQ(manager->GetTransceiverFeature(drawn), DataTransceiverManager::kFeatureSendFile);

    // Its commands reach the send-file feature, not the file box, also while a file box runs.
    ASSERT_TRUE(CreateFileBox());
    // The file box waits with 0 in this session, so it gets an identifier by hand to be reachable
    // beside the send-file feature.
    manager->GetFileBox()->SetDataTransceiverID(0x3003);
    // Kept for the end of the test: it goes on naming the drawn identifier, so after the change
    // the same command must reach no feature.
    auto chunks = Addressed(63, drawn);
    EXPECT_EQ(manager->ReceivedCommand(chunks), DataTransceiverManager::kFeatureSendFile);
    EXPECT_EQ(manager->ReceivedCommand(Addressed(63, 0x3003)), DataTransceiverManager::kFeatureFileBox);

    // The answering side adopts the partner's identifier.
    manager->ReceivedCommand(Init(0x3004, 2));
    EXPECT_EQ(instance->GetDataTransceiverID(), 0x3004u);
    // The old registration has to go together with the change, or two identifiers would lead to
    // the same feature.
    EXPECT_EQ(manager->GetTransceiverFeature(drawn), DataTransceiverManager::kFeatureNone);
    EXPECT_EQ(manager->GetTransceiverFeature(0x3004), DataTransceiverManager::kFeatureSendFile);
    EXPECT_EQ(manager->ReceivedCommand(chunks), DataTransceiverManager::kFeatureNone);
}

// Two sessions' managers joined by the pseudo-socket pair, each taking the data-transceiver
// commands its socket receives, with the file box and the send-file feature.
class FeaturesPairTest : public testing::Test {
protected:
    using Side = rdtest::PseudoSocketPair::Side;

    // Gives both sides a manager with both features and connects it to what its socket receives.
    // Only A gets the flag that allows announcing, which settles the roles for the file box test.
    void SetUp() override
    {
        rdhelper::SetModuleType(1);
        pair.PublishFileStreams();
        // The side also serves as the index into managers, which TearDown clears as 0 and 1.
        for (const Side side : {Side::A, Side::B}) {
            managers[side] = std::make_shared<DataTransceiverManager>();
            managers[side]->Init(nullptr, DataTransceiverManager::kFlagFileBox | DataTransceiverManager::kFlagSendFile);
            pair[side].params->SetConnectionMode(CConnectParam::ModeRemoteControl);
            // The lambda holds the manager by raw pointer and so adds no owner, but it must not
            // run once the manager is gone. The shared pointer is passed along separately, and
            // TearDown disconnects before it releases the managers.
            connections.push_back(pair[side].socket->ConnectReceiveHandler(
                [manager = managers[side].get()](const std::shared_ptr<BCommand>& command) {
                    // Commands of other classes do not reach the manager, and the handler reports
                    // them as not taken.
                    if (command->GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSession)
                        return false;
                    manager->ReceivedCommand(command);
                    return true;
                },
                managers[side]));
        }
        // A may announce the file box (flag 1 in remote control), B waits for it.
        pair[Side::A].manager->SetParticipantFlag(pair[Side::A].participant, kFlagA, true);
    }
    void TearDown() override
    {
        // The order matters. disconnect() prevents later calls but does not wait for one already
        // running, so the pair must be idle first. Only then can the managers be released without
        // a handler still using its raw pointer.
        EXPECT_TRUE(pair.WaitUntilIdle());
        for (auto& connection : connections)
            connection.disconnect();
        managers[0].reset();
        managers[1].reset();
        // Lets anything that releasing the managers set off come to rest before the module type
        // changes back.
        EXPECT_TRUE(pair.WaitUntilIdle());
        rdhelper::SetModuleType(m_moduleBefore);
    }

    bool Create(Side side)
    {
        return managers[side]->GetFileBox()->CreateInstance(2, pair[side].socket, pair[side].params,
                                                            dt::DataTransceiverFileBox::kMaxFileSize, {});
    }
    std::shared_ptr<dt::IDataTransceiverInstanceFileBox> Instance(Side side)
    {
        return managers[side]->GetFileBox()->GetInstance();
    }
    // Makes a file whose content is its own name, so "a.txt" holds 5 bytes. The temporary stream
    // closes at the end of its statement, so the content is written before the path is returned.
    std::wstring File(const std::string& name)
    {
        std::ofstream(folder.Path() / name) << name;
        return (folder.Path() / name).wstring();
    }

    const uint32_t m_moduleBefore = rdhelper::GetModuleType();
    rdtest::PseudoSocketPair pair;
    rdtest::ScratchFolder folder;
    std::shared_ptr<DataTransceiverManager> managers[2];
    // Plain connections do not disconnect when they are destroyed, so TearDown does it for each
    // one.
    std::vector<boost::signals2::connection> connections;
};

TEST_F(FeaturesPairTest, TheAnnouncedIdentifierReachesThePartnerAndEachSidesFileListReachesTheOthersInstance)
{
    // B comes first so that it is really waiting, with 0, when A's creation draws the identifier
    // and announces it.
    ASSERT_TRUE(Create(Side::B));
    EXPECT_EQ(Instance(Side::B)->GetDataTransceiverID(), 0u);
    ASSERT_TRUE(Create(Side::A));
    const uint32_t id = Instance(Side::A)->GetDataTransceiverID();
    ASSERT_NE(id, 0u);
    // The Init crosses the pair asynchronously; B's identifier may be compared only after it has
    // been delivered.
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(Instance(Side::B)->GetDataTransceiverID(), id);
    EXPECT_EQ(managers[Side::B]->GetTransceiverFeature(id), DataTransceiverManager::kFeatureFileBox);
    EXPECT_TRUE(Instance(Side::B)->IsInitialized()) << "the partner's Init starts the waiting side";

    // The Infos name the shared identifier, by which each manager finds its instance.
    ASSERT_TRUE(Instance(Side::A)->AddFile(File("a.txt"), false));
    // The list arrives some time after AddFile returns, so its size is polled. The ASSERT also
    // guards At(0) on the next line against an empty list.
    ASSERT_TRUE(rdtest::Eventually([&] { return Instance(Side::B)->GetRemoteFileInfos().Size() == 1; }));
    EXPECT_EQ(Instance(Side::B)->GetRemoteFileInfos().At(0).GetName(), L"a.txt");
    // The same in the other direction: B only adopted the identifier, yet its own list must reach
    // A by it.
    ASSERT_TRUE(Instance(Side::B)->AddFile(File("b.txt"), false));
    ASSERT_TRUE(rdtest::Eventually([&] { return Instance(Side::A)->GetRemoteFileInfos().Size() == 1; }));
    EXPECT_EQ(Instance(Side::A)->GetRemoteFileInfos().At(0).GetName(), L"b.txt");
}

// The send-file module's two ways: the side that sets the channel up announces its drawn
// identifier, the answering side starts its own instance and takes the announced one.
TEST_F(FeaturesPairTest, BothSendFileSidesEndWithTheAnnouncingSidesIdentifier)
{
    const auto create = [&](Side side) {
        return managers[side]->GetSendFile()->CreateInstance(2, pair[side].socket, pair[side].params,
                                                             dt::DataTransceiverSendFile::kMaxFileSize, {});
    };
    // The answering side draws an identifier too, so the test starts with two and has to end with
    // one.
    ASSERT_TRUE(create(Side::B));
    const auto answering = managers[Side::B]->GetSendFile()->GetInstance();
    const uint32_t drawnByB = answering->GetDataTransceiverID();
    answering->OnInitSignalReceived();
    ASSERT_TRUE(create(Side::A));
    const auto announcing = managers[Side::A]->GetSendFile()->GetInstance();
    const uint32_t id = announcing->GetDataTransceiverID();
    // Announced by an explicit call here, whereas the file box test relies on creation alone.
    ASSERT_TRUE(announcing->SendInitSignal(false));
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(answering->GetDataTransceiverID(), id);
    EXPECT_EQ(managers[Side::B]->GetTransceiverFeature(id), DataTransceiverManager::kFeatureSendFile);
    // Both sides draw on their own, so the two could happen to be equal. The old identifier would
    // then be the registered one, and this check would contradict the one above.
    if (drawnByB != id)
        EXPECT_EQ(managers[Side::B]->GetTransceiverFeature(drawnByB), DataTransceiverManager::kFeatureNone);
    // Adopting must replace the registration, not add a second one.
    EXPECT_EQ(managers[Side::B]->GetTransceiverCount(), 1u);

    // A file list sent under the adopted identifier proves that the channel works, beyond the two
    // numbers being equal.
    ASSERT_TRUE(announcing->AddFile(File("c.txt"), false));
    ASSERT_TRUE(rdtest::Eventually([&] { return answering->GetRemoteFileInfos().Size() == 1; }));
    // The file box of either side heard nothing of it.
    EXPECT_FALSE(managers[Side::B]->GetFileBox()->GetInstance());
}

} // namespace
} // namespace datatransceiverfeaturestest
