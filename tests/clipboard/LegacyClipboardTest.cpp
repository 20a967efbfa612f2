#include "clipboard/DataTransceiverInstanceLegacyClipboard.h"
#include "clipboard/LegacyClipboard.h"
#include "clipboard/LegacyClipboardImplLinux.h"
#include "clipboard/LineEnds.h"

#include "core/BCommand.h"
#include "session/CPseudoSocket.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/ParticipantOptionsClipboard.h"
#include "support/FakePasteboard.h"
#include "support/PseudoSocketPair.h"

#include <gtest/gtest.h>

namespace legacyclipboardtest {
namespace {

namespace dt = rddatatransceiver;
using rdtest::PseudoSocketPair;

TEST(LegacyClipboardText, LineEndsTurnIntoTheOtherFormAndBack)
{
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"a\nb", L"a\r\nb"},
        {L"a\r\nb", L"a\r\nb"}, // already Windows: not doubled
        {L"\n\n", L"\r\n\r\n"},
        {L"a\rb", L"a\rb"}, // a lone CR is no line end of either form
        {L"", L""},
    };
    for (const auto& [unixText, windowsText] : cases) {
        EXPECT_EQ(dt::UnixToWindowsLineEnds(unixText), windowsText);
        if (unixText.find(L"\r\n") == std::wstring::npos)
            EXPECT_EQ(dt::WindowsToUnixLineEnds(windowsText), unixText);
    }
}

TEST(LegacyClipboardText, ReadsAndWritesThePlainTextAndRemembersTheLastOne)
{
    auto pasteboard = std::make_shared<rdtest::FakePasteboard>();
    dt::LegacyClipboard legacy(std::make_shared<dt::LegacyClipboardImplLinux>(dt::ClipboardControllerWeakPtr(), pasteboard));

    EXPECT_EQ(legacy.GetText(), L"") << "an empty clipboard";
    pasteboard->Copy({{"image/png", {1, 2, 3}}});
    EXPECT_EQ(legacy.GetText(), L"") << "no plain text";

    pasteboard->CopyText("zwei\nW\xc3\xb6rter");
    EXPECT_EQ(legacy.GetText(), L"zwei\r\nW\u00f6rter");
    EXPECT_EQ(legacy.GetLastText(), L"zwei\r\nW\u00f6rter");
    pasteboard->Copy({});
    legacy.GetText();
    EXPECT_EQ(legacy.GetLastText(), L"zwei\r\nW\u00f6rter") << "an empty read keeps the last text";

    legacy.SetText(L"from\r\npartner");
    EXPECT_EQ(pasteboard->WrittenTexts(), std::vector<std::string>{"from\npartner"});
    EXPECT_EQ(legacy.GetLastText(), L"from\npartner") << "remembered as written";
    legacy.SetText(L"");
    EXPECT_EQ(pasteboard->Text(), "") << "the clipboard's text is emptied";
    EXPECT_EQ(legacy.GetLastText(), L"from\npartner");
}

class LegacyInstanceTest : public ::testing::Test {
protected:
    LegacyInstanceTest()
    {
        session->SetSocket(pair[PseudoSocketPair::A].socket);
        options->SetParticipantId(pair[PseudoSocketPair::B].participant);
    }

    // What the partner received, as sent to it alone.
    std::vector<std::wstring> ReceivedTexts()
    {
        EXPECT_TRUE(pair.WaitUntilIdle());
        EXPECT_TRUE(pair.Unroutable(PseudoSocketPair::A).empty());
        std::vector<std::wstring> texts;
        std::shared_ptr<rdhelper::BCommand> command;
        while (pair[PseudoSocketPair::B].socket->Receive(command, false) == rdshared::CGeneralSocket::Received) {
            EXPECT_EQ(command->GetType(), dt::DataTransceiverInstanceLegacyClipboard::kClipboardCommandType);
            EXPECT_EQ(command->GetParticipantId(), pair[PseudoSocketPair::A].participant);
            texts.push_back(command->GetParamString(0).value);
        }
        return texts;
    }

    PseudoSocketPair pair;
    std::shared_ptr<dt::DataTransceiverSessionOptions> session = std::make_shared<dt::DataTransceiverSessionOptions>(1);
    std::shared_ptr<dt::ParticipantOptionsClipboard> options = std::make_shared<dt::ParticipantOptionsClipboard>(session);
    dt::DataTransceiverInstanceLegacyClipboard instance{options};
};

TEST_F(LegacyInstanceTest, SendsEachNewTextOnceToItsPartner)
{
    EXPECT_EQ(instance.GetParticipantIdentifier(), pair[PseudoSocketPair::B].participant);
    EXPECT_TRUE(instance.SendClipboardContent(nullptr, nullptr, {}, L"one"));
    EXPECT_FALSE(instance.SendClipboardContent(nullptr, nullptr, {}, L"one"));
    EXPECT_TRUE(instance.SendClipboardContent(nullptr, nullptr, {}, L"two"));
    EXPECT_TRUE(instance.SendClipboardContent(nullptr, nullptr, {}, L"one"));
    EXPECT_FALSE(instance.SendClipboardContent(nullptr, nullptr, {}, L""));
    EXPECT_EQ(ReceivedTexts(), (std::vector<std::wstring>{L"one", L"two", L"one"}));

    dt::DataTransceiverInstanceLegacyClipboard withoutOptions{nullptr};
    EXPECT_EQ(withoutOptions.GetParticipantIdentifier(), rdhelper::ParticipantIdentifier());
    EXPECT_FALSE(withoutOptions.SendClipboardContent(nullptr, nullptr, {}, L"one"));
}

} // namespace
} // namespace legacyclipboardtest
