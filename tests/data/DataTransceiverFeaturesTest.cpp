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
#include "support/MeetingCommands.h"

#include <gtest/gtest.h>

namespace datatransceiverfeaturestest {
namespace {

namespace dt = rddatatransceiver;
using dt::DataTransceiverManager;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;

const ParticipantIdentifier kOwn{0x52000001, 1};
const ParticipantIdentifier kPartner{0x52000001, 2};
constexpr uint32_t kFlagA = 1;
constexpr uint32_t kFlagB = 4;
// Bits 0 and 1 set, bit 4 clear.
constexpr uint32_t kCheckedSessionOptions = 0x3;

class DataTransceiverFeaturesTest : public testing::Test {
protected:
    DataTransceiverFeaturesTest()
    {
        rdhelper::SetModuleType(1);
        NewSession();
    }

    // A session of its own with a manager that has both features.
    void NewSession()
    {
        params = std::make_shared<CConnectParam>();
        participants = std::make_shared<rdshared::CParticipantManager>();
        manager = std::make_shared<DataTransceiverManager>();
        params->SessionID = 77;
        params->ParticipantManager = participants;
        participants->SetConnectParams(params);
        participants->SetMyParticipantIdentifier(kOwn);
        manager->Init(nullptr, DataTransceiverManager::kFlagFileBox | DataTransceiverManager::kFlagSendFile);
    }
    ~DataTransceiverFeaturesTest() override { rdhelper::SetModuleType(m_moduleBefore); }

    // The session as the announce rules see it.
    void Session(uint32_t mode, uint32_t sessionOptions, int participantCount, bool flagA, bool flagB)
    {
        params->SetConnectionMode(mode);
        participants->SetSessionOptions(sessionOptions);
        participants->MarkFullSynchronisationStarted();
        ASSERT_EQ(participants->AddParticipant(*rdtest::meeting::Participant(kOwn, 0, L"Own")), 2u);
        if (participantCount > 1)
            ASSERT_EQ(participants->AddParticipant(*rdtest::meeting::Participant(kPartner, 0, L"Partner")), 2u);
        participants->SynchronizationComplete();
        participants->SetParticipantFlag(kOwn, kFlagA, flagA);
        participants->SetParticipantFlag(kOwn, kFlagB, flagB);
        ASSERT_EQ(participants->GetParticipantCount(), unsigned(participantCount));
    }

    bool CreateFileBox(int32_t mode = 2)
    {
        return manager->GetFileBox()->CreateInstance(mode, socket, params, dt::DataTransceiverFileBox::kMaxFileSize, {});
    }
    bool CreateSendFile(int32_t mode = 2)
    {
        return manager->GetSendFile()->CreateInstance(mode, socket, params, dt::DataTransceiverSendFile::kMaxFileSize, {});
    }

    std::shared_ptr<BCommand> Addressed(uint8_t type, uint32_t id)
    {
        auto command = std::make_shared<BCommand>(type, BCommand::ClassSession);
        command->SetParticipantId(kPartner);
        command->SetParamU32(1, id);
        return command;
    }
    std::shared_ptr<BCommand> Init(uint32_t id, uint8_t feature)
    {
        auto command = Addressed(DataTransceiverManager::kTypeInit, id);
        command->SetParamU8(2, feature);
        return command;
    }

    const uint32_t m_moduleBefore = rdhelper::GetModuleType();
    const std::shared_ptr<rdshared::CPseudoSocket> socket = rdshared::CPseudoSocket::Create();
    std::shared_ptr<CConnectParam> params;
    std::shared_ptr<rdshared::CParticipantManager> participants;
    std::shared_ptr<DataTransceiverManager> manager;
};

TEST_F(DataTransceiverFeaturesTest, AnInstanceIsMadeOnlyForModeTwo)
{
    Session(CConnectParam::ModeRemoteControl, 0, 1, true, false);
    for (const int32_t mode : {0, 1, 3}) {
        EXPECT_FALSE(CreateFileBox(mode)) << mode;
        EXPECT_FALSE(CreateSendFile(mode)) << mode;
    }
    EXPECT_FALSE(manager->GetFileBox()->GetInstance());
    EXPECT_FALSE(manager->GetSendFile()->GetInstance());
    EXPECT_EQ(manager->GetSendFile()->GetDataTransceiverID(), 0u) << "no identifier drawn";
    EXPECT_EQ(manager->GetTransceiverCount(), 0u);
}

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
        NewSession();
        Session(c.mode, c.sessionOptions, c.participants, c.flagA, c.flagB);

        ASSERT_TRUE(CreateFileBox());
        const uint32_t id = manager->GetFileBox()->GetInstance()->GetDataTransceiverID();
        EXPECT_EQ(id != 0, c.announces);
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
    Session(CConnectParam::ModeMeeting, 0, 2, false, false);
    ASSERT_TRUE(CreateFileBox());
    const auto instance = manager->GetFileBox()->GetInstance();
    EXPECT_EQ(instance->GetDataTransceiverID(), 0u);
    EXPECT_EQ(manager->GetTransceiverCount(), 0u);

    manager->ReceivedCommand(Init(0x1001, 1));
    EXPECT_EQ(instance->GetDataTransceiverID(), 0x1001u);
    EXPECT_EQ(manager->GetTransceiverFeature(0x1001), DataTransceiverManager::kFeatureFileBox);
    EXPECT_EQ(manager->ReceivedCommand(Addressed(62, 0x1001)), DataTransceiverManager::kFeatureFileBox);

    // A later Init with another identifier moves the registration.
    manager->ReceivedCommand(Init(0x1002, 1));
    EXPECT_EQ(instance->GetDataTransceiverID(), 0x1002u);
    EXPECT_EQ(manager->GetTransceiverFeature(0x1001), DataTransceiverManager::kFeatureNone);
    EXPECT_EQ(manager->GetTransceiverFeature(0x1002), DataTransceiverManager::kFeatureFileBox);
    EXPECT_EQ(manager->ReceivedCommand(Addressed(62, 0x1001)), DataTransceiverManager::kFeatureNone);

    // The identifier in use again changes nothing and registers nothing again.
    manager->UnregisterTransceiver(0x1002);
    manager->GetFileBox()->SetDataTransceiverID(0x1002);
    EXPECT_EQ(manager->GetTransceiverCount(), 0u);
}

TEST_F(DataTransceiverFeaturesTest, AnIdentifierSetBeforeTheInstanceIsTheOneItStartsWith)
{
    Session(CConnectParam::ModeRemoteControl, 0, 2, true, false);
    manager->GetFileBox()->SetDataTransceiverID(0x2001);
    manager->GetSendFile()->SetDataTransceiverID(0x2002);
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
}

TEST_F(DataTransceiverFeaturesTest, ASecondInstanceReplacesTheFirstWhichGoesWithItsLastUser)
{
    Session(CConnectParam::ModeRemoteControl, 0, 2, true, false);
    ASSERT_TRUE(CreateFileBox());
    std::shared_ptr<dt::IDataTransceiverInstanceFileBox> first = manager->GetFileBox()->GetInstance();
    const uint32_t id = first->GetDataTransceiverID();
    const std::weak_ptr<dt::IDataTransceiverInstanceFileBox> watched = first;
    ASSERT_TRUE(CreateFileBox());
    const auto second = manager->GetFileBox()->GetInstance();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->GetDataTransceiverID(), id) << "the settled identifier stays";
    EXPECT_FALSE(watched.expired());
    first.reset();
    EXPECT_TRUE(watched.expired());
}

TEST_F(DataTransceiverFeaturesTest, TheSendFileFeatureAlwaysHasAnIdentifierAndFollowsThePartners)
{
    Session(CConnectParam::ModeRemoteSupport, 0, 2, false, false);
    ASSERT_TRUE(CreateSendFile());
    const auto instance = manager->GetSendFile()->GetInstance();
    const uint32_t drawn = instance->GetDataTransceiverID();
    ASSERT_NE(drawn, 0u);
    EXPECT_EQ(manager->GetTransceiverFeature(drawn), DataTransceiverManager::kFeatureSendFile);

    // Its commands reach the send-file feature, not the file box, also while a file box runs.
    ASSERT_TRUE(CreateFileBox());
    manager->GetFileBox()->SetDataTransceiverID(0x3003);
    auto chunks = Addressed(63, drawn);
    EXPECT_EQ(manager->ReceivedCommand(chunks), DataTransceiverManager::kFeatureSendFile);
    EXPECT_EQ(manager->ReceivedCommand(Addressed(63, 0x3003)), DataTransceiverManager::kFeatureFileBox);

    // The answering side adopts the partner's identifier.
    manager->ReceivedCommand(Init(0x3004, 2));
    EXPECT_EQ(instance->GetDataTransceiverID(), 0x3004u);
    EXPECT_EQ(manager->GetTransceiverFeature(drawn), DataTransceiverManager::kFeatureNone);
    EXPECT_EQ(manager->GetTransceiverFeature(0x3004), DataTransceiverManager::kFeatureSendFile);
    EXPECT_EQ(manager->ReceivedCommand(chunks), DataTransceiverManager::kFeatureNone);
}

} // namespace
} // namespace datatransceiverfeaturestest
