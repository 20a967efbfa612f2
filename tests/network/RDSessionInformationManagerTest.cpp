/*
 * Checks the registry of remote sessions: how it gives out IDs and remembers those of records
 * already gone, how it finds, lists and ends sessions, and how it runs the LAN accept server. The
 * registry does not keep records alive. A test holds the shared pointers of those meant to be live
 * and drops the others, often in the statement that creates them. Recording doubles stand in for
 * the session control, the transport session and the OS session control where a test has to see
 * which calls arrive. The LAN tests open real sockets on a port picked at run time, and check the
 * result in the kernel's socket table and by connecting.
 */
#include "network/RDSessionInformationManager.h"

#include "network/BandwidthTest.h"
#include "network/CarrierControl.h"
#include "network/IPCHandler.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/OSSessionControl.h"
#include "network/RDSessionInformation.h"
#include "network/SessionControl.h"
#include "session/ClientSettingsKeys.h"
#include "support/Eventually.h"
#include "support/FakeRemoteSession.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RawLoopback.h"
#include "transport/CAcceptServer.h"
#include "transport/TcpCarrier.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

using rdnetwork::MachineSettings;
using rdnetwork::RDSessionInformation;
using rdnetwork::RDSessionInformationManager;

namespace {

using Records = std::vector<std::shared_ptr<RDSessionInformation>>;

// Keeps the order of the records, so comparing the result with a list checks the sorting as well.
std::vector<uint32_t> IDs(const Records& records)
{
    std::vector<uint32_t> ids;
    for (const auto& record : records)
        ids.push_back(record->RDSessionID);
    return ids;
}

TEST(RDSessionInformationManager, ARequestedIDIsKeptOnlyWhileNoRecordEverHadIt)
{
    RDSessionInformationManager registry;
    auto first = registry.CreateSession(5);
    ASSERT_EQ(first->RDSessionID, 5u);
    // The record's reference to itself is weak; a strong one would keep it alive for ever and no
    // record could expire.
    EXPECT_EQ(first->WeakThis.lock(), first);
    EXPECT_EQ(first->OSSessionID, -1);
    // A record comes complete with these four parts, so callers may use them without creating them
    // first.
    EXPECT_TRUE(first->BandwidthTestMember && first->CarrierControlMember && first->SessionControlMember &&
                first->IPCHandlerMember);

    // A request for a taken ID is not refused: the record is made under another ID, so callers
    // have to read the ID back.
    const auto live = registry.CreateSession(5);
    EXPECT_NE(live->RDSessionID, 5u);
    EXPECT_NE(live->RDSessionID, 0u);
    // This was the only owner, so the record is destroyed here, while the registry still remembers
    // its number.
    first.reset();
    const auto afterExpiry = registry.CreateSession(5);
    EXPECT_NE(afterExpiry->RDSessionID, 5u) << "an expired entry keeps its ID taken";

    // The two IDs given in place of 5 and the fifty drawn for a requested 0 make 52. A repeated ID
    // would leave the set smaller.
    std::set<uint32_t> drawn{live->RDSessionID, afterExpiry->RDSessionID};
    Records kept;
    for (int i = 0; i < 50; ++i) {
        kept.push_back(registry.CreateSession(0));
        EXPECT_NE(kept.back()->RDSessionID, 0u);
        drawn.insert(kept.back()->RDSessionID);
    }
    EXPECT_EQ(drawn.size(), 52u);

    // Many records are still held at this point, yet the registry lists none afterwards: Shutdown
    // forgets live records as well as gone ones.
    registry.Shutdown();
    EXPECT_TRUE(registry.GetSessions(-1).empty());
    EXPECT_EQ(registry.CreateSession(5)->RDSessionID, 5u) << "after Shutdown every ID is free again";
}

// Partners can open sessions without end: the IDs of records gone are kept taken only for the
// latest of them, while a live record stays known however many come and go after it.
TEST(RDSessionInformationManager, OnlyTheLatestGoneRecordsKeepTheirIDs)
{
    RDSessionInformationManager registry;
    const auto live = registry.CreateSession(7);
    // The returned pointer is dropped at once, so record 8 is gone when this statement ends.
    registry.CreateSession(8);
    uint32_t lastGone = 0;
    // Twice the limit pushes record 8 well out of the latest gone ones. Record 7 is just as old
    // but still held, and has to stay known.
    for (std::size_t i = 0; i < 2 * RDSessionInformationManager::kMaxGoneRecords; ++i)
        lastGone = registry.CreateSession(0)->RDSessionID;

    EXPECT_EQ(registry.FindSessionByRDSessionID(7), std::make_pair(live, true));
    EXPECT_FALSE(registry.FindSessionByRDSessionID(8).second) << "long gone: forgotten";
    // A forgotten ID can be given out again, unlike that of a record only just gone.
    EXPECT_EQ(registry.CreateSession(8)->RDSessionID, 8u);
    EXPECT_TRUE(registry.FindSessionByRDSessionID(lastGone).second) << "just gone: still known";
    EXPECT_EQ(registry.GetSessions(-1), Records{live});
}

// The pair answers two questions: the pointer says whether the record is still alive, the flag
// whether the ID is known at all. Three outcomes are possible: live and known, null and known,
// null and unknown.
TEST(RDSessionInformationManager, FindTellsAGoneRecordFromAnUnknownID)
{
    rdtest::LogCapture log;
    RDSessionInformationManager registry;
    const auto live = registry.CreateSession(10);
    registry.CreateSession(11);

    EXPECT_EQ(registry.FindSessionByRDSessionID(10), std::make_pair(live, true));
    EXPECT_EQ(registry.FindSessionByRDSessionID(11), std::make_pair(std::shared_ptr<RDSessionInformation>(), true));
    // A gone record is no error, so only the unknown ID further down writes a line.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "not found"), 0);

    EXPECT_EQ(registry.FindSessionByRDSessionID(12), std::make_pair(std::shared_ptr<RDSessionInformation>(), false));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(),
                                      "!! RDSessionInformationManager::FindSessionByRDSessionID(): sessionID=12 not found"),
              1);

    registry.Shutdown();
    EXPECT_FALSE(registry.FindSessionByRDSessionID(10).second);
}

TEST(RDSessionInformationManager, ListsTheLiveRecordsOfAnOSSessionInAscendingOrder)
{
    RDSessionInformationManager registry;
    Records kept;
    // Neither the IDs nor the OS sessions are in order here, so the ascending lists below can't
    // come from the order of creation.
    const std::pair<uint32_t, int32_t> placed[] = {{30, 2}, {10, 1}, {40, 1}, {20, 2}};
    for (const auto& [id, os] : placed) {
        kept.push_back(registry.CreateSession(id));
        kept.back()->OSSessionID = os;
    }
    registry.CreateSession(15);
    // Belongs to OS session 2 but is gone at once, so it must be missing from that session's list.
    registry.CreateSession(25)->OSSessionID = 2;

    // -1 stands for the records of all OS sessions. It is also the value a new record starts with.
    EXPECT_EQ(IDs(registry.GetSessions(-1)), (std::vector<uint32_t>{10, 20, 30, 40}));
    EXPECT_EQ(IDs(registry.GetSessions(2)), (std::vector<uint32_t>{20, 30}));
    EXPECT_TRUE(registry.GetSessions(7).empty());
}

// Notes which session was asked to end and why, in the order of the calls, instead of ending it.
// The list belongs to the test and must outlive the control.
class RecordingControl : public rdnetwork::SessionControl {
public:
    RecordingControl(RDSessionInformation& session, std::vector<std::pair<uint32_t, uint32_t>>& ended)
        : SessionControl(session), m_Ended(ended)
    {
    }
    void EndSession(uint32_t reason) override { m_Ended.emplace_back(m_Session.RDSessionID, reason); }

private:
    std::vector<std::pair<uint32_t, uint32_t>>& m_Ended;
};

TEST(RDSessionInformationManager, EndAllSessionsAsksEachLiveSessionToEnd)
{
    RDSessionInformationManager registry;
    std::vector<std::pair<uint32_t, uint32_t>> ended;
    Records kept;
    for (const uint32_t id : {8u, 3u, 6u}) {
        kept.push_back(registry.CreateSession(id));
        // The control refers to the record that owns it, so that reference stays valid for as long
        // as the control exists.
        kept.back()->SessionControlMember = std::make_unique<RecordingControl>(*kept.back(), ended);
    }
    // Removes record 6, the third one created, so that it is gone before the sessions are asked to
    // end.
    kept.erase(kept.begin() + 2);

    registry.EndAllSessions(10);
    // The calls come in ascending order of the IDs, 3 before 8, although 8 was created first.
    EXPECT_EQ(ended, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 10}, {8, 10}}));
}

// Keeps the reasons it is disconnected with, so a test can see that the call arrived exactly once
// and with which value.
class DisconnectRecordingSession : public rdtest::FakeRemoteSession {
public:
    DisconnectRecordingSession() : FakeRemoteSession(Dir_Outgoing, SessionType_Unknown) {}
    void Disconnect(uint32_t reason) override { reasons.push_back(reason); }
    std::vector<uint32_t> reasons;
};

TEST(RDSessionInformationManager, ASessionEndsItsRunningTransportSessionWithTheReason)
{
    RDSessionInformationManager registry;
    const auto transport = std::make_shared<DisconnectRecordingSession>();
    const auto carried = registry.CreateSession(1);
    carried->RemoteSession = transport;
    // Has no transport session to disconnect. Ending it must still work and mark it as ended
    // locally.
    const auto bare = registry.CreateSession(2);

    registry.EndAllSessions(9);
    EXPECT_EQ(transport->reasons, std::vector<uint32_t>{9});
    EXPECT_TRUE(carried->SessionControlMember->IsEndedLocally());
    EXPECT_TRUE(bare->SessionControlMember->IsEndedLocally());
}

TEST(RDSessionInformationManager, FindByTransportSessionGivesTheRecordThatCarriesIt)
{
    RDSessionInformationManager registry;
    const auto transport = std::make_shared<DisconnectRecordingSession>();
    const auto other = std::make_shared<DisconnectRecordingSession>();
    const auto bare = registry.CreateSession(1);
    const auto carried = registry.CreateSession(2);
    carried->RemoteSession = transport;

    EXPECT_EQ(registry.FindSessionByRemoteSession(transport.get()), carried);
    EXPECT_EQ(registry.FindSessionByRemoteSession(other.get()), nullptr);
    // The bare record has no transport session, so simply comparing pointers would take it for a
    // match; a null argument has to find nothing.
    EXPECT_EQ(registry.FindSessionByRemoteSession(nullptr), nullptr);
}

TEST(RDSessionInformationManager, FindByMeetingNumberGivesTheLowestLiveIDOfThatMeeting)
{
    rdtest::LogCapture log;
    RDSessionInformationManager registry;
    Records kept;
    // Records carry the meeting as text with a leading m, while the search takes the bare number:
    // 123 has to find "m123".
    const std::pair<uint32_t, const wchar_t*> placed[] = {{40, L"m123"}, {20, L"m123"}, {30, L"m77"}};
    for (const auto& [id, meeting] : placed) {
        kept.push_back(registry.CreateSession(id));
        kept.back()->MeetingBlock.Identifier = rdhelper::MeetingIdentifier(meeting);
    }
    // Would win with the lowest ID, but it is gone at once. The result is therefore record 20,
    // which is kept[1].
    registry.CreateSession(10)->MeetingBlock.Identifier = rdhelper::MeetingIdentifier(L"m123");

    EXPECT_EQ(registry.FindSessionByRDMeetingID(123), std::make_pair(kept[1], true));
    EXPECT_EQ(registry.FindSessionByRDMeetingID(77), std::make_pair(kept[2], true));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "not found"), 0);
    EXPECT_EQ(registry.FindSessionByRDMeetingID(5), std::make_pair(std::shared_ptr<RDSessionInformation>(), false));
    EXPECT_EQ(rdtest::CountContaining(
                  log.Lines(), "!! RDSessionInformationManager::FindSessionByRDMeetingID(): meetingId=5 not found"),
              1);
}

TEST(RDSessionInformationManager, FindsWriteNoLineWhenTheLevelIsAboveErrors)
{
    // Captures at a level above errors. The results of the searches stay the same, only their log
    // lines are left out.
    rdtest::LogCapture log(rdhelper::LogLevel::Critical);
    RDSessionInformationManager registry;
    EXPECT_FALSE(registry.FindSessionByRDSessionID(12).second);
    EXPECT_FALSE(registry.FindSessionByRDMeetingID(12).second);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "not found"), 0);
}

// A transport session with one live Router carrier.
std::shared_ptr<rdtest::FakeRemoteSession> OpenTransport()
{
    auto transport = std::make_shared<rdtest::FakeRemoteSession>(rdasiolib::RemoteSession::Dir_Incoming,
                                                                 rdasiolib::RemoteSession::SessionType_Unknown);
    // The carrier is what makes this session count as open in CountActiveSessions.
    transport->AddCarrier(std::make_shared<rdasiolib::TcpCarrier>(transport, transport->GetStrand()));
    return transport;
}

// Counts the notices that the last session has ended. The counter belongs to the registry below,
// where the test can read it.
class CountingOSSessionControl : public rdnetwork::OSSessionControl {
public:
    explicit CountingOSSessionControl(int& ends) : m_Ends(ends) {}
    void LastRDSessionTerminated() override { ++m_Ends; }

private:
    int& m_Ends;
};

class RegistryWithCountingControl : public RDSessionInformationManager {
public:
    // Overrides the step that would install the platform's control, so the counting one receives
    // the calls instead.
    void CreateOSSessionControl() override
    {
        SetOSSessionControl(std::make_unique<CountingOSSessionControl>(lastEnds));
    }
    int lastEnds = 0;
};

TEST(RDSessionInformationManager, OnlyTheEndOfTheLastOpenSessionReachesTheOSSessionControl)
{
    RegistryWithCountingControl registry;
    registry.CreateOSSessionControl();
    const auto incoming = registry.CreateSession(1);
    incoming->Direction = 4;
    incoming->OSSessionID = 7;
    const auto open = OpenTransport();
    incoming->RemoteSession = open;
    const auto closed = std::make_shared<rdtest::FakeRemoteSession>(rdasiolib::RemoteSession::Dir_Incoming,
                                                                    rdasiolib::RemoteSession::SessionType_Unknown);
    registry.CreateSession(2)->RemoteSession = closed;
    const auto bare = registry.CreateSession(3);
    bare->OSSessionID = 7;
    bare->Direction = 4;

    // Only record 1 counts: record 3 is held too, but carries no transport session.
    EXPECT_EQ(registry.CountActiveSessions(), 1u);
    // An end is reported while record 1 is still open, so it must not be passed on.
    registry.SessionEnded(7);
    EXPECT_EQ(registry.lastEnds, 0);

    // The record itself stays alive; losing its transport session is enough for it to stop
    // counting. The next reported end is then the last one.
    incoming->RemoteSession.reset();
    EXPECT_EQ(registry.CountActiveSessions(), 0u);
    registry.SessionEnded(7);
    EXPECT_EQ(registry.lastEnds, 1);
}

TEST(RDSessionInformationManager, TheProcessWideRegistryComesWithThisPlatformsOSSessionControl)
{
    RDSessionInformationManager::CreateInstance();
    const auto registry = RDSessionInformationManager::GetInstance();
    ASSERT_NE(registry, nullptr);
    // The cast gives null for a control of another type, so this also shows that CreateInstance
    // has set up the control without a separate call.
    EXPECT_NE(dynamic_cast<rdnetwork::OSSessionControlLinux*>(registry->GetOSSessionControl()), nullptr);
}

// The listening TCP sockets on all IPv4 addresses at that port, as the kernel lists them.
int ListenersOnAllAddresses(uint16_t port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The first line of the table holds the column titles.
    std::getline(table, line);
    std::ostringstream wanted;
    wanted << "00000000:" << std::uppercase << std::hex;
    // The width holds for the next output only, so it is set right before the port. Without the
    // padding port 80 would become 50 instead of 0050 and match nothing.
    wanted.width(4);
    wanted.fill('0');
    wanted << port;
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // 0A is the kernel's number for the listening state, so accepted or closing connections on
        // the same port are not counted.
        count += local == wanted.str() && state == "0A";
    }
    return count;
}

// A port on all addresses that nobody uses at the moment.
uint16_t FreePort()
{
    rdtest::RawSocket probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Left at zero, the address means all interfaces and the port asks the kernel to choose one,
    // which getsockname then reports. The probe closes on return, so the server under test can
    // bind the port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    if (bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    return ntohs(address.sin_port);
}

bool Connects(uint16_t port)
{
    try {
        // The socket is a temporary and closes again at once; only whether the connection came
        // about matters.
        rdtest::RawSocket::Connect(port);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// Machine settings that move the LAN port to a free one, installed as the process's.
struct LanPortFixture {
    LanPortFixture()
    {
        // Written before the settings are installed for the process, so nobody reads them there
        // with another port.
        settings->SetProperty(MachineSettings::kLanAcceptServerPort, int32_t(port), true, rdhelper::ChangedByUser);
        rdnetwork::MachineSettingsInstance.Set(settings);
    }
    ~LanPortFixture()
    {
        // Both the settings and the accept servers are process-wide. They are taken back here, the
        // servers stopped before they are removed, so that the next test starts without them.
        rdnetwork::MachineSettingsInstance.Set(nullptr);
        rdasiolib::CAcceptServer::StopAllAcceptServers();
        rdasiolib::CAcceptServer::RemoveAllAcceptServers();
    }

    // Both members are initialised before the constructor's body, which uses them.
    std::shared_ptr<MachineSettings> settings = std::make_shared<MachineSettings>();
    uint16_t port = FreePort();
};

TEST(RDSessionInformationManager, TheLanAcceptServerListensOnceOnAllAddressesUntilStopped)
{
    LanPortFixture lan;
    RDSessionInformationManager registry;
    registry.CreateLanAcceptServer();
    const auto server = registry.GetLanAcceptServer();
    ASSERT_NE(server, nullptr);
    // A second call must keep the running server, hence the same pointer here and a single
    // listener in the kernel's table below.
    registry.CreateLanAcceptServer();
    EXPECT_EQ(registry.GetLanAcceptServer(), server);
    EXPECT_EQ(server->GetListenIP(), "0.0.0.0");
    EXPECT_EQ(server->GetProtocol(), rdasiolib::ConnectionTables::Tcp) << "served as the LAN port";
    EXPECT_EQ(ListenersOnAllAddresses(lan.port), 1);
    EXPECT_TRUE(Connects(lan.port));

    registry.StopLanAcceptServer();
    EXPECT_EQ(registry.GetLanAcceptServer(), nullptr);
    // The socket may leave the kernel's table a little after the stop, so the table is polled; the
    // connection attempt below comes only once it is gone.
    EXPECT_TRUE(rdtest::Eventually([&] { return ListenersOnAllAddresses(lan.port) == 0; }));
    EXPECT_FALSE(Connects(lan.port));
}

TEST(RDSessionInformationManager, ALanPortInUseIsLoggedAndTriedAgainNextTime)
{
    rdtest::LogCapture log;
    LanPortFixture lan;
    RDSessionInformationManager registry;
    {
        // Holds the port for the length of this block. Leaving the block closes the socket, which
        // clears the way for the second attempt.
        rdtest::RawSocket holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(lan.port);
        ASSERT_EQ(bind(holder.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(holder.Get(), 1), 0);
        registry.CreateLanAcceptServer();
        // A server that failed to start is not kept. Otherwise the next call would take it for a
        // running one and not try again.
        EXPECT_EQ(registry.GetLanAcceptServer(), nullptr);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RDSessionInformationManager::CreateLanAcceptServer: LAN accept "
                                                       "server could not be started"),
                  1);
    }
    registry.CreateLanAcceptServer();
    EXPECT_NE(registry.GetLanAcceptServer(), nullptr);
    EXPECT_EQ(ListenersOnAllAddresses(lan.port), 1);
}

TEST(RDSessionInformationManager, TheLanSettingsOpenAndCloseTheProcessWideLanAcceptServer)
{
    LanPortFixture lan;
    MachineSettings::NetworkLinks links;
    // The settings reach the registry through this function pointer, so changing the property
    // below is enough to start and stop the server.
    links.lanAcceptServer = &RDSessionInformationManager::RunLanAcceptServer;
    lan.settings->SetNetworkLinks(links);
    lan.settings->ConnectNetworkCallbacks();
    const auto set = [&](bool directLan) {
        lan.settings->SetProperty(rdclientbase::ClientSettingsKeys::kGeneral_DirectLAN, directLan, true,
                                  rdhelper::ChangedByUser);
    };

    set(true);
    // The test does not create the registry itself; the change of the setting has to leave one
    // behind that runs the server.
    const auto registry = RDSessionInformationManager::GetInstance();
    ASSERT_NE(registry, nullptr);
    EXPECT_NE(registry->GetLanAcceptServer(), nullptr);
    EXPECT_TRUE(Connects(lan.port));
    set(false);
    // The registry outlives the switch-off and only lets go of its server, so the same pointer can
    // be asked again.
    EXPECT_EQ(registry->GetLanAcceptServer(), nullptr);
    EXPECT_TRUE(rdtest::Eventually([&] { return ListenersOnAllAddresses(lan.port) == 0; }));
}

} // namespace
