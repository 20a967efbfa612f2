// A remote-support session's module stream: one registration at a time, asked of its participant
// manager; a second request while the first is unanswered is logged and not sent.
#include "remotesupport/CRemoteSupportSession.h"

#include "core/BCommand.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace cremotesupportsessiontest {
namespace {

using rdhelper::BCommand;

TEST(CRemoteSupportSessionTest, SecondModuleStreamRequestWhilePendingIsDropped)
{
    const auto link = std::make_shared<rdtest::FakeInterProcess>();
    rdshared::InterProcessSharedInstance.Set(link);
    rdtest::LogCapture log;
    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = 9;
    params->ParticipantManager = std::make_shared<rdshared::CParticipantManager>();
    params->ParticipantManager->SetMyParticipantIdentifier({9, 77});
    const auto session = std::make_shared<rdremotesupport::CRemoteSupportSession>(params);

    EXPECT_TRUE(session->CreateModuleStream(14));
    EXPECT_FALSE(session->CreateModuleStream(15));
    EXPECT_EQ(session->GetPendingModuleStream(), 14u);
    ASSERT_EQ(link->sent.size(), 1u);
    EXPECT_EQ(link->sent[0].command.GetType(), rdshared::CParticipantManager::MeetingRegisterStream);
    EXPECT_TRUE(link->sent[0].hadCallback);
    EXPECT_NE(log.Text().find("CRemoteSupportSession::CreateModuleStream: registration already triggered"),
              std::string::npos);
    rdshared::InterProcessSharedInstance.Reset();
}

} // namespace
} // namespace cremotesupportsessiontest
