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
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PseudoSocketPair.h"
#include "support/RecordingFileTransferWindow.h"
#include "support/ScratchFolder.h"

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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
using rddatatransceiver::IClassicalFileTransferServerInstance;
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
class FakeServerInstance : public IClassicalFileTransferServerInstance {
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

// A partner's first session request can come before the participant list reaches the interface:
// routed through the manager, its sender (as the network side stamped it) becomes a participant
// and gets its instance; other commands make no participant.
TEST_F(ClassicFileTransferFeatureTest, ASessionRequestThroughTheManagerMakesItsSenderAParticipant)
{
    manager->Initialize(rdgui::DataTransceiverManagerGUI::kRoleIncoming, nullptr, nullptr, params, socket);
    const auto feature = MakeFeature();
    feature->SetServerInstanceOptions(manager->GetSessionOptions());
    manager->SetClassicalFileTransfer(feature);
    const ParticipantIdentifier early{0x51000001, 42};
    const ParticipantIdentifier other{0x51000001, 43};
    manager->ReceivedLegacyCommand(Command(201, other), DataTransceiverClassicalFileTransfer::kRecipientServer);
    manager->ReceivedLegacyCommand(Command(200, other), DataTransceiverClassicalFileTransfer::kRecipientClient);
    EXPECT_FALSE(manager->GetParticipantOptions(other));
    manager->ReceivedLegacyCommand(Command(200, early), DataTransceiverClassicalFileTransfer::kRecipientServer);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->partner, early);
    EXPECT_TRUE(manager->GetParticipantOptions(early));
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

// ---- two features joined by the pseudo-socket pair -------------------------------------------
// A is the controlling side (its feature's client instance, driven through a recording window),
// B the incoming side (the interface's manager with its feature, serving A on a server thread).
// Every classic command each side receives is recorded before its feature sees it.
namespace pair {

using rdtest::PseudoSocketPair;
namespace fs = std::filesystem;

class Inbox {
public:
    void Add(const BCommand& command)
    {
        std::lock_guard lock(m_lock);
        m_commands.push_back(command);
    }
    std::vector<BCommand> Of(uint8_t type) const
    {
        std::lock_guard lock(m_lock);
        std::vector<BCommand> found;
        for (const auto& command : m_commands)
            if (command.GetType() == type)
                found.push_back(command);
        return found;
    }
    void Clear()
    {
        std::lock_guard lock(m_lock);
        m_commands.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<BCommand> m_commands;
};

void WriteFile(const fs::path& path, std::size_t size, uint32_t seed)
{
    std::vector<char> bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = char(state >> 16);
    }
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string Content(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Relative path of every regular file under the folder, with its bytes.
std::map<std::string, std::string> Tree(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = Content(entry.path());
    return files;
}

class ClassicFileTransferPairTest : public ::testing::Test {
protected:
    ClassicFileTransferPairTest()
    {
        pair[PseudoSocketPair::B].params->AccessControl =
            rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::FullAccess);
        serverManager->Initialize(rdgui::DataTransceiverManagerGUI::kRoleIncoming,
                                  pair[PseudoSocketPair::B].manager, nullptr, pair[PseudoSocketPair::B].params,
                                  pair[PseudoSocketPair::B].socket);
        serverManager->AddParticipant(pair[PseudoSocketPair::A].participant);
        m_connections.push_back(pair[PseudoSocketPair::B].socket->ConnectReceiveHandler(
            [this](const std::shared_ptr<BCommand>& command) {
                if (!rdgui::DataTransceiverManagerGUI::IsClassicFileTransferCommand(*command) &&
                    command->GetType() != 29)
                    return false;
                atB.Add(*command);
                serverManager->ReceivedLegacyCommand(command, DataTransceiverClassicalFileTransfer::kRecipientServer);
                return true;
            },
            m_alive));
        m_connections.push_back(pair[PseudoSocketPair::A].socket->ConnectReceiveHandler(
            [this](const std::shared_ptr<BCommand>& command) {
                if (!rdgui::DataTransceiverManagerGUI::IsClassicFileTransferCommand(*command))
                    return false;
                atA.Add(*command);
                clientFeature->ReceivedLegacyCommand(command, DataTransceiverClassicalFileTransfer::kRecipientClient);
                return true;
            },
            m_alive));

        fs::create_directories(Received());
        WriteFile(Served() / "tree" / "empty", 0, 1);
        WriteFile(Served() / "tree" / "one-package", 81920, 2);
        WriteFile(Served() / "tree" / "sub" / "two-and-a-half", 204800, 3);
        WriteFile(Served() / "tree" / "sub" / "deeper" / "small", 17, 4);
    }
    ~ClassicFileTransferPairTest() override
    {
        clientFeature->ResetClientInstance();
        serverManager->ResetTransfers();
        pair.WaitUntilIdle();
        for (auto& connection : m_connections)
            connection.disconnect();
    }

    fs::path Served() const { return folder.Path() / "served"; }
    fs::path Received() const { return folder.Path() / "received"; }

    // A's client instance against B, through the window; waits for its first listing (the roots).
    std::shared_ptr<rddatatransceiver::IClassicalFileTransferOperationHandlerClient> Open()
    {
        auto session = std::make_shared<DataTransceiverSessionOptions>(DataTransceiverSessionOptions::SideControlling);
        session->SetSocket(pair[PseudoSocketPair::A].socket);
        session->SetConnectionParameters(pair[PseudoSocketPair::A].params);
        auto options = ParticipantOptionsClassicalFileTransfer::Create(session);
        options->SetParticipantId(pair[PseudoSocketPair::B].participant);
        options->SetFileTransferStatusHandler(window);
        auto thread = clientFeature->CreateClientInstance(options);
        return thread;
    }
    bool Download(rddatatransceiver::IClassicalFileTransferOperationHandlerClient& thread, std::size_t ended)
    {
        return thread.Download(L"", Served().string(), Received().string(), {"tree"}) &&
               window->WaitForTransfersEnded(ended);
    }

    rdtest::LogCapture log{rdhelper::LogLevel::Info};
    rdtest::ScratchFolder folder;
    PseudoSocketPair pair;
    const std::shared_ptr<rdgui::DataTransceiverManagerGUI_Server> serverManager =
        std::make_shared<rdgui::DataTransceiverManagerGUI_Server>();
    const std::shared_ptr<DataTransceiverClassicalFileTransfer> clientFeature =
        std::make_shared<DataTransceiverClassicalFileTransfer>(
            std::weak_ptr<rddatatransceiver::IClassicalFileTransferManager>());
    const std::shared_ptr<rdtest::RecordingFileTransferWindow> window =
        std::make_shared<rdtest::RecordingFileTransferWindow>();
    Inbox atA;
    Inbox atB;

private:
    const std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::vector<boost::signals2::connection> m_connections;
};

TEST_F(ClassicFileTransferPairTest, ConnectListTheRootsDownloadATreeSkipWhatIsThereAndResumeAPartialFile)
{
    const auto thread = Open();
    ASSERT_TRUE(thread);
    ASSERT_TRUE(window->WaitForListings(1)) << log.Text();
    const auto roots = window->Listings().at(0);
    EXPECT_TRUE(roots.folder.empty());
    ASSERT_FALSE(roots.records.empty());
    EXPECT_EQ(rdclientbase::CFileManager::GetFindDataName(roots.records[0]), L"/");
    EXPECT_TRUE(serverManager->HasActiveTransfers(0, 0));

    // The tree arrives whole.
    ASSERT_TRUE(Download(*thread, 1)) << log.Text();
    const auto served = Tree(Served());
    EXPECT_EQ(Tree(Received()), served);
    EXPECT_TRUE(fs::is_directory(Received() / "tree" / "sub" / "deeper"));
    // Exactly one package in flight: each of the 204 800-byte file's three is acknowledged first.
    EXPECT_EQ(atA.Of(206).size(), atB.Of(206).size());

    // Again: every file with bytes is there already, so each is dropped with an abort of the
    // current file; the empty one (whose CRC-32 tells nothing) is offered to the window and comes
    // again as one empty package.
    atB.Clear();
    ASSERT_TRUE(Download(*thread, 2)) << log.Text();
    const auto aborts = atB.Of(254);
    EXPECT_EQ(aborts.size(), 3u);
    for (const auto& abort : aborts) {
        EXPECT_EQ(abort.GetParamBool(17).length, 1u);
        EXPECT_FALSE(abort.GetParamBool(17).value);
    }
    EXPECT_EQ(window->Asked(), std::vector<std::wstring>{L"empty"});
    EXPECT_EQ(atB.Of(206).size(), 1u) << "only the empty file's package was acknowledged";
    EXPECT_EQ(Tree(Received()), served);

    // A file cut short here is resumed at its length: the partner sends only the rest.
    const fs::path partial = Received() / "tree" / "sub" / "two-and-a-half";
    fs::resize_file(partial, 100000);
    atA.Clear();
    atB.Clear();
    ASSERT_TRUE(Download(*thread, 3)) << log.Text();
    EXPECT_EQ(Tree(Received()), served);
    std::vector<uint64_t> offsets;
    for (const auto& answer : atB.Of(205))
        if (answer.GetParamU32(20).value == 3 && answer.GetParamUInt64(16).value != 0)
            offsets.push_back(answer.GetParamUInt64(16).value);
    EXPECT_EQ(offsets, std::vector<uint64_t>{100000});
    uint64_t resent = 0;
    for (const auto& package : atA.Of(206))
        resent += package.GetParam(13).length;
    EXPECT_EQ(resent, 204800u - 100000u);
}

TEST_F(ClassicFileTransferPairTest, TheEndOfEitherSideEndsTheOther)
{
    // The server's end reaches the window as the partner's end of the session.
    auto thread = Open();
    ASSERT_TRUE(window->WaitForListings(1)) << log.Text();
    serverManager->ResetTransfers();
    ASSERT_TRUE(window->WaitForSessionEnded()) << log.Text();
    EXPECT_EQ(window->SessionEndedReason(), int(rdtest::RecordingFileTransferWindow::StopReasonPartner));
    EXPECT_FALSE(serverManager->HasActiveTransfers(0, 0));

    // The client's end (reason 2) ends the server thread that a new session started.
    thread.reset();
    clientFeature->ResetClientInstance();
    ASSERT_TRUE(pair.WaitUntilIdle());
    atB.Clear();
    thread = Open();
    ASSERT_TRUE(rdtest::Eventually([&] { return serverManager->HasActiveTransfers(0, 0); }));
    ASSERT_TRUE(window->WaitForListings(2)) << log.Text();
    thread.reset();
    clientFeature->ResetClientInstance();
    EXPECT_TRUE(rdtest::Eventually([&] { return !serverManager->HasActiveTransfers(0, 0); })) << log.Text();
    ASSERT_EQ(atB.Of(255).size(), 1u);
    EXPECT_EQ(atB.Of(255)[0].GetParamU32(7).value, 2u);
    // A 255 for a server that has ended already is dropped without a reply.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "ReceivedLegacyServerCommand: Recipient not found"), 0);
}

TEST_F(ClassicFileTransferPairTest, AConfirmationFromThePartnerChangesNothingAndTheHostsOwnOpensTheSession)
{
    rdclientbase::RCAccessControl asking(rdclientbase::RCAccessControl::Custom);
    asking.setFileTransfer(rdclientbase::RCAccessControl::AfterConfirmation);
    pair[PseudoSocketPair::B].params->AccessControl = asking;

    // The partner sends the session-control type itself, as a partner command.
    BCommand forged(29, rdhelper::StreamSelector{7});
    forged.SetParamBool(1, true);
    ASSERT_TRUE(pair[PseudoSocketPair::A].socket->Send(forged, rdshared::CPseudoSocket::SendClassSession, 1, {}, 0));
    ASSERT_TRUE(pair.WaitUntilIdle());
    ASSERT_EQ(atB.Of(29).size(), 1u);
    auto thread = Open();
    ASSERT_TRUE(window->WaitFor([](const auto& w) { return !w.Errors().empty(); })) << log.Text();
    EXPECT_EQ(window->ErrorDetails(), std::vector<int32_t>{1}) << "the session was denied";
    EXPECT_TRUE(window->Listings().empty());

    // The host's own confirmation, relayed on the local session-control path, opens the next.
    auto confirmation = std::make_shared<BCommand>(29, BCommand::ClassSessionControl);
    confirmation->SetParamBool(1, true);
    serverManager->ReceiveControlCommand(confirmation, 0);
    thread.reset();
    clientFeature->ResetClientInstance();
    // The refused server ends on the client's end and says so; that end must not reach the next
    // client, which would take it as the end of its own session.
    ASSERT_TRUE(rdtest::Eventually([&] { return !serverManager->HasActiveTransfers(0, 0); }));
    ASSERT_TRUE(pair.WaitUntilIdle());
    thread = Open();
    ASSERT_TRUE(window->WaitForListings(1)) << log.Text();
}

} // namespace pair

} // namespace
} // namespace classicfiletransferfeaturetest
