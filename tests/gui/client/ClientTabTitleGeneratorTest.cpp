// Tab titles by tab type: the new-connection and given-text tabs, the partner's name of a
// remote-control tab (listed partner, the presenter of a support session, the ID before the partner
// is listed), the meeting's subject and the video call's partners; "-" whenever nothing applies.
#include "gui/client/ClientTabTitleGenerator.h"

#include "core/CParticipant.h"
#include "gui/host/CServerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CServerClientBase.h"
#include "support/LogCapture.h"
#include "support/MeetingCommands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace clienttabtitlegeneratortest {
namespace {

using rdgui::ClientTabTitleGenerator;
using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;

constexpr uint32_t kSession = 4711;
constexpr ParticipantIdentifier kOwn(kSession, 111);
constexpr ParticipantIdentifier kBob(kSession, 222);
constexpr ParticipantIdentifier kCarol(kSession, 333);
constexpr ParticipantIdentifier kDave(kSession, 444);
// The partner as its client ID names it before the session's list has it.
constexpr uint32_t kPartnerId = 123456789;
constexpr ParticipantIdentifier kById = ParticipantIdentifier::FromClientAndSession(int32_t(kPartnerId), 0);

class Session : public rdshared::CServerClientBase {
public:
    using CServerClientBase::CServerClientBase;
    int GetSessionSide() override { return 2; }
};

class ClientTabTitleGeneratorTest : public testing::Test {
protected:
    ClientTabTitleGeneratorTest()
    {
        params->SessionID = kSession;
        params->SetConnectionMode(CConnectParam::ModeRemoteControl);
        params->ParticipantManager = manager;
        manager->SetConnectParams(params);
        manager->SetMyParticipantIdentifier(kOwn);
    }
    ~ClientTabTitleGeneratorTest() override { rdgui::ServerGUIInstance.Reset(); }

    // Lists the participants; complete makes the list synchronised.
    void List(const std::vector<std::pair<ParticipantIdentifier, uint32_t>>& participants, bool complete = true)
    {
        manager->MarkFullSynchronisationStarted();
        for (const auto& [id, roles] : participants)
            ASSERT_EQ(manager->AddParticipant(*rdtest::meeting::Participant(id, roles, Name(id))), 2u);
        if (complete)
            manager->SynchronizationComplete();
    }
    static std::wstring Name(const ParticipantIdentifier& id)
    {
        return id == kOwn ? L"Own" : id == kBob ? L"Bob" : id == kCarol ? L"Carol" : id == kDave ? L"Dave" : L"Erin";
    }
    std::wstring Title(uint32_t tabType, const std::wstring* text = nullptr) const
    {
        return ClientTabTitleGenerator::Generate(tabType, session, text);
    }

    std::shared_ptr<CConnectParam> params = std::make_shared<CConnectParam>();
    std::shared_ptr<rdshared::CParticipantManager> manager = std::make_shared<rdshared::CParticipantManager>();
    std::shared_ptr<Session> session = std::make_shared<Session>(params);
};

TEST_F(ClientTabTitleGeneratorTest, TypesWithoutContentShowADash)
{
    const std::wstring text = L"Given";
    for (const uint32_t type : {2u, 4u, 5u, 9u, 100u})
        EXPECT_EQ(Title(type, &text), L"-") << type;
    EXPECT_EQ(Title(7, &text), L"Given");
    EXPECT_EQ(Title(7), L"-");
    const std::wstring empty;
    EXPECT_EQ(Title(7, &empty), L"-");
    EXPECT_EQ(Title(0), L"New connection");
}

TEST(ClientTabTitleGeneratorWithoutSessionTest, OnlyTheNewConnectionAndGivenTextTabsHaveATitle)
{
    const std::wstring text = L"Given";
    EXPECT_EQ(ClientTabTitleGenerator::Generate(0, nullptr, nullptr), L"New connection");
    EXPECT_EQ(ClientTabTitleGenerator::Generate(7, nullptr, &text), L"Given");
    EXPECT_EQ(ClientTabTitleGenerator::Generate(7, nullptr, nullptr), L"-");
    for (const uint32_t type : {1u, 2u, 3u, 6u, 8u})
        EXPECT_EQ(ClientTabTitleGenerator::Generate(type, nullptr, &text), L"-") << type;
}

TEST_F(ClientTabTitleGeneratorTest, RemoteControlShowsTheListedPartner)
{
    List({{kOwn, CParticipant::RoleSpectator}, {kBob, CParticipant::RolePresenter}});
    EXPECT_EQ(Title(1), L"Bob");
    EXPECT_EQ(Title(6), L"Bob");
}

TEST_F(ClientTabTitleGeneratorTest, SupportSessionWithoutPresenterShowsTheOtherParticipant)
{
    params->SetConnectionMode(CConnectParam::ModeRemoteSupport);
    List({{kOwn, CParticipant::RoleSpectator}, {kCarol, CParticipant::RoleSpectator}});
    EXPECT_EQ(Title(1), L"Carol");
    // Another mode takes no presenter's place: the partner is not known by its ID either.
    params->SetConnectionMode(CConnectParam::ModeRemoteControl);
    params->PartnerText = L"carol's pc";
    EXPECT_EQ(Title(1), L"carol's pc");
}

TEST_F(ClientTabTitleGeneratorTest, PartnerNotYetListedIsNamedByItsIdOrAsTheUserGaveIt)
{
    params->PartnerText = L"192.168.1.5";
    EXPECT_EQ(Title(1), L"192.168.1.5");

    // Known by its client ID while the list is still being synchronised.
    params->PartnerID = kPartnerId;
    List({{kById, CParticipant::RolePresenter}}, false);
    EXPECT_EQ(Title(1), L"Erin (123 456 789)");
}

TEST_F(ClientTabTitleGeneratorTest, RemoteControlWithoutParametersOrManagerIsLoggedAndDashed)
{
    rdtest::LogCapture log;
    EXPECT_EQ(ClientTabTitleGenerator::Generate(1, std::make_shared<Session>(), nullptr), L"-");
    params->ParticipantManager.reset();
    EXPECT_EQ(Title(1), L"-");
    const std::string text = log.Text();
    EXPECT_NE(text.find("CClientWindow::GenerateWindowTitle: pConnParam is null"), std::string::npos);
    EXPECT_NE(text.find("CClientWindow::GenerateWindowTitle: pPartMgr is null"), std::string::npos);
}

TEST_F(ClientTabTitleGeneratorTest, MeetingShowsItsSubjectOrTheInstantMeetingTitle)
{
    EXPECT_EQ(Title(3), L"-");
    const auto server = std::make_shared<rdgui::CServerGUI>(std::weak_ptr<rdhelper::ISettings>());
    rdgui::ServerGUIInstance.Set(server);
    EXPECT_EQ(Title(3), L"Instant meeting");
    server->SetMeetingRecord(kSession + 1, {true, L"Other"});
    EXPECT_EQ(Title(3), L"Instant meeting");
    server->SetMeetingRecord(kSession, {true, L"Quarterly review"});
    EXPECT_EQ(Title(3), L"Quarterly review");
}

TEST_F(ClientTabTitleGeneratorTest, VideoCallNamesItsPartnerOrCountsItsParticipants)
{
    params->SetConnectionMode(CConnectParam::ModeMeeting);
    List({{kOwn, CParticipant::RoleSpectator}}, false);
    EXPECT_EQ(Title(8), L"Video call");
    List({{kBob, CParticipant::RoleSpectator}}, false);
    EXPECT_EQ(Title(8), L"Bob");
    List({{kCarol, CParticipant::RoleSpectator}, {kDave, CParticipant::RoleSpectator}}, false);
    EXPECT_EQ(Title(8), L"Video call with 4 participants");
    params->ParticipantManager.reset();
    EXPECT_EQ(Title(8), L"-");
}

} // namespace
} // namespace clienttabtitlegeneratortest
