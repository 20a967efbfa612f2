// The incoming-connection log: the bytes of its entries in the log folder (which the environment
// moves), the names and times of its fields, the partner's texts kept to their fields, and a file
// that is not plainly the process's own left alone.
#include "network/IncomingConnectionLog.h"

#include "core/BCommand.h"
#include "core/UserHelpers.h"
#include "ipc/UserIdentity.h"
#include "network/AcceptRequestConnect.h"
#include "network/CTerminalServer.h"
#include "network/ConnectionGuard.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDCommandReceiver.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "network/SessionStatistics.h"
#include "session/ClientInfoParameters.h"
#include "session/ClientSettingsKeys.h"
#include "login/LoginProtocol.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordedDesktopStart.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

namespace incomingconnectionlogtest {
namespace {

namespace fs = std::filesystem;
namespace pt = boost::posix_time;
using rdnetwork::WriteIncomingConnectionEntry;

// 4 November 2026, 09:05:07 UTC.
constexpr int64_t kStart = 1793783107;
const pt::ptime kStartTime = pt::from_time_t(kStart);

class IncomingConnectionLogTest : public ::testing::Test {
protected:
    IncomingConnectionLogTest()
    {
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdnetwork::CTerminalServer::SetInstance(terminal);
        terminal->AddOSSession(static_cast<uint32_t>(::getuid()));
        rdtest::RecordDesktopStarts(*terminal);
    }
    ~IncomingConnectionLogTest() override
    {
        rdnetwork::CTerminalServer::SetInstance(nullptr);
        rdnetwork::MachineSettingsInstance.Reset();
    }

    // The local processes of this user's OS session are told of the incoming session.
    static void Announce(rdnetwork::RDSessionInformation& record)
    {
        record.OwnID = record.TargetID = 42;
        rdnetwork::AccountAccessData access;
        rdhelper::ByteArrayTuple connectData;
        std::optional<uint32_t> preset;
        record.SessionControlMember->StartIncomingSession(access, connectData, preset);
        ASSERT_TRUE(record.SessionControlMember->IsAnnounced());
    }

    // The parts of a session's end that matter here: the statistics write the entry, and the
    // registration in the process's connection guard that the announcement made goes again.
    static void End(rdnetwork::RDSessionInformation& record)
    {
        record.SessionStatisticsMember->Shutdown();
        record.LocalConnectionGuardMember->Shutdown();
    }

    // Where the log folder is under the redirected environment.
    fs::path LogFolder() const
    {
        return rdhelper::IsCurrentUserRootUser() ? log.Root() / "machine/var/log/rondelmark"
                                                 : log.Root() / "state/rondelmark";
    }
    fs::path LogFile() const { return LogFolder() / "Connections_incoming.txt"; }

    void Write(const fs::path& folder, const std::wstring& name = L"Partner")
    {
        WriteIncomingConnectionEntry(folder.wstring(), L"123", name, kStartTime, kStartTime + pt::seconds(61), L"user",
                                     1, L"one", L"two");
    }

    rdtest::LogCapture log;
    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<rdnetwork::CTerminalServer> terminal =
        std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(::getuid()); });
};

TEST_F(IncomingConnectionLogTest, AnEndedIncomingSessionIsAppendedToTheFileInTheLogFolder)
{
    rdnetwork::RDSessionInformationManager registry;
    const auto session = [&](bool outgoing, bool info, bool announced) {
        auto record = registry.CreateSession(0);
        if (announced)
            Announce(*record);
        record->IsOutgoing = outgoing;
        record->PartnerInfoReceived = info;
        record->DialledPartnerID = 3123456789u;
        record->PartnerTexts = {L"text one", L"text two", L"Partner N\u00e4me"};
        record->CreationTime = kStart;
        record->OSSessionID = static_cast<int32_t>(::getuid());
        record->ConnectionMode = 1;
        return record;
    };
    // Neither an outgoing session, nor one whose partner never sent its Info command, nor one that
    // no OS session's user was told of (a caller's Info before any session) is written.
    End(*session(true, true, true));
    End(*session(false, false, true));
    End(*session(false, true, false));
    EXPECT_FALSE(fs::exists(LogFile()));

    const std::string user = rdhelper::WStringToUtf8(rdhelper::GetUserNameForUid(::getuid()));
    for (int i = 0; i < 2; ++i)
        End(*session(false, true, true));
    const std::string bytes = log.ReadFile(LogFile());
    // No empty line before the first entry, a line feed between entries, TABs between the fields,
    // nothing after the last one; "ä" takes two bytes.
    const std::string entry = "3123456789\tPartner N\xc3\xa4me\t04-11-2026 09:05:07\t(\\d\\d-\\d\\d-\\d{4} "
                              "\\d\\d:\\d\\d:\\d\\d)\t" +
                              user + "\tRemoteControl\ttext one\ttext two";
    std::smatch found;
    ASSERT_TRUE(std::regex_match(bytes, found, std::regex(entry + "\n" + entry))) << bytes;
    const pt::ptime end = pt::second_clock::universal_time();
    const std::string endText = rdhelper::WStringToUtf8(rdnetwork::IncomingConnectionTimeText(end));
    EXPECT_LE(found[1].str().substr(6, 4) + found[1].str().substr(3, 2), endText.substr(6, 4) + endText.substr(3, 2));
    EXPECT_EQ(fs::status(LogFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(IncomingConnectionLogTest, FieldsModesAndTimes)
{
    struct Case {
        uint32_t mode;
        const char* name;
    };
    for (const Case& c : {Case{1, "RemoteControl"}, Case{10, "RemoteControl"}, Case{5, "Filetransfer"},
                          Case{6, "VPN"}, Case{7, ""}, Case{9, "Meeting"}, Case{4, "Unknown"}, Case{0, "Unknown"}})
        EXPECT_EQ(rdhelper::WStringToUtf8(rdnetwork::IncomingConnectionModeName(c.mode)), c.name) << c.mode;

    EXPECT_EQ(rdnetwork::IncomingConnectionTimeText(kStartTime), L"04-11-2026 09:05:07");
    EXPECT_EQ(rdnetwork::IncomingConnectionTimeText(pt::ptime(boost::gregorian::date(2027, 1, 31), pt::hours(23) +
                                                                                                     pt::minutes(59))),
              L"31-01-2027 23:59:00");

    // Mode 7 leaves its field empty. A partner's TAB, CR or LF would make fields or entries of
    // its own: each becomes a blank.
    EXPECT_EQ(rdnetwork::IncomingConnectionEntry(L"1", L"a\tb\nc\rd", kStartTime, kStartTime, L"u", 7, L"x\n9\ty",
                                                 L"z"),
              L"1\ta b c d\t04-11-2026 09:05:07\t04-11-2026 09:05:07\tu\t\tx 9 y\tz");
}

TEST_F(IncomingConnectionLogTest, WithTheSettingOffNothingIsMadeNotEvenTheFolder)
{
    settings->SetProperty(rdclientbase::ClientSettingsKeys::kLogIncomingConnections, false, true,
                          rdhelper::ChangedByLogic);
    // The logger writes in the log folder itself: another one shows what is made.
    const fs::path folder = log.Root() / "other/logs";
    Write(folder);
    EXPECT_FALSE(fs::exists(log.Root() / "other"));

    settings->SetProperty(rdclientbase::ClientSettingsKeys::kLogIncomingConnections, true, true,
                          rdhelper::ChangedByLogic);
    Write(folder);
    EXPECT_EQ(log.ReadFile(folder / "Connections_incoming.txt"),
              "123\tPartner\t04-11-2026 09:05:07\t04-11-2026 09:06:08\tuser\tRemoteControl\tone\ttwo");
}

// A file that an earlier version began with an empty line goes on with one entry a line.
TEST_F(IncomingConnectionLogTest, AnEntryGoesOnItsOwnLineAfterThoseAlreadyThere)
{
    const fs::path folder = log.Root() / "older";
    fs::create_directories(folder);
    std::ofstream(folder / "Connections_incoming.txt") << "\nolder entry";
    Write(folder);
    EXPECT_EQ(log.ReadFile(folder / "Connections_incoming.txt"),
              "\nolder entry\n123\tPartner\t04-11-2026 09:05:07\t04-11-2026 09:06:08\tuser\tRemoteControl\tone\ttwo");
}

// The commands a calling program's session sends as they come in: its Info command as the
// interface fills it when its user settings name neither the client ID nor a user name, and the
// login's connection mode. The entry names the partner by the ID its connection gave, by its
// user's name, and with the mode it logged in with.
TEST_F(IncomingConnectionLogTest, AnAnnouncedSessionsEntryNamesThePartnerAndTheMode)
{
    rdnetwork::RDSessionInformationManager registry;
    const auto record = registry.CreateSession(0);
    record->PartnerID = 987654321;
    record->CreationTime = kStart;
    Announce(*record);
    ASSERT_EQ(record->OSSessionID, static_cast<int32_t>(::getuid()));

    rdhelper::BCommand info(rdnetwork::RDCommandReceiver::kTypeInfo, rdhelper::BCommand::ClassSession);
    rdshared::FillClientInfoCapabilities(info);
    rdshared::ClientInfoCaller caller;
    caller.firstName = L"Ada Partner";
    caller.secondName = L"ada";
    rdshared::FillClientInfoValues(info, caller);
    record->RDCommandReceiverMember->ProcessBCommand(info);
    rdhelper::BCommand mode(rdshared::login::CmdConnectionMode, rdhelper::BCommand::ClassSession);
    mode.SetParamU32(0, 1);
    record->RDCommandReceiverMember->ProcessBCommand(mode);
    EXPECT_EQ(record->ConnectionMode, 0u) << "the partner's word sets no rights";

    End(*record);
    const std::string user = rdhelper::WStringToUtf8(rdhelper::GetUserNameForUid(::getuid()));
    const std::string bytes = log.ReadFile(LogFile());
    EXPECT_TRUE(std::regex_match(bytes, std::regex("987654321\tAda Partner\t04-11-2026 09:05:07\t[^\t]+\t" + user +
                                                   "\tRemoteControl\tada\tAda Partner")))
        << bytes;
}

// A name planted in the folder (a link, or a second name of another file) never makes the
// writer write somewhere else.
TEST_F(IncomingConnectionLogTest, AFileThatIsNotPlainlyTheProcesssOwnIsLeftAlone)
{
    const fs::path folder = log.Root() / "planted";
    fs::create_directories(folder);
    const fs::path target = log.Root() / "target";
    std::ofstream(target) << "keep";
    const fs::path file = folder / "Connections_incoming.txt";

    fs::create_symlink(target, file);
    Write(folder);
    EXPECT_EQ(log.ReadFile(target), "keep");
    fs::remove(file);

    fs::create_hard_link(target, file);
    Write(folder);
    EXPECT_EQ(log.ReadFile(target), "keep");
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "HelperFuncs::WriteToFile() : Could not open file"), 2);

    // A folder that cannot be made: logged, nothing written, nothing thrown.
    std::ofstream(log.Root() / "plain") << "x";
    Write(log.Root() / "plain/sub");
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "HelperFuncs::WriteToFile() "), 3);
}

// Readers that split lines by Unicode's rules also break at VT, FF, the separators 0x1C to 0x1E,
// NEL and the line and paragraph separators; an escape would reach a terminal that shows the
// file. None of them may come through from a partner's texts.
TEST_F(IncomingConnectionLogTest, NoControlCharacterOrUnicodeLineBreakOfAPartnerComesThrough)
{
    const std::wstring name = L"a\vb\fc\x1c" L"d\x1d" L"e\x1e" L"f\x85" L"g\u2028h\u2029i\x1b[2Jj\x7f" L"k\x9b" L"l";
    const std::wstring entry =
        rdnetwork::IncomingConnectionEntry(L"1", name, kStartTime, kStartTime, L"u", 1, name, L"z");
    EXPECT_EQ(entry, L"1\ta b c d e f g h i [2Jj k l\t04-11-2026 09:05:07\t04-11-2026 09:05:07\tu\tRemoteControl\t"
                     L"a b c d e f g h i [2Jj k l\tz");
}

// A partner chooses the length of its texts: one entry must not take as much of the disk as a
// partner likes, session after session.
TEST_F(IncomingConnectionLogTest, APartnersHugeTextsAreCutInTheEntry)
{
    const std::wstring huge(4 * 1024 * 1024, L'x');
    const std::wstring entry = rdnetwork::IncomingConnectionEntry(L"1", huge, kStartTime, kStartTime, L"u", 1, huge, huge);
    EXPECT_LE(entry.size(), 3 * rdnetwork::kMaxIncomingConnectionFieldLength + 100);
    EXPECT_NE(entry.find(L"\t" + std::wstring(rdnetwork::kMaxIncomingConnectionFieldLength, L'x') + L"\t"),
              std::wstring::npos);
}

// A FIFO planted under the file's name must not stop the writer (and every later one, which waits
// for the same lock) until something reads it.
TEST_F(IncomingConnectionLogTest, AFifoUnderTheNameDoesNotBlockTheWriter)
{
    const fs::path folder = log.Root() / "fifo";
    fs::create_directories(folder);
    const fs::path file = folder / "Connections_incoming.txt";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    auto written = std::async(std::launch::async, [&] { Write(folder); });
    const bool returned = written.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!returned) {
        // Let the stuck writer go: a reader makes its open return.
        const int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
        written.wait();
        ::close(reader);
    }
    EXPECT_TRUE(returned) << "the writer waited for a reader of the FIFO";
    EXPECT_GE(rdtest::CountContaining(log.Lines(), "HelperFuncs::WriteToFile() : Could not open file"), 1);
}

} // namespace

} // namespace incomingconnectionlogtest
