// The incoming side's terminal lines for one session, from what its network side sees: the
// announcement, the login's answers to the partner as they pass, and the end.
#include "network/IncomingSessionReport.h"

#include "core/BCommand.h"
#include "network/AcceptRequestConnect.h"
#include "network/CTerminalServer.h"
#include "network/IPCHandler.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"
#include "support/RecordedDesktopStart.h"
#include "support/RecordingInterProcessNetwork.h"
#include "support/RecordingSessionStatistics.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace incomingsessionreporttest {
namespace {

using rdhelper::BCommand;

constexpr int kConsole = 1000;
constexpr uint32_t kOwn = 555000111;
constexpr uint32_t kPartner = 123456789;

BCommand Authenticate()
{
    BCommand command(5, BCommand::ClassSession);
    command.SetParamU32(0, 0);
    return command;
}

class IncomingSessionReportTest : public ::testing::Test {
protected:
    IncomingSessionReportTest()
    {
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdnetwork::InterProcessNetworkInstance.Set(ipc);
        rdnetwork::CTerminalServer::SetInstance(terminal);
        terminal->AddOSSession(kConsole);
        rdtest::RecordDesktopStarts(*terminal);
        rdnetwork::RDSessionInformationManager::CreateInstance();
        rdnetwork::SetIncomingSessionListener([this](const std::string& line) {
            std::lock_guard lock(m_lock);
            m_lines.push_back(line);
        });
    }
    ~IncomingSessionReportTest() override
    {
        rdnetwork::SetIncomingSessionListener(nullptr);
        rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
        rdnetwork::CTerminalServer::SetInstance(nullptr);
        rdnetwork::InterProcessNetworkInstance.Reset();
        rdnetwork::MachineSettingsInstance.Reset();
    }

    std::shared_ptr<rdnetwork::RDSessionInformation> Started(uint32_t target)
    {
        auto session = rdnetwork::RDSessionInformationManager::GetInstance()->CreateSession(0);
        session->OwnID = kOwn;
        session->TargetID = target;
        session->PartnerID = kPartner;
        rdtest::RecordSnapshots(*session);
        rdnetwork::AccountAccessData access;
        rdhelper::ByteArrayTuple connect;
        std::optional<uint32_t> preset;
        session->SessionControlMember->StartIncomingSession(access, connect, preset);
        return session;
    }

    std::vector<std::string> Lines()
    {
        std::lock_guard lock(m_lock);
        return m_lines;
    }

    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<rdtest::RecordingInterProcessNetwork> ipc = std::make_shared<rdtest::RecordingInterProcessNetwork>();
    std::shared_ptr<rdnetwork::CTerminalServer> terminal =
        std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(kConsole); });

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

TEST_F(IncomingSessionReportTest, EachRefusedAttemptTheLoginAndTheEndAreOneLineEach)
{
    const auto session = Started(kOwn);
    const std::string partner = "partner " + std::to_string(kPartner);

    BCommand firstChallenge = Authenticate();
    BCommand wrong = Authenticate();
    wrong.SetParamU32(14, 0);
    wrong.SetParamU32(3, 4);
    BCommand keyRefused = Authenticate();
    keyRefused.SetParamU32(14, 3);
    keyRefused.SetParamU32(3, 3);
    BCommand otherCommand(7, BCommand::ClassSession);
    otherCommand.SetParamU32(4, 1);
    BCommand authenticated(5, BCommand::ClassSession);
    authenticated.SetParamU32(2, 1);
    // Once logged in, the session's own commands of the same type say nothing of the login.
    BCommand later(5, BCommand::ClassSession);
    later.SetParamU32(4, 1);
    for (BCommand* command : {&firstChallenge, &wrong, &otherCommand, &keyRefused, &authenticated, &later})
        session->IPCHandlerMember->ForwardPartnerCommand(*command);
    session->SessionControlMember->ReportSessionEnd();

    EXPECT_EQ(Lines(), (std::vector<std::string>{partner + " connects", partner + " refused: wrong password",
                                                 partner + " refused: the partner's key was not accepted",
                                                 partner + " logged in", partner + " left"}));
}

TEST_F(IncomingSessionReportTest, TheLoginsRefusalsAreSaidInWords)
{
    struct Case {
        std::vector<std::pair<uint8_t, uint32_t>> params;
        std::optional<std::string> words;
    };
    const std::vector<Case> cases = {
        {{{4, 1}, {5, 30}}, "blocked after too many wrong passwords (30 s)"},
        {{{4, 1}}, "incoming connections are not accepted"},
        {{{4, 12}}, "the access control does not allow it"},
        {{{4, 99}}, "refusal reason 99"},
        {{{2, 0}}, "wrong password"},
        {{{2, 1}}, ""},
        {{{3, 2}}, "wrong password"},
        {{}, std::nullopt},
    };
    for (const Case& one : cases) {
        BCommand command = Authenticate();
        for (const auto& [id, value] : one.params)
            command.SetParamU32(id, value);
        EXPECT_EQ(rdnetwork::LoginAnswerWords(command), one.words) << command.ToString();
    }
    BCommand control(5, BCommand::ClassSessionControl);
    control.SetParamU32(4, 1);
    EXPECT_EQ(rdnetwork::LoginAnswerWords(control), std::nullopt);
}

TEST_F(IncomingSessionReportTest, APartnerThatNoOSSessionTakesIsRefusedAndTheSessionEndsHere)
{
    terminal->Stop(); // no record of the console user's session
    Started(kOwn);
    const std::string partner = "partner " + std::to_string(kPartner);
    EXPECT_EQ(Lines(), (std::vector<std::string>{partner + " connects",
                                                 partner + " refused: no user session here serves this ID",
                                                 "session with " + partner + " ended here"}));
}

} // namespace
} // namespace incomingsessionreporttest
