// The classic file-transfer feature: routing every RDCmdFT_ command to the instance of its sender,
// making one server instance per partner on its session request, the reply to a command that
// finds no server, and where the host's confirmation may come from. The instances here are
// doubles that record what reaches them; the threads' own behaviour is tested with the threads.
#include "core/BCommand.h"
#include "data/DataTransceiverClassicalFileTransfer.h"
#include "data/DataTransceiverManagerGUI.h"
#include "data/DataTransceiverParticipantOptions.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "gui/host/DataTransceiverManagerGUI_Server.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace classicfiletransferfeaturetest {
namespace {

using rddatatransceiver::DataTransceiverClassicalFileTransfer;
using rddatatransceiver::DataTransceiverClientInstanceClassicalFileTransfer;
using rddatatransceiver::DataTransceiverParticipantOptions;
using rddatatransceiver::DataTransceiverServerInstanceClassicalFileTransfer;
using rddatatransceiver::DataTransceiverSessionOptions;
using rddatatransceiver::ParticipantOptionsClassicalFileTransfer;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

const ParticipantIdentifier kPartner{0x51000001, 7};
const ParticipantIdentifier kOther{0x51000001, 8};

std::shared_ptr<BCommand> Command(uint8_t type, const ParticipantIdentifier& sender,
                                  uint8_t commandClass = BCommand::ClassSession)
{
    auto command = std::make_shared<BCommand>(type, commandClass);
    command->SetParamU32(1, 1001);
    if (!(sender == ParticipantIdentifier()))
        command->SetParticipantId(sender);
    return command;
}

// A server instance without a thread: it takes the commands of its partner and is active until
// told it ended.
class FakeServerInstance : public DataTransceiverServerInstanceClassicalFileTransfer {
public:
    explicit FakeServerInstance(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options)
        : options(std::move(options)), partner(this->options->GetParticipantId()),
          confirmed(this->options->GetConfirmationFlag())
    {
    }
    bool HandleCommand(const std::shared_ptr<BCommand>& command) override
    {
        if (!(command->GetParticipantId() == partner))
            return false;
        if (onCommand)
            onCommand();
        std::lock_guard lock(m_lock);
        types.push_back(command->GetType());
        return true;
    }
    bool IsActive() const override { return active.load(); }
    void SetMultipleSessions(bool value) override
    {
        std::lock_guard lock(m_lock);
        multiple.push_back(value);
    }
    std::vector<uint8_t> Types() const
    {
        std::lock_guard lock(m_lock);
        return types;
    }
    std::vector<bool> Multiple() const
    {
        std::lock_guard lock(m_lock);
        return multiple;
    }

    const std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options;
    const ParticipantIdentifier partner;
    const bool confirmed;
    std::atomic<bool> active{true};
    std::function<void()> onCommand;

private:
    mutable std::mutex m_lock;
    std::vector<uint8_t> types;
    std::vector<bool> multiple;
};

class FakeClientInstance : public DataTransceiverClientInstanceClassicalFileTransfer {
public:
    explicit FakeClientInstance(const ParticipantIdentifier& partner) : partner(partner) {}
    bool HandleCommand(const std::shared_ptr<BCommand>& command) override
    {
        if (!(command->GetParticipantId() == partner))
            return false;
        types.push_back(command->GetType());
        return true;
    }
    const ParticipantIdentifier partner;
    std::vector<uint8_t> types;
};

// The feature under a manager of the incoming side that knows the participants it is given.
class ClassicFileTransferFeatureTest : public ::testing::Test {
protected:
    ClassicFileTransferFeatureTest()
    {
        session->SetSocket(socket);
        session->SetConnectionParameters(params);
    }

    std::shared_ptr<DataTransceiverClassicalFileTransfer> MakeFeature()
    {
        return std::make_shared<DataTransceiverClassicalFileTransfer>(
            manager,
            [this](const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& options) {
                auto instance = std::make_shared<FakeServerInstance>(options);
                if (onMake)
                    onMake(*instance);
                made.push_back(instance);
                return instance;
            },
            [](const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& options) {
                return std::make_shared<FakeClientInstance>(options->GetParticipantId());
            },
            [this](const std::shared_ptr<rdshared::CPseudoSocket>& to) { replies.push_back(to); });
    }
    // A feature with session options and both partners known to the manager.
    std::shared_ptr<DataTransceiverClassicalFileTransfer> ReadyFeature()
    {
        manager->Initialize(rdgui::DataTransceiverManagerGUI::kRoleIncoming, nullptr, nullptr, params, socket);
        manager->AddParticipant(kPartner);
        manager->AddParticipant(kOther);
        auto feature = MakeFeature();
        feature->SetServerInstanceOptions(manager->GetSessionOptions());
        return feature;
    }

    rdtest::LogCapture log{rdhelper::LogLevel::Warning};
    const std::shared_ptr<rdshared::CPseudoSocket> socket = rdshared::CPseudoSocket::Create();
    const std::shared_ptr<rdshared::CConnectParam> params = std::make_shared<rdshared::CConnectParam>();
    const std::shared_ptr<DataTransceiverSessionOptions> session =
        std::make_shared<DataTransceiverSessionOptions>(DataTransceiverSessionOptions::SideIncoming);
    const std::shared_ptr<rdgui::DataTransceiverManagerGUI_Server> manager =
        std::make_shared<rdgui::DataTransceiverManagerGUI_Server>();
    std::vector<std::shared_ptr<FakeServerInstance>> made;
    std::vector<std::shared_ptr<rdshared::CPseudoSocket>> replies;
    std::function<void(FakeServerInstance&)> onMake;
};

TEST_F(ClassicFileTransferFeatureTest, EachPartnersSessionRequestMakesItsOwnInstanceAndLaterCommandsReachOnlyIt)
{
    const auto feature = ReadyFeature();
    feature->ReceivedLegacyCommand(Command(200, kPartner), DataTransceiverClassicalFileTransfer::kRecipientServer);
    feature->ReceivedLegacyCommand(Command(201, kPartner), DataTransceiverClassicalFileTransfer::kRecipientServer);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->partner, kPartner);
    EXPECT_EQ(made[0]->Multiple(), std::vector<bool>{false});

    // A second request of an active partner goes to its instance; the other partner gets its own.
    feature->ReceivedLegacyCommand(Command(200, kPartner), DataTransceiverClassicalFileTransfer::kRecipientServer);
    feature->ReceivedLegacyCommand(Command(200, kOther), DataTransceiverClassicalFileTransfer::kRecipientServer);
    feature->ReceivedLegacyCommand(Command(202, kOther), DataTransceiverClassicalFileTransfer::kRecipientServer);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0]->Types(), (std::vector<uint8_t>{200, 201, 200}));
    EXPECT_EQ(made[1]->Types(), (std::vector<uint8_t>{200, 202}));
    EXPECT_EQ(feature->GetServerInstanceCount(), 2u);
    // Both learn that the feature serves more than one partner.
    EXPECT_EQ(made[0]->Multiple(), (std::vector<bool>{false, true}));
    EXPECT_EQ(made[1]->Multiple(), std::vector<bool>{true});
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Recipient not found"), 0);
}

TEST_F(ClassicFileTransferFeatureTest, AnEndedInstanceIsPurgedByTheNextRequestAndItsPartnersOtherCommandsGetTheErrorReply)
{
    const auto feature = ReadyFeature();
    feature->ReceivedLegacyCommand(Command(200, kPartner), DataTransceiverClassicalFileTransfer::kRecipientServer);
    feature->ReceivedLegacyCommand(Command(200, kOther), DataTransceiverClassicalFileTransfer::kRecipientServer);
    ASSERT_EQ(made.size(), 2u);
    made[0]->active = false;
    EXPECT_TRUE(feature->HasActiveServerInstance());

    // An ended instance takes nothing: a command other than 200 gets the start-failed reply on the
    // session's socket, 255 is dropped without a word.
    feature->ReceivedLegacyCommand(Command(201, kPartner), DataTransceiverClassicalFileTransfer::kRecipientServer);
    feature->ReceivedLegacyCommand(Command(255, kPartner), DataTransceiverClassicalFileTransfer::kRecipientServer);
    EXPECT_EQ(made[0]->Types(), std::vector<uint8_t>{200});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], socket);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "DataTransceiverClassicalFileTransfer::ReceivedLegacyServerCommand: "
                                                   "Recipient not found. CommandType 201"),
              1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CommandType 255"), 0);

    // The other partner's instance ends too; a new request of the first purges both ended ones,
    // and the one left hears that it is alone.
    made[1]->active = false;
    feature->ReceivedLegacyCommand(Command(200, kPartner), DataTransceiverClassicalFileTransfer::kRecipientServer);
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(feature->GetServerInstanceCount(), 1u);
    EXPECT_EQ(made[2]->Types(), std::vector<uint8_t>{200});
    EXPECT_EQ(made[2]->Multiple(), std::vector<bool>{false});

    manager->SetClassicalFileTransfer(feature);
    EXPECT_TRUE(manager->HasAnyActiveTransfers(0));
    EXPECT_FALSE(manager->HasActiveTransfers(3, 0));
    manager->ResetTransfers();
    EXPECT_EQ(feature->GetServerInstanceCount(), 0u);
    EXPECT_FALSE(manager->HasAnyActiveTransfers(0));
}

TEST_F(ClassicFileTransferFeatureTest, WithoutSessionOptionsOrAKnownPartnerNoInstanceIsMade)
{
    // No session options yet: both lines, and no reply (there is no socket to send it on).
    const auto early = MakeFeature();
    early->ReceivedLegacyCommand(Command(200, kPartner), DataTransceiverClassicalFileTransfer::kRecipientServer);
    early->ReceivedLegacyCommand(Command(29, {}, BCommand::ClassSessionControl),
                                 DataTransceiverClassicalFileTransfer::kRecipientSession);
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(replies.empty());
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "DataTransceiverClassicalFileTransfer::SetSessionOptions: "
                                             "serverInstanceOptions not set"),
              1);
    EXPECT_EQ(rdtest::CountContaining(lines, "Recipient not found. CommandType 200"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "ReceivedLegacySessionCommand: serverInstanceOptions not set"), 1);

    // A sender the manager does not know, and a command without a sender, make none either; the
    // partner hears that its session could not start.
    const auto feature = ReadyFeature();
    feature->ReceivedLegacyCommand(Command(200, ParticipantIdentifier{0x51000001, 99}),
                                   DataTransceiverClassicalFileTransfer::kRecipientServer);
    feature->ReceivedLegacyCommand(Command(200, {}), DataTransceiverClassicalFileTransfer::kRecipientServer);
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(replies.size(), 2u);
}

TEST_F(ClassicFileTransferFeatureTest, CommandsOfTheWrongKindOrTypeReachNoInstance)
{
    const auto feature = ReadyFeature();
    feature->ReceivedLegacyCommand(Command(100, kPartner), DataTransceiverClassicalFileTransfer::kRecipientServer);
    feature->ReceivedLegacyCommand(Command(200, kPartner), 7);
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(rdtest::CountContaining(
                  log.Lines(), "DataTransceiverClassicalFileTransfer::ReceivedLegacyCommand: Unexpected CommandType 100"),
              1);

    // The controlling side without a client instance: 255 is dropped silently, the rest logged,
    // nothing sent.
    feature->ReceivedLegacyCommand(Command(255, kPartner), DataTransceiverClassicalFileTransfer::kRecipientClient);
    feature->ReceivedLegacyCommand(Command(201, kPartner), DataTransceiverClassicalFileTransfer::kRecipientClient);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "DataTransceiverClassicalFileTransfer::ReceivedLegacyClientCommand: "
                                                   "Recipient not found. CommandType 201"),
              1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CommandType 255"), 0);
    EXPECT_TRUE(replies.empty());
}

TEST_F(ClassicFileTransferFeatureTest, TheClientInstanceTakesItsPartnersCommandsUntilItIsReplacedOrReleased)
{
    const auto feature = ReadyFeature();
    auto options = ParticipantOptionsClassicalFileTransfer::Create(session);
    options->SetParticipantId(kPartner);
    feature->CreateClientInstance(options);
    ASSERT_TRUE(feature->HasClientInstance());
    feature->ReceivedLegacyCommand(Command(200, kPartner), DataTransceiverClassicalFileTransfer::kRecipientClient);
    feature->ReceivedLegacyCommand(Command(201, kOther), DataTransceiverClassicalFileTransfer::kRecipientClient);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Recipient not found. CommandType 201"), 1);
    EXPECT_TRUE(made.empty()) << "a client command makes no server instance";

    feature->ResetClientInstance();
    EXPECT_FALSE(feature->HasClientInstance());
    feature->ReceivedLegacyCommand(Command(201, kPartner), DataTransceiverClassicalFileTransfer::kRecipientClient);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Recipient not found. CommandType 201"), 2);
}

TEST_F(ClassicFileTransferFeatureTest, CommandsAreHandedToAnInstanceAfterTheMapIsUnlocked)
{
    const auto feature = ReadyFeature();
    // An instance that changes the map while it takes a command: with the map's lock still held
    // this would never return.
    onMake = [&](FakeServerInstance& instance) { instance.onCommand = [&] { feature->ClearServerInstances(); }; };
    feature->ReceivedLegacyCommand(Command(200, kPartner), DataTransceiverClassicalFileTransfer::kRecipientServer);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->Types(), std::vector<uint8_t>{200});
    EXPECT_EQ(feature->GetServerInstanceCount(), 0u);
}

// The host's confirmation reaches new instances only from the local session-control path, and
// a confirmation that names a participant holds for that participant alone.
TEST_F(ClassicFileTransferFeatureTest, OnlyTheLocalSessionControlPathConfirmsAndItsValueIsBoundToTheParticipantItNames)
{
    const auto feature = ReadyFeature();
    const auto confirmation = [](bool value, uint8_t commandClass, const ParticipantIdentifier& participant) {
        auto command = Command(29, participant, commandClass);
        command->SetParamBool(DataTransceiverClassicalFileTransfer::kParamConfirmed, value);
        return command;
    };
    // A partner's command of type 29, whichever way it comes in, confirms nothing.
    feature->ReceivedLegacyCommand(confirmation(true, BCommand::ClassSession, kPartner),
                                   DataTransceiverClassicalFileTransfer::kRecipientServer);
    feature->ReceivedLegacyCommand(confirmation(true, BCommand::ClassSession, {}),
                                   DataTransceiverClassicalFileTransfer::kRecipientSession);
    feature->ReceivedLegacyCommand(Command(200, kPartner), DataTransceiverClassicalFileTransfer::kRecipientServer);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_FALSE(made[0]->confirmed);

    // The host confirms for the session: a later instance takes it, the earlier one keeps its value.
    feature->ReceivedLegacyCommand(confirmation(true, BCommand::ClassSessionControl, {}),
                                   DataTransceiverClassicalFileTransfer::kRecipientSession);
    made[0]->active = false;
    feature->ReceivedLegacyCommand(Command(200, kPartner), DataTransceiverClassicalFileTransfer::kRecipientServer);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(made[1]->confirmed);
    EXPECT_FALSE(made[0]->confirmed);

    // A refusal for one participant holds for it, not for the other.
    feature->ReceivedLegacyCommand(confirmation(false, BCommand::ClassSessionControl, kOther),
                                   DataTransceiverClassicalFileTransfer::kRecipientSession);
    made[1]->active = false;
    feature->ReceivedLegacyCommand(Command(200, kOther), DataTransceiverClassicalFileTransfer::kRecipientServer);
    feature->ReceivedLegacyCommand(Command(200, kPartner), DataTransceiverClassicalFileTransfer::kRecipientServer);
    ASSERT_EQ(made.size(), 4u);
    EXPECT_FALSE(made[2]->confirmed);
    EXPECT_TRUE(made[3]->confirmed);
}

// The session's routing: the manager made for the interface holds the feature and passes the
// commands of type 200 and above to it.
TEST_F(ClassicFileTransferFeatureTest, TheInterfacesManagerMakesTheFeatureWithTheSessionOptions)
{
    manager->Initialize(rdgui::DataTransceiverManagerGUI::kRoleIncoming, nullptr, nullptr, params, socket);
    const auto feature = manager->GetClassicalFileTransfer();
    ASSERT_TRUE(feature);
    EXPECT_EQ(manager->GetSessionOptions()->GetSocket(), socket);
    EXPECT_TRUE(rdgui::DataTransceiverManagerGUI::IsClassicFileTransferCommand(*Command(200, kPartner)));
    EXPECT_TRUE(rdgui::DataTransceiverManagerGUI::IsClassicFileTransferCommand(*Command(255, kPartner)));
    EXPECT_FALSE(rdgui::DataTransceiverManagerGUI::IsClassicFileTransferCommand(*Command(199, kPartner)));
    EXPECT_FALSE(rdgui::DataTransceiverManagerGUI::IsClassicFileTransferCommand(
        *Command(200, kPartner, BCommand::ClassSessionControl)));
    // The partner's Info makes its options; the zero participant never has any.
    auto info = Command(7, kPartner);
    manager->ReceivedInfo(info);
    EXPECT_TRUE(manager->GetParticipantOptions(kPartner));
    EXPECT_FALSE(manager->AddParticipant({}));
}

} // namespace
} // namespace classicfiletransferfeaturetest
