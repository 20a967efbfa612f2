// A session's partner by name: as the participant list names it, else by the name the partner gave
// (cleaned before its ID follows), else by its ID in groups of three or its LAN address, and the
// unknown partner only when nothing is known.
#include "gui/client/SessionPartnerName.h"

#include "core/CParticipant.h"
#include "core/ParticipantIdentifier.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "support/MeetingCommands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace sessionpartnernametest {
namespace {

using rdshared::CConnectParam;

struct Session {
    const wchar_t* listed = nullptr; // the partner's name in the participant list; none: not listed
    uint32_t partnerId = 0;
    const wchar_t* given = L""; // the name of the partner's information
    bool lan = false;
    const wchar_t* dialled = L""; // the partner as the user gave it
    bool participants = true;
};

std::wstring NameOf(const Session& s, uint32_t flags = 60)
{
    auto params = std::make_shared<CConnectParam>();
    params->SessionID = 5100;
    params->SetConnectionMode(CConnectParam::ModeRemoteControl);
    params->PartnerID = s.partnerId;
    params->PartnerName = s.given;
    params->DirectLAN = s.lan;
    params->PartnerText = s.dialled;
    if (s.participants) {
        auto manager = std::make_shared<rdshared::CParticipantManager>();
        params->ParticipantManager = manager;
        manager->SetConnectParams(params);
        if (s.listed) {
            manager->MarkFullSynchronisationStarted();
            manager->AddParticipant(*rdtest::meeting::Participant(
                rdhelper::ParticipantIdentifier::FromClientAndSession(123456789, 7), rdhelper::CParticipant::RolePresenter,
                s.listed));
            manager->SynchronizationComplete();
        }
    }
    return rdgui::SessionPartnerName(*params, flags);
}

TEST(SessionPartnerNameTest, NamesThePartnerByWhatTheSessionKnowsOfIt)
{
    EXPECT_EQ(NameOf({.listed = L"Alice", .partnerId = 300000001, .given = L"Erin"}), L"Alice (123 456 789)");
    EXPECT_EQ(NameOf({.partnerId = 300000001}), L"300 000 001");
    EXPECT_EQ(NameOf({.partnerId = 300000001, .given = L"Erin"}), L"Erin (300 000 001)");
    EXPECT_EQ(NameOf({.partnerId = 300000001, .given = L"Erin"}, 0), L"Erin");
    EXPECT_EQ(NameOf({.partnerId = 0x0a000102, .lan = true}), L"10.0.1.2");
    EXPECT_EQ(NameOf({.partnerId = 77, .lan = true, .dialled = L"10.9.0.1:5938"}), L"10.9.0.1");
    EXPECT_EQ(NameOf({.partnerId = 77, .lan = true}), L"Unknown partner");
    EXPECT_EQ(NameOf({.partnerId = 42, .participants = false}), L"42");
    EXPECT_EQ(NameOf({.given = L"Erin"}), L"Erin");
    EXPECT_EQ(NameOf({}), L"Unknown partner");
    EXPECT_EQ(NameOf({.participants = false}), L"Unknown partner");
}

// A direction override in the given name would turn the ID that follows it into another; markup
// stays text here (the windows show it as plain text), and a long name is cut.
TEST(SessionPartnerNameTest, AGivenNameIsCleanedBeforeItsIdFollowsAndCut)
{
    EXPECT_EQ(NameOf({.partnerId = 300000001, .given = L"Erin\u202e\u200b\n<b>x</b>"}),
              L"Erin<b>x</b> (300 000 001)");
    const std::wstring longName(400, L'e');
    EXPECT_EQ(NameOf({.partnerId = 300000001, .given = longName.c_str()}).size(), rdgui::kMaxSessionPartnerNameLength);
}

} // namespace
} // namespace sessionpartnernametest
