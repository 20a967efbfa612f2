// The interface's bridges to instant support: the case's holder as the window reads and edits it,
// and connecting directly to a support session's code: what names a session, the provider
// registration without a password, and the login path with one, even an empty one.
#include "core/BCommand.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/host/ServerGUIInterface.h"
#include "gui/shell/CMainWindow.h"
#include "gui/support/InstantSupportCase.h"
#include "ipc/InterProcessBase.h"
#include "support/PseudoSocketPairLink.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace instantsupportstarttest {
namespace {

using rdgui::InstantSupportStartError;
using rdgui::ServerGUIInterface;

class InstantSupportStartTest : public testing::Test {
protected:
    InstantSupportStartTest() { rdshared::InterProcessSharedInstance.Set(link); }
    ~InstantSupportStartTest() override { rdshared::InterProcessSharedInstance.Reset(); }

    std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
};

TEST_F(InstantSupportStartTest, ACodeWithLettersTooManyDigitsOrNoNumberIsRefusedWithoutTouchingTheNetwork)
{
    for (const std::wstring code : {L"", L"s", L"s00-000-000", L"12-345-678", L"s12-34a-678", L"s12345678901",
                                    L"m12-345-678", L"s12 345 678"}) {
        InstantSupportStartError error;
        EXPECT_FALSE(ServerGUIInterface::sharedInstance().startInstantSupportSession(code, std::nullopt, true, &error))
            << testing::PrintToString(code);
        EXPECT_EQ(error.code, InstantSupportStartError::kInvalidCode);
        EXPECT_FALSE(error.description.empty());
        EXPECT_FALSE(error.recoverySuggestion.empty());
        // Without a place for the error only the answer says so.
        EXPECT_FALSE(ServerGUIInterface::sharedInstance().startInstantSupportSession(code, L"pw", false));
    }
    EXPECT_TRUE(link->SentCommands().empty());
}

TEST_F(InstantSupportStartTest, WithoutAPasswordThisComputerRegistersAsTheCodesProvider)
{
    ASSERT_TRUE(ServerGUIInterface::sharedInstance().startInstantSupportSession(L"s12-345-678", std::nullopt, false));
    const auto sent = link->SentCommands();
    ASSERT_EQ(sent.size(), 1u);
    const rdhelper::BCommand& registration = sent[0].command;
    EXPECT_EQ(registration.GetType(), rdgui::InstantSupportCase::kProviderRegistrationType);
    EXPECT_EQ(registration.GetParamU32(1).value, rdgui::InstantSupportCase::kRegister);
    EXPECT_EQ(registration.GetParamU32(2).value, rdgui::InstantSupportCase::kProviderTypeInstantSupport);
    const rdhelper::BCommand data = rdhelper::BCommand::FromBuffer(registration.GetParam(4));
    EXPECT_EQ(data.GetParamU32(1).value, 12345678u);
}

TEST_F(InstantSupportStartTest, APasswordEvenAnEmptyOneTakesTheLoginPath)
{
    // No session manager: the login cannot start, which only the login path reports.
    ASSERT_EQ(rdgui::SessionManagerClient::getInstance(), nullptr);
    for (const std::wstring password : {L"", L"secret"}) {
        InstantSupportStartError error;
        EXPECT_FALSE(ServerGUIInterface::sharedInstance().startInstantSupportSession(L"s123-456-789", password, true, &error));
        EXPECT_EQ(error.code, InstantSupportStartError::kLoginNotStarted);
    }
    EXPECT_TRUE(link->SentCommands().empty());
}

TEST(InstantSupportCodeTextTest, ASessionCodeIsTheLetterAndOneToTenDigitsWithDashes)
{
    for (const std::wstring text : {L"s1", L"S12-345-678", L"s2147-483-647", L"s12345678"})
        EXPECT_TRUE(ServerGUIInterface::IsSessionCodeText(text)) << testing::PrintToString(text);
    for (const std::wstring text : {L"s", L"s0", L"server", L"s12345678901", L"s9999999999", L"12345678", L" s12"})
        EXPECT_FALSE(ServerGUIInterface::IsSessionCodeText(text)) << testing::PrintToString(text);
}

TEST(InstantSupportCaseWrapperTest, AHolderWithoutSessionAnswersNothingAndADescriptionGetsWindowsLineEnds)
{
    EXPECT_EQ(rdgui::InstantSupportCaseWrapper::Make(nullptr), nullptr);
    const auto wrapper = rdgui::InstantSupportCaseWrapper::Make(std::make_shared<rdgui::InstantSupportCase>());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->sessionIdentifier(), L"");
    EXPECT_EQ(wrapper->sessionIdentifierIntegerValue(), 0);
    EXPECT_FALSE(wrapper->hasValidSessionIdentifier());

    wrapper->setDescriptionText(L"screen\nfreezes\r\nat start\n");
    EXPECT_EQ(wrapper->descriptionText(), L"screen\r\nfreezes\r\nat start\r\n");
    wrapper->setNameAndDescriptionText(L"Ann", L"\n");
    EXPECT_EQ(wrapper->name(), L"Ann");
    EXPECT_EQ(wrapper->descriptionText(), L"\r\n");
}

} // namespace
} // namespace instantsupportstarttest
