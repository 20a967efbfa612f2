// The message texts' placeholders, the titles of button types, and the command that keeps a
// partner's input off a box's window.
#include "ui/kit/MessageBoxMediator.h"

#include "core/BCommand.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace messageboxmediatortest {
namespace {

using rdgui::MessageBoxMediator;
using rdhelper::BCommand;

// Contact 123 is "Carol"; any other account has no name of its own.
std::wstring Names(uint32_t accountId, const std::wstring& fallback)
{
    if (accountId == 123)
        return L"Carol";
    return fallback.empty() ? L"<unknown user>" : fallback;
}

TEST(MessageBoxMediatorTest, PlaceholdersTakeTheirReplacementsInOrder)
{
    struct Case {
        std::wstring text;
        std::vector<std::wstring> replacements;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"%s and %s", {L"one", L"two"}, L"one and two"},
        {L"%s and %s", {L"one"}, L"one and %s"},
        {L"Hello @@CUSTOM_DISPLAY_NAME@@!", {L"123", L"Bob"}, L"Hello Carol!"},
        {L"Hello @@CUSTOM_DISPLAY_NAME@@!", {L"77", L"Bob"}, L"Hello Bob!"},
        {L"Hello @@CUSTOM_DISPLAY_NAME@@!", {L"x", L""}, L"Hello <unknown user>!"},
        {L"Hello @@CUSTOM_DISPLAY_NAME@@!", {L"123"}, L"Hello @@CUSTOM_DISPLAY_NAME@@!"},
        {L"%s: @@CUSTOM_DISPLAY_NAME@@", {L"Note", L"5", L"Dave"}, L"Note: Dave"},
        {L"@@CUSTOM_DISPLAY_NAME@@ and @@CUSTOM_DISPLAY_NAME@@", {L"1", L"A", L"123", L"B"}, L"A and Carol"},
        // Our own table's numbered form.
        {L"%2% (account %1%)", {L"9", L"Eve"}, L"Eve (account 9)"},
        // A name that looks like a placeholder is shown as it is and takes nothing.
        {L"%s then %s", {L"%s", L"two"}, L"%s then two"},
        {L"%s then @@CUSTOM_DISPLAY_NAME@@", {L"@@X", L"4", L"Zed"}, L"@@X then Zed"},
        {L"@@CUSTOM_DISPLAY_NAME@@ asks, %1%", {L"4", L"@@CUSTOM_DISPLAY_NAME@@ %1%"},
         L"@@CUSTOM_DISPLAY_NAME@@ %1% asks, 4"},
        {L"%1% and %2%", {L"%2%", L"b"}, L"%2% and b"},
        // Another keyword stops the pass where it stands.
        {L"%s @@OTHER@@ @@CUSTOM_DISPLAY_NAME@@", {L"a", L"1", L"B"}, L"a @@OTHER@@ @@CUSTOM_DISPLAY_NAME@@"},
        {L"no places", {L"unused"}, L"no places"},
        {L"", {}, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageBoxMediator::ReplacePlaceholders(c.replacements, c.text, Names), c.expected) << c.text;
}

TEST(MessageBoxMediatorTest, AnUnknownKeywordLogsItsLine)
{
    const rdtest::LogCapture log;
    EXPECT_EQ(MessageBoxMediator::ReplacePlaceholders({L"1", L"B"}, L"x @@NOPE@@ y", Names), L"x @@NOPE@@ y");
    EXPECT_EQ(rdtest::CountContaining(log.Lines(),
                                      "CMessageBoxImpl::CheckTextForPlaceHolders(): Unknown key word in string \"x @@NOPE@@ y\""),
              1);
}

// Without a contacts list there is no contact's name: the fallback, else "<unknown user>".
TEST(MessageBoxMediatorTest, WithoutAContactsListTheFallbackIsShown)
{
    EXPECT_EQ(MessageBoxMediator::ReplacePlaceholders({L"123", L"Bob"}, L"@@CUSTOM_DISPLAY_NAME@@"), L"Bob");
    EXPECT_EQ(MessageBoxMediator::ReplacePlaceholders({L"123", L""}, L"@@CUSTOM_DISPLAY_NAME@@"), L"<unknown user>");
}

TEST(MessageBoxMediatorTest, ButtonTypesGiveTheirTitles)
{
    EXPECT_EQ(MessageBoxMediator::TitleForButtonType(1), L"OK");
    EXPECT_EQ(MessageBoxMediator::TitleForButtonType(2), L"Cancel");
    EXPECT_EQ(MessageBoxMediator::TitleForButtonType(28), L"Undefined");
    EXPECT_EQ(MessageBoxMediator::TitleForButtonType(0), L"Undefined");
}

TEST(MessageBoxMediatorTest, TheBlockCommandCarriesTheFlagAndTheWindowInFourBytes)
{
    std::vector<BCommand> sent;
    MessageBoxMediator::SetSenderForTesting([&](BCommand& command) { sent.push_back(command); });
    MessageBoxMediator::BlockRemoteInput(0x3a00017);
    MessageBoxMediator::UnblockRemoteInput(0x3a00017);
    MessageBoxMediator::SetSenderForTesting({});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].GetType(), 38);
    EXPECT_EQ(sent[0].GetParamU8(254).value, 1);
    EXPECT_EQ(sent[0].GetParam(2).length, 4u);
    const auto block = MessageBoxMediator::ReadBlockCommand(sent[0]);
    const auto unblock = MessageBoxMediator::ReadBlockCommand(sent[1]);
    ASSERT_TRUE(block && unblock);
    EXPECT_EQ(block->window, 0x3a00017u);
    EXPECT_TRUE(block->block);
    EXPECT_FALSE(unblock->block);
}

TEST(MessageBoxMediatorTest, AWindowNotOnTheScreenSendsNothingAndLogsItsLine)
{
    const rdtest::LogCapture log;
    int sent = 0;
    MessageBoxMediator::SetSenderForTesting([&](BCommand&) { ++sent; });
    MessageBoxMediator::BlockRemoteInput(0);
    MessageBoxMediator::BlockRemoteInput(-1);
    MessageBoxMediator::SetSenderForTesting({});
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "MessageBoxMediator::blockRemoteInput() window not visible."), 2);
}

TEST(MessageBoxMediatorTest, ABlockCommandWithoutItsWindowOrFlagIsRefused)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> flag;
        std::vector<uint8_t> window;
    };
    const Case cases[] = {
        {"no window", {1}, {}},
        {"window of 8 bytes", {1}, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"window 0", {1}, {0, 0, 0, 0}},
        {"no flag", {}, {1, 0, 0, 0}},
        {"flag of 4 bytes", {1, 0, 0, 0}, {1, 0, 0, 0}},
        {"flag 2", {2}, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        BCommand command(38, BCommand::ClassIpcControl);
        if (!c.flag.empty())
            command.SetParam(1, c.flag.data(), int32_t(c.flag.size()));
        if (!c.window.empty())
            command.SetParam(2, c.window.data(), int32_t(c.window.size()));
        const char* reason = nullptr;
        EXPECT_FALSE(MessageBoxMediator::ReadBlockCommand(command, &reason)) << c.name;
        EXPECT_TRUE(reason) << c.name;
    }
}

} // namespace
} // namespace messageboxmediatortest
