// The send-file sessions of the controlling side: a send-file request becomes an incoming
// remote-support session with the incoming side's access control, its participant list and its
// send-file stream; its connector stays in the table until the session's end event, which shows
// how long it ran. Bad additions are refused and logged, double ones replace.
#include "gui/client/SendFileSessions.h"

#include "core/BCommand.h"
#include "core/LittleEndian.h"
#include "core/LocalAddress.h"
#include "core/ModuleType.h"
#include "core/RSCommandType.h"
#include "core/TextConversion.h"
#include "data/DataTransceiverCommands.h"
#include "data/IDataTransceiverInstanceSendFile.h"
#include "support/FileInfoBlock.h"
#include "gui/host/CSendFileModuleConnector_Server.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "remotesupport/CSessionIncomingRemoteSupport.h"
#include "session/ClientSettingsKeys.h"
#include "login/LoginProtocol.h"
#include "remotesupport/CSendFileModule_Server.h"
#include "remotesupport/RSModuleManager_Server.h"
#include "remotesupport/RemoteSupportSessionManager.h"
#include "support/FakeDialogViews.h"
#include "support/FakeInterProcess.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ScratchFolder.h"
#include "ui/kit/CMainThreadCall.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"

#include <boost/signals2/connection.hpp>

#include <cstring>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sendfilesessionstest {
namespace {

using rdclientbase::RCAccessControl;
using rdgui::CSendFileModuleConnector_Server;
using rdgui::SendFileSessions;
using rdhelper::BCommand;
using rdremotesupport::CRemoteSupportSession;
using rdremotesupport::RemoteSupportSessionManager;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;

// Exercises the table of send-file sessions with real sessions, sockets and participant lists over
// a fake link that records what is sent. The first fixture calls the table directly and reads the
// outcome from the table, the process-wide session manager and the recorded commands; its event
// handler takes ended sessions out of the table. The second fixture adds a partner that delivers
// commands to the session's socket in a set order: request, discovery, set-up response,
// subscription, confirmation, transceiver. Singletons are installed in the constructors and taken
// back in the destructors, since they outlive a test.
constexpr uint32_t kSession = 73001;
// Stored as the client ID setting and expected again as the client half of this side's participant
// identifier.
constexpr int32_t kOwnId = 321;

// A session of the table's kind that serves no modules.
class BareSession : public CRemoteSupportSession {
public:
    using CRemoteSupportSession::CRemoteSupportSession;
    std::shared_ptr<rdremotesupport::RSModuleManager_Base> GetModuleManager() const override { return nullptr; }
};

// The tests share one session ID by default, so a session left in the process-wide manager would
// be found by the next test. The destructor therefore undoes each registration.
class SendFileSessionsTest : public testing::Test {
protected:
    SendFileSessionsTest()
    {
        rdshared::InterProcessSharedInstance.Set(link);
        rdshared::UserSettingsInstance.Set(settings);
        settings->SetValue(rdclientbase::ClientSettingsKeys::kClientIdOfSession, kOwnId, true, rdhelper::ChangedByUser);
        // The handler captures this fixture, so the connection is kept for the destructor to cut.
        ended = rdshared::CEventHub::GetInstance()->Connect(
            rdshared::EVENT_RD_SESSION_END,
            [this](rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>& properties) {
                const End end{properties->GetUInt(rdshared::EventParam::SessionID),
                              properties->GetUInt(rdshared::EventParam::SessionMode),
                              properties->GetUInt(rdshared::EventParam::EndReason)};
                {
                    // The lock covers only the push. It is released before the table is called
                    // below, so no table code runs while the test's lock is held.
                    std::lock_guard held(endsLock);
                    ends.push_back(end);
                }
                // As the session manager's event handler does.
                if (end.mode == CConnectParam::ModeRemoteSupport && end.side == 3)
                    table.RemoveSendFileSession(end.session);
            });
    }
    ~SendFileSessionsTest() override
    {
        for (const auto& socket : sockets)
            socket->Close(false);
        // Cut before the list, its lock and the table are destroyed, as the handler uses all
        // three.
        ended.disconnect();
        // The manager is the process's: what the test registered leaves it.
        const auto manager = RemoteSupportSessionManager::getInstance();
        // A socket can be listed more than once when a test asked for the same ID again. The
        // second lookup then finds no session and is skipped.
        for (const auto& socket : sockets)
            if (const auto session = manager->FindSession(socket->GetSessionID()))
                manager->RemoveSession(session);
        rdshared::UserSettingsInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
    }

    // Builds parameters that the table accepts as a send-file request. A test that needs another
    // case changes the returned object before passing it on.
    std::shared_ptr<CConnectParam> SendFileParams(uint32_t session = kSession)
    {
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = session;
        params->SetConnectionMode(CConnectParam::ModeRemoteSupport);
        params->SendFileFlag = true;
        params->ParticipantManager = std::make_shared<rdshared::CParticipantManager>();
        params->ParticipantManager->SetConnectParams(params);
        return params;
    }
    // Every socket handed out is also remembered, so that the destructor can close it and find its
    // session by ID.
    std::shared_ptr<CPseudoSocket> Socket(uint32_t session = kSession)
    {
        sockets.push_back(CPseudoSocket::GetOrCreate(session));
        return sockets.back();
    }
    // A session with a socket, not yet registered anywhere.
    std::shared_ptr<CRemoteSupportSession> Session(const std::shared_ptr<CConnectParam>& params)
    {
        auto session = std::make_shared<BareSession>(params);
        // The table refuses a session without a socket, so one is attached here.
        // InvalidAdditionsAreRefused makes its session directly to get that case.
        session->SetSocket(Socket(params->SessionID));
        return session;
    }
    // The commands sent of a class and type.
    std::vector<BCommand> Sent(uint8_t commandClass, uint8_t type) const
    {
        // Returns copies in the order of sending. Type and class are both compared, because a type
        // number has its meaning only within its class.
        std::vector<BCommand> found;
        for (const auto& sent : link->sent)
            if (sent.command.GetType() == type &&
                sent.command.GetParamU8(BCommand::ParamCommandClass).value == commandClass)
                found.push_back(sent.command);
        return found;
    }
    // One status text sent over the link: the key of the text, its two inserted strings and its
    // level.
    struct Status {
        std::wstring key, first, second;
        uint32_t level;
        bool operator==(const Status&) const = default;
    };
    std::vector<Status> StatusLines() const
    {
        std::vector<Status> lines;
        // The level is parameter 2 on the wire but the last field of the struct, so the reads do
        // not follow the parameter numbers.
        for (const BCommand& command : Sent(rdshared::login::IpcClassControl, rdshared::login::IpcStatusText))
            lines.push_back({command.GetParamString(1).value, command.GetParamString(3).value,
                             command.GetParamString(4).value, command.GetParamU32(2).value});
        return lines;
    }
    static bool Logged(const rdtest::LogCapture& log, const std::string& line)
    {
        // Searches for a part of the text, so whatever the logger writes around the message does
        // not matter.
        return log.Text().find(line) != std::string::npos;
    }

    // One session end as the handler received it. The last field is filled from the event's
    // EndReason parameter.
    struct End {
        uint32_t session;
        uint32_t mode;
        uint32_t side;
        // Memberwise equality lets a test compare a whole vector of ends in one expectation.
        bool operator==(const End&) const = default;
    };

    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::vector<std::shared_ptr<CPseudoSocket>> sockets;
    // Declared after the link and the settings, so it is destroyed before them.
    SendFileSessions table;
    // The session's end arrives on the session's thread, after the close returned.
    std::vector<End> Ends(std::size_t atLeast)
    {
        // The outcome of the wait is not checked. If too few ends arrive in time, the list is
        // returned as it is and the caller's comparison fails, showing what did come.
        rdtest::Eventually([&] {
            std::lock_guard held(endsLock);
            return ends.size() >= atLeast;
        });
        std::lock_guard held(endsLock);
        return ends;
    }
    // Guards the list of ends, which the event handler fills on the session's thread while the
    // test's thread reads it.
    std::mutex endsLock;
    std::vector<End> ends;
    boost::signals2::connection ended;
};

TEST_F(SendFileSessionsTest, SessionStartsItsListAndSendFileStreamAndLeavesTheTableAtItsEnd)
{
    // The session runs across a wrap of the clock's low word, in which the socket keeps its start.
    rdplatform::ScopedManualClock clock(0xFFFFFFFFull - 1000);
    const auto params = SendFileParams();
    const auto socket = Socket();
    table.CreateSendFileServer(socket, params);

    const auto connector = table.FindSendFileSession(kSession);
    ASSERT_TRUE(connector);
    EXPECT_EQ(connector->GetSessionId(), kSession);
    const auto session = RemoteSupportSessionManager::getInstance()->FindSession(kSession);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->GetSocket(), socket);
    // The identifier is built from the stored client ID 321 and the session ID, so this shows that
    // the setting was read.
    EXPECT_EQ(params->ParticipantManager->GetMyParticipantIdentifier(),
              rdhelper::ParticipantIdentifier::FromClientAndSession(kOwnId, kSession));
    EXPECT_EQ(Sent(BCommand::ClassSessionControl, rdshared::CParticipantManager::kFullSynchronisationType).size(), 1u);
    const auto streams = Sent(BCommand::ClassMeeting, rdshared::CParticipantManager::MeetingRegisterStream);
    // Checked before the index below is used, and it also rules out a stream registered twice.
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].GetParamU32(100).value, SendFileSessions::kSendFileModuleStream);
    // The socket keeps only the low 32 bits of the clock, here 4294966295.
    EXPECT_EQ(socket->GetStartTime(), uint32_t(clock.Now()));

    // The clock reaches 4295031295, whose low 32 bits are 63999. Subtracting the start 4294966295
    // in 32-bit unsigned arithmetic still gives 65000 ms, which is shown below as 1:05. A signed
    // or wider subtraction of these two values would come out negative.
    clock.Advance(65000);
    socket->Close(false);
    // 10 is the value of the remote-support mode, and 3 is the end reason for which the fixture's
    // handler removes the session from the table.
    EXPECT_EQ(Ends(1), (std::vector<End>{{kSession, 10, 3}}));
    EXPECT_FALSE(table.FindSendFileSession(kSession));
    EXPECT_FALSE(RemoteSupportSessionManager::getInstance()->FindSession(kSession));
    ASSERT_EQ(StatusLines().size(), 1u);
    EXPECT_EQ(StatusLines()[0].key, L"IDS_STATUS_SESSIONCLOSED_EX");
    EXPECT_EQ(StatusLines()[0].second, L"1:05");
    EXPECT_EQ(StatusLines()[0].level, 0u);
}

TEST_F(SendFileSessionsTest, ParametersTakeTheIncomingSidesAccessControl)
{
    // The setting differs from the values the last three cases bring along, so a wrong overwrite
    // would show.
    settings->SetValue(rdclientbase::ClientSettingsKeys::kAccessControl_AC_Server_AccessControlType,
                       int32_t(RCAccessControl::ConfirmAll), true, rdhelper::ChangedByUser);
    struct Case {
        RCAccessControl::AccessControlType present;
        RCAccessControl::AccessControlType given;
    };
    // An undefined access control is filled from the setting. The other three keep what they have,
    // even FullAccess, which the setting's ConfirmAll does not lower.
    const std::vector<Case> cases{
        {RCAccessControl::Undefined, RCAccessControl::ConfirmAll},
        {RCAccessControl::Custom, RCAccessControl::Custom},
        {RCAccessControl::Presentation, RCAccessControl::Presentation},
        {RCAccessControl::FullAccess, RCAccessControl::FullAccess},
    };
    uint32_t session = kSession;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.present));
        // Counted up before use, so the cases run as sessions 73002 to 73005 and none counts as a
        // second addition of another.
        const auto params = SendFileParams(++session);
        params->AccessControl = RCAccessControl(c.present);
        table.CreateSendFileServer(Socket(session), params);
        // The table writes the result into the parameters it was given, so it can be read from the
        // same object.
        EXPECT_EQ(params->AccessControl.getType(), c.given);
    }
}

TEST_F(SendFileSessionsTest, OnTheLanTheOwnNumberIsTheLocalAddress)
{
    const auto params = SendFileParams();
    params->DirectLAN = true;
    table.CreateSendFileServer(Socket(), params);
    // The address takes the place of the stored ID 321. It is cast to the signed type of client
    // IDs, so an address with its top bit set gives a negative number, which must be cast the same
    // way here to compare equal.
    EXPECT_EQ(params->ParticipantManager->GetMyParticipantIdentifier(),
              rdhelper::ParticipantIdentifier::FromClientAndSession(int32_t(rdhelper::GetLocalIPv4()), kSession));
}

TEST_F(SendFileSessionsTest, FailuresToCreateAreLoggedAndKeepWhatWasAdded)
{
    rdtest::LogCapture log;
    // Without a socket no session is made, so nothing may enter the table.
    table.CreateSendFileServer(nullptr, SendFileParams());
    EXPECT_TRUE(Logged(log, "CServerGUI::CreateSendFileServer: incoming remote support session could not be created!"));
    EXPECT_FALSE(table.FindSendFileSession(kSession));

    const auto params = SendFileParams();
    // The session can be made without the manager, which is missed only after the connector was
    // added. That is why the entry is expected to remain, unlike in the case above.
    params->ParticipantManager.reset();
    table.CreateSendFileServer(Socket(), params);
    EXPECT_TRUE(Logged(log, "CServerGUI::CreateSendFileServer: ParticipantManager is not available!"));
    EXPECT_TRUE(table.FindSendFileSession(kSession));
}

TEST_F(SendFileSessionsTest, InvalidAdditionsAreRefused)
{
    const auto connector = std::make_shared<CSendFileModuleConnector_Server>(kSession);
    const auto withoutSocket = std::make_shared<BareSession>(SendFileParams());
    // Each entry spoils one argument: a zero ID, no session, no connector, a session without a
    // socket. They are wrapped in functions so that each runs inside its own log capture.
    const std::vector<std::function<void()>> additions{
        [&] { table.AddSendFileSession(0, Session(SendFileParams()), connector); },
        [&] { table.AddSendFileSession(kSession, nullptr, connector); },
        [&] { table.AddSendFileSession(kSession, Session(SendFileParams()), nullptr); },
        [&] { table.AddSendFileSession(kSession, withoutSocket, connector); },
    };
    for (std::size_t i = 0; i < additions.size(); ++i) {
        SCOPED_TRACE(i);
        // A new capture for each case, as the message of the first would otherwise satisfy the
        // check for all the others.
        rdtest::LogCapture log;
        additions[i]();
        EXPECT_TRUE(Logged(log, "CServerGUI::AddSendFileSession: invalid parameters encountered, cannot create session!"));
        // Both IDs are looked up because the first case adds under 0 and the others under the
        // usual ID.
        EXPECT_FALSE(table.FindSendFileSession(0));
        EXPECT_FALSE(table.FindSendFileSession(kSession));
        EXPECT_FALSE(RemoteSupportSessionManager::getInstance()->FindSession(0));
    }
}

TEST_F(SendFileSessionsTest, SecondAdditionWarnsAndKeepsTheNewerConnectorAndTheStartTime)
{
    rdtest::LogCapture log;
    const auto session = Session(SendFileParams());
    // Set before the first addition, so the check at the end shows that neither addition replaces
    // a start time that is already there.
    session->GetSocket()->SetStartTime(1234);
    const auto first = std::make_shared<CSendFileModuleConnector_Server>(kSession);
    const auto second = std::make_shared<CSendFileModuleConnector_Server>(kSession);
    table.AddSendFileSession(kSession, session, first);
    // The warning must be absent after the first addition, or its presence after the second would
    // prove nothing.
    EXPECT_FALSE(Logged(log, "SendFile session already exists"));
    table.AddSendFileSession(kSession, session, second);
    EXPECT_TRUE(Logged(log, "CServerGUI::AddSendFileSession: SendFile session already exists: 73001."));
    EXPECT_EQ(table.FindSendFileSession(kSession), second);
    EXPECT_EQ(session->GetSocket()->GetStartTime(), 1234u);
    EXPECT_EQ(RemoteSupportSessionManager::getInstance()->FindSession(kSession), session);
}

TEST_F(SendFileSessionsTest, EndOfASessionWithoutSendFileRequestChangesNothing)
{
    const auto params = SendFileParams();
    // With the flag off and the file list empty, nothing marks this session as a send-file
    // request. The removal then leaves the connector in place and sends no status text.
    params->SendFileFlag = false;
    const auto session = Session(params);
    table.AddSendFileSession(kSession, session, std::make_shared<CSendFileModuleConnector_Server>(kSession));
    table.RemoveSendFileSession(kSession);
    EXPECT_TRUE(table.FindSendFileSession(kSession));
    EXPECT_TRUE(StatusLines().empty());

    // The list of files to send is a request as well.
    params->RemoteSupportList.push_back(L"/home/user/report.pdf");
    // The session was made from this same parameters object, so the file added to the list counts
    // without a new addition.
    table.RemoveSendFileSession(kSession);
    EXPECT_FALSE(table.FindSendFileSession(kSession));
    EXPECT_EQ(StatusLines().size(), 1u);
}

TEST_F(SendFileSessionsTest, RemovingAnUnlistedSessionWarnsAndStillShowsTheEnd)
{
    rdtest::LogCapture log;
    const auto session = Session(SendFileParams());
    // Known to the session manager but not to the table. The closing text needs only the session,
    // so it is shown although there is no connector to remove.
    RemoteSupportSessionManager::getInstance()->AddSession(session);
    table.RemoveSendFileSession(kSession);
    EXPECT_TRUE(Logged(log, "CServerGUI::RemoveSendFileSession: SendFile session does not exist: 73001."));
    ASSERT_EQ(StatusLines().size(), 1u);
    EXPECT_EQ(StatusLines()[0].key, L"IDS_STATUS_SESSIONCLOSED_EX");
}

namespace fs = std::filesystem;
using rdremotesupport::CSendFileModule_Server;
using rdremotesupport::RSModuleManager_Server;
namespace ModuleRunState = rdremotesupport::ModuleRunState;

// Serialises one vector entry as four bytes with the lowest first: 16 becomes 10 00 00 00 in
// hexadecimal.
rdhelper::ByteArrayTuple U32(uint32_t value)
{
    auto bytes = rdhelper::ByteArrayTuple::Allocate(4);
    rdhelper::WriteLittleEndian(bytes.data.get(), value);
    return bytes;
}

std::vector<uint32_t> U32s(const BCommand& command, uint8_t id)
{
    const auto read = command.GetParamVectorOfInt(id);
    // The braces pick the constructor that takes a range, as iterators cannot be list elements
    // here. Each number is converted to unsigned on the way.
    return {read.value.begin(), read.value.end()};
}

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// shows that the file exists.
std::string Contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists files and folders by relative path. The set sorts them, so two snapshots compare equal
// whatever order the file system returns. Contents are not compared.
std::set<std::string> Tree(const fs::path& folder)
{
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        paths.insert(fs::relative(entry.path(), folder).string());
    return paths;
}

// A partner that sends files over a send-file session: the module negotiation, then the data
// transceiver's commands, all delivered to the session's socket as the service forwards them. The
// user's download folder is a scratch folder; the main window shows the notifications.
class SendFileOverSessionTest : public SendFileSessionsTest {
protected:
    // The partner's transceiver ID goes into both Init and Offer and must be the same in both,
    // since the offer is addressed to the transceiver that Init announced.
    static constexpr uint32_t kTransceiver = 55;

    SendFileOverSessionTest()
    {
        // The editions that receive files.
        rdhelper::SetModuleType(1);
        // The sessions made here leave their access control undefined, so they take FullAccess
        // from this setting.
        settings->SetValue(rdclientbase::ClientSettingsKeys::kAccessControl_AC_Server_AccessControlType,
                           int32_t(RCAccessControl::FullAccess), true, rdhelper::ChangedByUser);
        // Opening a file for writing does not create its folder, so that is done first.
        fs::create_directories(folders.UserConfig().parent_path());
        // The desktop's user folder configuration points downloads to the scratch folder. The
        // stream is a temporary, so the file is written and closed at the end of the statement.
        // The download folder itself is not created here.
        std::ofstream(folders.UserConfig().parent_path() / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::CMainWindow::Services services;
        services.canBeReused = [](int32_t id, uint32_t) { return id != 0; };
        // The callback stores copies in a member of this fixture, so the main window must not
        // outlive it.
        services.showNotification = [this](const std::shared_ptr<rdgui::TrayNotificationData>& data, double, bool) {
            notifications.push_back(*data);
        };
        rdgui::MainWindowInstance.Set(rdgui::CMainWindow::Create(std::move(services)));
    }
    ~SendFileOverSessionTest() override
    {
        // This body runs before the base destructor, so the window and the loop are gone before
        // the base closes the sockets and resets the other singletons.
        rdgui::MainWindowInstance.Reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }

    // The command is copied into a shared object, so callers can pass a temporary. The tests look
    // at the answers right after this call without waiting, so they rely on delivery handling the
    // command before it returns.
    void Partner(const BCommand& command) { socket->Deliver(std::make_shared<BCommand>(command)); }
    // The set-up of a version-1 partner around its module discovery.
    void RequestSession()
    {
        BCommand request(rdhelper::RSCmdRequestSession, BCommand::ClassRemoteSupport);
        request.SetParamU32(1, 1);
        request.SetParamUInt64(2, 0);
        Partner(request);
    }
    // Belongs between discovery and subscription: it answers the set-up complete command that this
    // side sends after the discovery.
    void SetupCompleteResponse() { Partner(BCommand(rdhelper::RSCmdSetupCompleteResponse, BCommand::ClassRemoteSupport)); }
    // The service announces the session's control stream and the partner's subscription to it,
    // without which the session's answers wait.
    static void PartnerSubscribesToControlStream(const std::shared_ptr<CConnectParam>& params)
    {
        constexpr uint32_t kControlStreamId = 4114;
        const std::shared_ptr<rdshared::CParticipantManager>& participants = params->ParticipantManager;
        // The next client ID, 322, in the same session makes the partner a participant distinct
        // from this side.
        const auto partner = rdhelper::ParticipantIdentifier::FromClientAndSession(kOwnId + 1, kSession);
        auto synchronised = std::make_shared<BCommand>(rdshared::CParticipantManager::MeetingSynchronisationComplete,
                                                       BCommand::ClassMeeting);
        synchronised->SetParamU32(rdshared::CParticipantManager::kParamError, 0);
        // The three commands go straight to the participant manager, not through the socket.
        // Completion of the synchronisation comes first, then the stream, then the subscription
        // that refers to it.
        participants->Received_MeetingCommand(synchronised);
        auto registered = std::make_shared<BCommand>(rdshared::CParticipantManager::MeetingRegisterStream,
                                                     BCommand::ClassMeeting);
        // Names this side as the stream's owner. The identifier is set when the table creates the
        // session, so this helper must be called after that.
        registered->SetParamBuffer(1, participants->GetMyParticipantIdentifier().ToBuffer());
        registered->SetParamU32(3, kControlStreamId);
        // Ties the stream number 4114 to the send-file stream that the session asked for. The
        // subscription below then needs only the number.
        registered->SetParamU32(100, SendFileSessions::kSendFileModuleStream);
        registered->SetParamU32(rdshared::CParticipantManager::kParamError, 0);
        participants->Received_MeetingCommand(registered);
        auto subscription =
            std::make_shared<BCommand>(rdshared::CParticipantManager::MeetingSubscription, BCommand::ClassMeeting);
        subscription->SetParamBuffer(1, partner.ToBuffer());
        subscription->SetParamBuffer(2, partner.ToBuffer());
        subscription->SetParamU32(3, kControlStreamId);
        subscription->SetParamU8(100, 1);
        subscription->SetParamU32(rdshared::CParticipantManager::kParamError, 0);
        participants->Received_MeetingCommand(subscription);
    }
    static BCommand Negotiation(uint8_t type, const std::vector<uint32_t>& types, bool withFlags = false)
    {
        BCommand command(type, BCommand::ClassRemoteSupport);
        // For the single type 16, parameter 1 is the list {16}. With flags, parameter 2 is a list
        // of equal length holding the 64-bit value 1 for each type, here {1}.
        command.AddParamVector(1, types, U32);
        if (withFlags)
            command.AddParamVector(2, std::vector<uint64_t>(types.size(), 1),
                                   [](uint64_t value) { return BCommand::SerializeInteger64(int64_t(value)); });
        return command;
    }
    // A partner's file list, whatever its names: the instance reads it.
    static BCommand Offer(const std::vector<rdtest::FileOffer>& files)
    {
        const std::vector<uint8_t> block = rdtest::FileInfoBlock(files);
        auto tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(block.size()));
        // An empty block may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!block.empty())
            std::memcpy(tuple.data.get(), block.data(), block.size());
        return rddatatransceiver::MakeInfosFileList(kTransceiver, tuple);
    }
    static BCommand Init()
    {
        BCommand init(CSendFileModule_Server::kCmdDataTransceiverInit, BCommand::ClassSession);
        init.SetParamU32(CSendFileModule_Server::kParamTransceiverId, kTransceiver);
        init.SetParamU8(CSendFileModule_Server::kParamProtocol, CSendFileModule_Server::kProtocolSendFile);
        return init;
    }

    // The session made, its send-file module discovered, subscribed, started and its transceiver
    // opened.
    void SessionWithStartedModule()
    {
        // The partner is not subscribed to the control stream here, so this side's answers wait.
        // Tests that start from this helper check the module, the manager or the files, not the
        // commands sent.
        table.CreateSendFileServer(socket, SendFileParams());
        RequestSession();
        Partner(Negotiation(rdhelper::RSCmdDiscoverModules, {rdremotesupport::RSModuleType::SendFile}));
        SetupCompleteResponse();
        Partner(Negotiation(rdhelper::RSCmdSubscribeModules, {rdremotesupport::RSModuleType::SendFile}, true));
        Partner(Negotiation(rdhelper::RSCmdSubscribeModulesConfirmed, {rdremotesupport::RSModuleType::SendFile}));
        Partner(Init());
    }

    rdtest::ScopedConfigFolders folders;
    rdtest::ScratchFolder scratch;
    // Built from the scratch folder, so it has to be declared after it.
    const fs::path downloads = scratch.Path() / "downloads";
    // Obtained through the base fixture, which is complete by now, so the socket is also closed
    // and cleaned up there.
    std::shared_ptr<CPseudoSocket> socket = Socket();
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    rdtest::ScopedDialogViews views;
    std::vector<rdgui::TrayNotificationData> notifications;
};

TEST_F(SendFileOverSessionTest, APartnersFileOfferReachesTheConnectorAndLandsInTheDownloadFolder)
{
    const auto params = SendFileParams();
    table.CreateSendFileServer(socket, params);
    // Has to follow the creation of the session, which gives this side the identifier used in the
    // stream's registration.
    PartnerSubscribesToControlStream(params);
    const auto manager = RSModuleManager_Server::FindForSession(kSession);
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->GetSession(), RemoteSupportSessionManager::getInstance()->FindSession(kSession));
    const auto connector = table.FindSendFileSession(kSession);
    ASSERT_TRUE(connector);

    // Each step of the negotiation is answered on the session's socket.
    RequestSession();
    ASSERT_EQ(Sent(BCommand::ClassRemoteSupport, rdhelper::RSCmdRequestSessionResponse).size(), 1u);
    Partner(Negotiation(rdhelper::RSCmdDiscoverModules, {rdremotesupport::RSModuleType::SendFile}));
    const auto discovered = Sent(BCommand::ClassRemoteSupport, rdhelper::RSCmdDiscoverModulesResponse);
    ASSERT_EQ(discovered.size(), 1u);
    // 16 is the number of the send-file module type, used directly from here on.
    EXPECT_EQ(U32s(discovered[0], 1), (std::vector<uint32_t>{16}));
    EXPECT_EQ(discovered[0].GetParamU32(CPseudoSocket::ParamSessionID).value, kSession);
    const auto module = std::dynamic_pointer_cast<CSendFileModule_Server>(manager->GetModule(16));
    ASSERT_TRUE(module);
    // Discovery makes the module but does not yet connect it to the connector. That happens with
    // the subscription below.
    EXPECT_FALSE(connector->GetModule());
    ASSERT_EQ(Sent(BCommand::ClassRemoteSupport, rdhelper::RSCmdSetupComplete).size(), 1u);
    SetupCompleteResponse();

    Partner(Negotiation(rdhelper::RSCmdSubscribeModules, {16}, true));
    const auto subscribed = Sent(BCommand::ClassRemoteSupport, rdhelper::RSCmdSubscribeModulesResponse);
    ASSERT_EQ(subscribed.size(), 1u);
    // Parameter 3 of the answer lists the run state of each module. It is Initialized here and
    // turns to Started only after the confirmation.
    EXPECT_EQ(U32s(subscribed[0], 3), (std::vector<uint32_t>{ModuleRunState::Initialized}));
    // From its initialisation on, the module reports to the session's connector.
    EXPECT_EQ(connector->GetModule(), module);
    // The cast gives the address of the connector's receiver interface, which can differ from the
    // address of the connector itself.
    EXPECT_EQ(module->LockReceiver().get(), static_cast<rdremotesupport::ISendFileModuleUIReceiver*>(connector.get()));

    // Started, the module makes the session's send-file transceiver and announces it.
    Partner(Negotiation(rdhelper::RSCmdSubscribeModulesConfirmed, {16}));
    EXPECT_EQ(module->GetRunState(), ModuleRunState::Started);
    ASSERT_TRUE(module->GetInstance());
    EXPECT_TRUE(module->IsTransferInProgress());
    const auto announced = Sent(BCommand::ClassSession, CSendFileModule_Server::kCmdDataTransceiverInit);
    ASSERT_EQ(announced.size(), 1u);
    // Before the partner announces one, the transceiver in use is this side's own, and its ID is
    // the one sent out.
    EXPECT_EQ(announced[0].GetParamU32(CSendFileModule_Server::kParamTransceiverId).value,
              module->GetInstance()->GetDataTransceiverID());
    // The partner's own transceiver is adopted in its place.
    Partner(Init());
    // The ID is now the partner's 55, so later commands addressed to it reach this instance.
    EXPECT_EQ(module->GetInstance()->GetDataTransceiverID(), kTransceiver);
    EXPECT_TRUE(module->IsTransferInProgress());
    // A session command that no module takes stays for the socket's other readers; the partner's
    // module negotiation does not.
    Partner(BCommand(99, BCommand::ClassSession));
    std::shared_ptr<BCommand> left;
    // The first command read is already the unknown 99 and the next read finds nothing. So the
    // negotiation commands delivered before it did not stay in the socket.
    ASSERT_EQ(socket->Receive(left, false), CPseudoSocket::Received);
    EXPECT_EQ(left->GetType(), 99);
    EXPECT_EQ(socket->Receive(left, false), CPseudoSocket::NothingYet);
    EXPECT_TRUE(views->boxes.empty());
}

TEST_F(SendFileOverSessionTest, AnOfferWithNamesOutsideTheFolderWritesNothingOutside)
{
    // Lies next to the download folder, exactly where the offered name ../outside would lead from
    // there.
    std::ofstream(scratch.Path() / "outside") << "keep";
    fs::create_directories(downloads);
    SessionWithStartedModule();
    // Taken after the set-up, so anything that the session itself created is not counted as a
    // change.
    const auto before = Tree(scratch.Path());

    // Three ways to leave the plain folder: up to the parent, an absolute path, and down into a
    // subfolder.
    Partner(Offer({{1, 0, 4, L"../outside"}, {2, 0, 4, L"/etc/passwd"}, {3, 0, 4, L"a/b"}}));
    EXPECT_EQ(Tree(scratch.Path()), before);
    // The snapshot compares only names, so an overwritten file is caught by its contents.
    EXPECT_EQ(Contents(scratch.Path() / "outside"), "keep");
}

TEST_F(SendFileOverSessionTest, UnsubscribedTheModuleShutsDown)
{
    SessionWithStartedModule();
    // The test's own pointer keeps the module alive after the unsubscription, so its final state
    // can still be read.
    const auto module =
        std::dynamic_pointer_cast<CSendFileModule_Server>(RSModuleManager_Server::FindForSession(kSession)->GetModule(16));
    ASSERT_TRUE(module);
    Partner(Negotiation(rdhelper::RSCmdUnsubscribeModules, {16}));
    EXPECT_TRUE(module->IsShutDown());
    EXPECT_EQ(module->GetShutdownReason(), rdremotesupport::SendFileShutdownReason::StoppedByModuleManager);
    EXPECT_TRUE(views->boxes.empty());
}

TEST_F(SendFileOverSessionTest, TheModuleManagerGoesWithTheSession)
{
    SessionWithStartedModule();
    // A weak pointer, because a shared one would itself keep the manager alive and the expiry
    // below could not be seen.
    const std::weak_ptr<RSModuleManager_Server> manager = RSModuleManager_Server::FindForSession(kSession);

    socket->Close(false);
    EXPECT_FALSE(RSModuleManager_Server::FindForSession(kSession));
    EXPECT_TRUE(manager.expired()) << "nothing holds the manager of an ended session";
    // The entry is removed by the fixture's handler for the end event, not by the module manager.
    EXPECT_FALSE(table.FindSendFileSession(kSession));
    // A session made later under the same ID starts with a manager of its own.
    EXPECT_NE(RSModuleManager_Server::getInstance(kSession), nullptr);
    // The manager just made belongs to no session whose end would remove it, so it is taken out by
    // hand and does not reach later tests.
    RSModuleManager_Server::removeInstance(kSession);
}

} // namespace
} // namespace sendfilesessionstest
