#include "data/DataTransceiverManager.h"
#include "data/DataTransceiverManagerGUI.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "clipboard/IDataTransceiverInstanceClipboard.h"
#include "data/DataTransceiverClipboard.h"
#include "data/DataTransceiverFileBox.h"
#include "data/DataTransceiverInstancePrivateStream.h"
#include "data/DataTransceiverParticipantOptions.h"
#include "data/DataTransceiverSendFile.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "data/ParticipantOptionsClipboard.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>

namespace datatransceivermanagertest {
namespace {

namespace dt = rddatatransceiver;
using dt::DataTransceiverManager;
using rdclientbase::RCAccessControl;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

const ParticipantIdentifier kPartner{0x51000001, 7};
const ParticipantIdentifier kOther{0x51000001, 8};
const RCAccessControl kAccess(RCAccessControl::FullAccess);

// Sets the module type for one test: the send-file feature exists only in some editions.
class ModuleTypeScope {
public:
    explicit ModuleTypeScope(uint32_t type) : m_before(rdhelper::GetModuleType()) { rdhelper::SetModuleType(type); }
    ~ModuleTypeScope() { rdhelper::SetModuleType(m_before); }

private:
    const uint32_t m_before;
};

std::shared_ptr<BCommand> Command(uint8_t type)
{
    auto command = std::make_shared<BCommand>(type, BCommand::ClassSession);
    command->SetParticipantId(kPartner);
    return command;
}

void SetBytes(BCommand& command, uint8_t id, std::size_t length)
{
    const std::vector<uint8_t> bytes(length, 0x11);
    command.SetParam(id, bytes.data(), int32_t(bytes.size()));
}

std::shared_ptr<BCommand> Init(uint32_t id, uint8_t feature)
{
    auto command = Command(DataTransceiverManager::kTypeInit);
    command->SetParamU32(1, id);
    command->SetParamU8(2, feature);
    return command;
}

// A clipboard instance that records what reaches it instead of registering a stream.
class RecordingClipboardInstance : public dt::IDataTransceiverInstanceClipboard {
public:
    explicit RecordingClipboardInstance(std::shared_ptr<dt::ParticipantOptionsClipboard> options)
        : m_options(std::move(options))
    {
    }
    ParticipantIdentifier GetParticipantIdentifier() const override { return m_options->GetParticipantId(); }
    bool SendClipboardContent(std::shared_ptr<dt::ClipboardSnapshot>, std::shared_ptr<dt::ClipboardContent>,
                              const ParticipantIdentifier&, const std::wstring&) override
    {
        return false;
    }
    bool Init() override
    {
        ++inits;
        return true;
    }
    bool HasActiveTransmissions() const override { return false; }
    bool IsTransmissionActive(dt::TransmissionID) const override { return false; }
    void ReceivedCommand(const std::shared_ptr<BCommand>& command) override { packets.push_back(command); }
    void ReceivedClipboardContent(std::shared_ptr<dt::ClipboardContent>) override {}
    bool WantsCommonFormats() const override { return true; }
    bool AcceptsFiles() const override { return false; }
    void Stop() override {}

    int inits = 0;
    std::vector<std::shared_ptr<BCommand>> packets;

private:
    const std::shared_ptr<dt::ParticipantOptionsClipboard> m_options;
};

class DataTransceiverManagerTest : public testing::Test {
protected:
    DataTransceiverManagerTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
    }
    ~DataTransceiverManagerTest() override { rdshared::UserSettingsInstance.Reset(); }

    // The interface's features with session options, and a clipboard whose instances record.
    void SetUpInterfaceManager()
    {
        manager->Init(std::make_shared<DataTransceiverManager::LogDrivers>(), 0x1D);
        manager->SetSessionOptions(2, socket, params, false);
        manager->GetClipboard()->SetInstanceMaker([this](const std::shared_ptr<dt::ParticipantOptionsClipboard>& options, bool) {
            auto instance = std::make_shared<RecordingClipboardInstance>(options);
            instances.push_back(instance);
            return instance;
        });
    }

    // The partner's information command with its clipboard values.
    void Inform(const ParticipantIdentifier& participant)
    {
        auto info = Command(7);
        info->SetParticipantId(participant);
        info->SetParamU32(DataTransceiverManager::kParamClipboardValue, 1);
        manager->ReceivedParticipantOptions(info);
    }

    const std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    const std::shared_ptr<rdshared::CPseudoSocket> socket = rdshared::CPseudoSocket::Create();
    const std::shared_ptr<rdshared::CConnectParam> params = std::make_shared<rdshared::CConnectParam>();
    const std::shared_ptr<DataTransceiverManager> manager = std::make_shared<DataTransceiverManager>();
    std::vector<std::shared_ptr<RecordingClipboardInstance>> instances;
};

TEST_F(DataTransceiverManagerTest, InitMakesTheFeaturesItsFlagsAskFor)
{
    struct Case {
        uint32_t flags;
        uint32_t moduleType;
        bool fileBox, sendFile, clipboard, classic;
    };
    const Case cases[] = {
        {0x1D, 1, true, false, true, true}, // the interface's set-up
        {0x02, 1, false, true, false, false}, // the remote-support module, full version
        {0x02, 8, false, false, false, false}, // an edition without the send-file feature
        {0x04, 1, false, false, false, false},
        {0xFFE4, 1, false, false, false, false}, // every bit the manager does not know
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << ", module " << c.moduleType);
        const ModuleTypeScope module(c.moduleType);
        const auto fresh = std::make_shared<DataTransceiverManager>();
        fresh->Init(nullptr, c.flags);
        EXPECT_EQ(bool(fresh->GetFileBox()), c.fileBox);
        EXPECT_EQ(bool(fresh->GetSendFile()), c.sendFile);
        EXPECT_EQ(bool(fresh->GetClipboard()), c.clipboard);
        EXPECT_EQ(bool(fresh->GetClassicalFileTransfer()), c.classic);
    }
}

TEST_F(DataTransceiverManagerTest, ASecondInitKeepsTheFileBoxAndSendFileAndRenewsTheRest)
{
    const ModuleTypeScope module(1);
    manager->Init(nullptr, 0x1F);
    manager->SetSessionOptions(2, socket, params, false);
    ASSERT_TRUE(manager->AddParticipant(kPartner));
    const auto fileBox = manager->GetFileBox();
    const auto sendFile = manager->GetSendFile();
    const auto clipboard = manager->GetClipboard();
    const auto classic = manager->GetClassicalFileTransfer();

    manager->Init(nullptr, 0x1F);
    EXPECT_EQ(manager->GetFileBox(), fileBox);
    EXPECT_EQ(manager->GetSendFile(), sendFile);
    EXPECT_NE(manager->GetClipboard(), clipboard);
    EXPECT_NE(manager->GetClassicalFileTransfer(), classic);
    EXPECT_FALSE(manager->GetSessionOptions());
    EXPECT_FALSE(manager->FindParticipantOptions(kPartner));
}

TEST_F(DataTransceiverManagerTest, InitOfAManagerNoSharedPointerOwnsThrowsBeforeMakingAnything)
{
    DataTransceiverManager unowned;
    EXPECT_THROW(unowned.Init(nullptr, 0x1D), std::bad_weak_ptr);
    EXPECT_FALSE(unowned.GetFileBox());
    EXPECT_FALSE(unowned.GetClassicalFileTransfer());
}

TEST_F(DataTransceiverManagerTest, FeaturesHoldTheManagerOnlyWeakly)
{
    const ModuleTypeScope module(1);
    std::weak_ptr<DataTransceiverManager> gone;
    std::shared_ptr<dt::DataTransceiverSendFile> sendFile;
    {
        auto owned = std::make_shared<DataTransceiverManager>();
        owned->Init(nullptr, 0x1F);
        sendFile = owned->GetSendFile();
        gone = owned;
    }
    EXPECT_TRUE(gone.expired());
    // A feature that outlives its manager does nothing.
    EXPECT_FALSE(sendFile->CreateInstance(2, nullptr, nullptr, 0, {}));
    EXPECT_EQ(sendFile->GetDataTransceiverID(), 0u);
}

// Draws the values it is given, then counts on.
class ScriptedManager : public DataTransceiverManager {
public:
    std::deque<uint32_t> draws;
    int drawn = 0;

protected:
    uint32_t DrawIdentifier(rdhelper::RDAutoSeededRandomPool& pool) override
    {
        ++drawn;
        if (draws.empty())
            return DataTransceiverManager::DrawIdentifier(pool);
        const uint32_t value = draws.front();
        draws.pop_front();
        return value;
    }
};

TEST_F(DataTransceiverManagerTest, IdentifiersAreNeverZeroNorOneInUse)
{
    const auto scripted = std::make_shared<ScriptedManager>();
    scripted->RegisterTransceiver(7, DataTransceiverManager::kFeatureFileBox);
    scripted->draws = {0, 7, 0, 9};
    EXPECT_EQ(scripted->CreateTransceiverId(), 9u);
    EXPECT_EQ(scripted->drawn, 4);
    // Drawing registers nothing.
    EXPECT_EQ(scripted->GetTransceiverFeature(9), DataTransceiverManager::kFeatureNone);

    // From the real pool: each identifier registered, none repeats.
    std::set<uint32_t> seen;
    for (int i = 0; i < 500; ++i) {
        const uint32_t id = manager->CreateTransceiverId();
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(seen.insert(id).second);
        manager->RegisterTransceiver(id, DataTransceiverManager::kFeatureSendFile);
    }
}

TEST_F(DataTransceiverManagerTest, TheRegistryKeepsOneFeaturePerIdentifier)
{
    EXPECT_EQ(manager->GetTransceiverFeature(5), DataTransceiverManager::kFeatureNone);
    manager->RegisterTransceiver(5, DataTransceiverManager::kFeatureFileBox);
    manager->RegisterTransceiver(5, DataTransceiverManager::kFeatureSendFile);
    EXPECT_EQ(manager->GetTransceiverFeature(5), DataTransceiverManager::kFeatureSendFile);
    manager->UnregisterTransceiver(6);
    manager->UnregisterTransceiver(5);
    EXPECT_EQ(manager->GetTransceiverFeature(5), DataTransceiverManager::kFeatureNone);
    EXPECT_EQ(manager->GetTransceiverCount(), 0u);
}

TEST_F(DataTransceiverManagerTest, InfosAndChunksGoToTheFeatureTheirIdentifierIsRegisteredFor)
{
    const ModuleTypeScope module(1);
    manager->Init(nullptr, 0x1F);
    manager->RegisterTransceiver(11, DataTransceiverManager::kFeatureFileBox);
    manager->RegisterTransceiver(22, DataTransceiverManager::kFeatureSendFile);

    struct Case {
        const char* name;
        uint8_t type;
        std::size_t idLength; // 0: no parameter 1
        uint32_t id;
        int optionsKind; // -1: no parameter 101
        int32_t expected;
    };
    constexpr int32_t kNone = DataTransceiverManager::kFeatureNone;
    const Case cases[] = {
        {"infos of the file box", 62, 4, 11, -1, DataTransceiverManager::kFeatureFileBox},
        {"infos of the send-file feature", 62, 4, 22, -1, DataTransceiverManager::kFeatureSendFile},
        {"infos of an unknown instance", 62, 4, 33, -1, kNone},
        {"infos of instance 0", 62, 4, 0, -1, kNone},
        {"infos with a short identifier", 62, 3, 0, -1, kNone},
        {"infos without identifier", 62, 0, 0, 3, kNone},
        {"chunks of the file box", 63, 4, 11, 3, DataTransceiverManager::kFeatureFileBox},
        {"chunks of the send-file feature", 63, 4, 22, -1, DataTransceiverManager::kFeatureSendFile},
        {"chunks of an unknown instance", 63, 4, 33, -1, kNone},
        {"chunks with a short identifier", 63, 2, 0, 2, kNone},
        {"chunks of the classic file transfer", 63, 0, 0, 2, DataTransceiverManager::kFeatureClassicalFileTransfer},
        {"chunks of kind 1", 63, 0, 0, 1, kNone},
        {"chunks of an unknown kind", 63, 0, 0, 9, kNone},
        {"chunks of nobody", 63, 0, 0, -1, kNone},
        {"another type", 64, 4, 11, -1, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto command = Command(c.type);
        if (c.idLength == 4)
            command->SetParamU32(1, c.id);
        else if (c.idLength > 0)
            SetBytes(*command, 1, c.idLength);
        if (c.optionsKind >= 0)
            command->SetParamU8(101, uint8_t(c.optionsKind));
        EXPECT_EQ(manager->ReceivedCommand(command), c.expected);
    }
    EXPECT_EQ(manager->ReceivedCommand(nullptr), kNone);
}

TEST_F(DataTransceiverManagerTest, ARegisteredIdentifierOfAFeatureTheSessionLacksReachesNothing)
{
    manager->Init(nullptr, 0x10);
    manager->RegisterTransceiver(11, DataTransceiverManager::kFeatureFileBox);
    auto infos = Command(62);
    infos->SetParamU32(1, 11);
    EXPECT_EQ(manager->ReceivedCommand(infos), DataTransceiverManager::kFeatureNone);
}

TEST_F(DataTransceiverManagerTest, AnInitSetsTheIdentifierOfTheFeatureItNames)
{
    const ModuleTypeScope module(1);
    manager->Init(nullptr, 0x1F);
    manager->ReceivedCommand(Init(0x55, 1));
    manager->ReceivedCommand(Init(0x66, 2));
    EXPECT_EQ(manager->GetFileBox()->GetDataTransceiverID(), 0x55u);
    EXPECT_EQ(manager->GetSendFile()->GetDataTransceiverID(), 0x66u);
    EXPECT_EQ(manager->GetTransceiverFeature(0x55), DataTransceiverManager::kFeatureFileBox);
    EXPECT_EQ(manager->GetTransceiverFeature(0x66), DataTransceiverManager::kFeatureSendFile);

    // Feature 3, identifier 0 and a short identifier change nothing.
    manager->ReceivedCommand(Init(0x77, 3));
    manager->ReceivedCommand(Init(0, 1));
    auto shortId = Command(DataTransceiverManager::kTypeInit);
    SetBytes(*shortId, 1, 3);
    shortId->SetParamU8(2, 1);
    manager->ReceivedCommand(shortId);
    EXPECT_EQ(manager->GetFileBox()->GetDataTransceiverID(), 0x55u);
    EXPECT_EQ(manager->GetTransceiverCount(), 2u);
}

TEST_F(DataTransceiverManagerTest, TheInformationCommandSetsTheSendersClipboardOptions)
{
    struct Case {
        const char* name;
        std::size_t valueLength, versionLength; // 0: absent
        bool enabled;
        int32_t value, version;
    };
    const Case cases[] = {
        {"both values", 4, 4, true, 0x71, 0x74},
        {"no version", 4, 0, true, 0x71, 0},
        {"a short version", 4, 3, true, 0x71, 0},
        {"no clipboard value", 0, 4, false, -1, 0},
        {"a long clipboard value", 5, 4, false, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fresh = std::make_shared<DataTransceiverManager>();
        fresh->Init(nullptr, 0x18);
        auto info = Command(7);
        if (c.valueLength == 4)
            info->SetParamU32(DataTransceiverManager::kParamClipboardValue, 0x71);
        else if (c.valueLength > 0)
            SetBytes(*info, DataTransceiverManager::kParamClipboardValue, c.valueLength);
        if (c.versionLength == 4)
            info->SetParamU32(DataTransceiverManager::kParamClipboardVersion, 0x74);
        else if (c.versionLength > 0)
            SetBytes(*info, DataTransceiverManager::kParamClipboardVersion, c.versionLength);
        // Not enabled until the value says so, so that the cases without one show.
        fresh->AddParticipant(kPartner)->GetClipboardOptions()->SetEnabled(false);
        fresh->ReceivedParticipantOptions(info);
        const auto options = fresh->FindParticipantOptions(kPartner)->GetClipboardOptions();
        EXPECT_EQ(options->GetParticipantId(), kPartner);
        EXPECT_EQ(options->IsEnabled(), c.enabled);
        EXPECT_EQ(options->GetClipboardVersion(), c.value);
        EXPECT_EQ(options->GetAnnouncedValue(), c.version);
        EXPECT_EQ(bool(options->GetStatusHandler()), c.enabled);
    }
}

TEST_F(DataTransceiverManagerTest, ClipboardPacketsReachTheInstanceOfTheirSender)
{
    SetUpInterfaceManager();
    Inform(kPartner);
    manager->StartParticipantFeatures(kPartner, kAccess);
    manager->StartParticipantFeatures(kPartner, kAccess);
    ASSERT_EQ(instances.size(), 1u) << "a running instance stays";
    EXPECT_EQ(instances[0]->inits, 1);

    auto chunks = Command(63);
    chunks->SetParamU8(101, 3);
    EXPECT_EQ(manager->ReceivedCommand(chunks), DataTransceiverManager::kFeatureClipboard);
    chunks->SetParticipantId(kOther);
    EXPECT_EQ(manager->ReceivedCommand(chunks), DataTransceiverManager::kFeatureNone);
    EXPECT_EQ(instances[0]->packets.size(), 1u);
}

TEST_F(DataTransceiverManagerTest, TheClipboardRunsOnlyWhereTheSessionAndTheUserLetIt)
{
    SetUpInterfaceManager();
    Inform(kPartner);
    params->SetConnectionMode(rdshared::CConnectParam::ModeFileTransfer);
    manager->StartParticipantFeatures(kPartner, kAccess);
    EXPECT_TRUE(instances.empty()) << "a file-transfer session";
    params->SetConnectionMode(rdshared::CConnectParam::ModeMeeting);
    settings->SetValue(rdshared::UserSettingsKeys::ClipboardSync, false, true, rdhelper::ChangedByUser);
    manager->StartParticipantFeatures(kPartner, kAccess);
    EXPECT_TRUE(instances.empty()) << "the user switched it off";
    settings->SetValue(rdshared::UserSettingsKeys::ClipboardSync, true, true, rdhelper::ChangedByUser);
    manager->StartParticipantFeatures(kPartner, kAccess);
    EXPECT_EQ(instances.size(), 1u);
}

TEST_F(DataTransceiverManagerTest, ParticipantsThatLeftLoseTheirOptionsAndTheirClipboard)
{
    SetUpInterfaceManager();
    Inform(kPartner);
    Inform(kOther);
    manager->UpdateParticipants({kPartner, kOther}, kAccess);
    ASSERT_EQ(manager->GetClipboard()->InstanceCount(), 2u);

    manager->UpdateParticipants({kPartner}, kAccess);
    EXPECT_TRUE(manager->FindParticipantOptions(kPartner));
    EXPECT_FALSE(manager->FindParticipantOptions(kOther));
    EXPECT_TRUE(manager->GetClipboard()->HasInstance(kPartner));
    EXPECT_FALSE(manager->GetClipboard()->HasInstance(kOther));
    // Listing a participant makes it no options: only its information command does.
    manager->UpdateParticipants({kPartner, kOther}, kAccess);
    EXPECT_FALSE(manager->FindParticipantOptions(kOther));

    manager->UpdateParticipantClipboard(kPartner, false, kAccess);
    EXPECT_EQ(manager->GetClipboard()->InstanceCount(), 0u);
}

TEST_F(DataTransceiverManagerTest, FileTransferAccessFollowsTheAccessControlsFileTransferValue)
{
    manager->Init(nullptr, 0x18);
    const auto options = manager->AddParticipant(kPartner);
    for (const auto& [value, allowed] : {std::pair{RCAccessControl::Allowed, true},
                                         std::pair{RCAccessControl::AfterConfirmation, false},
                                         std::pair{RCAccessControl::Denied, false}}) {
        RCAccessControl access(RCAccessControl::Custom);
        access.setFileTransfer(value);
        manager->SetFileTransferAccess(kPartner, access);
        EXPECT_EQ(options->GetClipboardOptions()->IsAccessAllowed(), allowed) << value;
        EXPECT_EQ(options->GetClassicalFileTransferOptions()->IsAccessAllowed(), allowed) << value;
    }
}

TEST_F(DataTransceiverManagerTest, SessionOptionsAndTheSocketTheSessionGives)
{
    manager->SetSender(socket);
    EXPECT_FALSE(manager->GetSessionOptions()) << "no options before SetSessionOptions";
    manager->Init(nullptr, 0x10);
    manager->SetSessionOptions(1, socket, params, true);
    const auto options = manager->GetSessionOptions();
    ASSERT_TRUE(options);
    EXPECT_EQ(options->GetSide(), 1);
    EXPECT_EQ(options->GetConnectionParameters().lock(), params);
    EXPECT_EQ(options->GetDumpClipboardFormats(), 1);
    const auto next = rdshared::CPseudoSocket::Create();
    manager->SetSender(next);
    EXPECT_EQ(options->GetSocket(), next);
    // The participants' options are made from the session's.
    EXPECT_EQ(manager->AddParticipant(kPartner)->GetClipboardOptions()->GetSessionSide(), 1);
    EXPECT_FALSE(manager->AddParticipant({}));
}

// The interface's manager is this manager with the interface's features; the sessions' calls reach
// the routing and the participants as above.
TEST_F(DataTransceiverManagerTest, TheInterfacesManagerIsTheSessionsManager)
{
    const ModuleTypeScope module(1);
    const auto gui = std::make_shared<rdgui::DataTransceiverManagerGUI>();
    gui->Initialize(rdgui::DataTransceiverManagerGUI::kRoleControlling, nullptr, nullptr, params, socket);
    EXPECT_TRUE(gui->GetFileBox());
    EXPECT_TRUE(gui->GetClipboard());
    EXPECT_TRUE(gui->GetClassicalFileTransfer());
    EXPECT_FALSE(gui->GetSendFile());
    EXPECT_EQ(gui->GetSessionOptions()->GetSide(), 1);

    gui->ReceiveCommand(Init(0x88, 1), rdgui::DataTransceiverManagerGUI::kRoleControlling);
    EXPECT_EQ(gui->GetFileBox()->GetDataTransceiverID(), 0x88u);
    // The session's participant list gives every listed participant options (the classic file
    // transfer serves only known partners) and takes them from those no longer listed.
    gui->UpdateParticipants({kPartner, kOther}, kAccess);
    EXPECT_TRUE(gui->GetParticipantOptions(kOther));
    gui->UpdateParticipants({kPartner}, kAccess);
    EXPECT_TRUE(gui->GetParticipantOptions(kPartner));
    EXPECT_FALSE(gui->GetParticipantOptions(kOther));
}

TEST_F(DataTransceiverManagerTest, AListedParticipantGetsItsClipboardOnlyOnceItsInformationCame)
{
    SetUpInterfaceManager();
    // The participant list may come first: its options exist, its clipboard does not.
    manager->AddParticipant(kPartner);
    manager->UpdateParticipants({kPartner}, kAccess);
    manager->StartParticipantFeatures(kPartner, kAccess);
    EXPECT_TRUE(instances.empty());
    EXPECT_EQ(manager->GetClipboard()->InstanceCount(), 0u);

    Inform(kPartner);
    manager->StartParticipantFeatures(kPartner, kAccess);
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_TRUE(manager->GetClipboard()->HasInstance(kPartner));
    EXPECT_EQ(manager->GetClipboard()->InstanceCount(), 1u);
}

TEST_F(DataTransceiverManagerTest, TheInterfaceMakesAFileBoxInstanceInRemoteControlAndMeetingsOnly)
{
    for (const auto& [mode, made] : {std::pair{rdshared::CConnectParam::ModeRemoteControl, true},
                                     std::pair{rdshared::CConnectParam::ModeMeeting, true},
                                     std::pair{rdshared::CConnectParam::ModeFileTransfer, false},
                                     std::pair{rdshared::CConnectParam::ModeRemoteSupport, false}}) {
        params->SetConnectionMode(mode);
        const auto gui = std::make_shared<rdgui::DataTransceiverManagerGUI>();
        EXPECT_FALSE(gui->CreateFileBoxInstance()) << "before Initialize";
        gui->Initialize(rdgui::DataTransceiverManagerGUI::kRoleIncoming, nullptr, nullptr, params, socket);
        EXPECT_EQ(gui->CreateFileBoxInstance(), made) << mode;
        const auto instance = gui->GetFileBox()->GetInstance();
        ASSERT_EQ(bool(instance), made) << mode;
        if (instance)
            EXPECT_EQ(instance->GetMaxFileSize(), 26214400u);
    }
}

} // namespace
} // namespace datatransceivermanagertest
