// The view's text input: the input method sees a key before the keyboard object does, a
// composition reaches the keyboard as a dead key and then as the composed text with the event
// that finished it, and editing commands go to the keyboard's own commands.
#include "ui/remote/ClientViewTextInput.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using rdgui::ClientViewTextInput;
using rdgui::KeyboardEvent;

class RecordingKeyboard : public rdgui::KeyboardInputTarget {
public:
    void processKeyEvent(const KeyboardEvent& event) override { Log("key", event); }
    bool processKeyEquivalent(const KeyboardEvent& event) override
    {
        Log("equivalent", event);
        return true;
    }
    void processString(const std::u16string& text, const KeyboardEvent& event) override
    {
        Log("string " + std::string(text.begin(), text.end()), event);
    }
    void processDeadKeyEvent(const KeyboardEvent& event) override { Log("dead", event); }
    bool doCommand(const std::string& selector, const KeyboardEvent& event) override
    {
        Log(selector, event);
        return true;
    }

    std::vector<std::string> calls;

private:
    void Log(const std::string& what, const KeyboardEvent& event)
    {
        calls.push_back(what + " @" + std::to_string(event.keyCode));
    }
};

KeyboardEvent Down(uint16_t keyCode) { return {KeyboardEvent::KeyDown, keyCode, 0, 7, {}}; }

class ClientViewTextInputTest : public testing::Test {
protected:
    std::shared_ptr<RecordingKeyboard> keyboard = std::make_shared<RecordingKeyboard>();
    ClientViewTextInput input{keyboard};
};

TEST_F(ClientViewTextInputTest, ADeadKeyThenALetterSendsTheDeadKeyAndThenTheComposedText)
{
    std::vector<std::u16string> shown;
    input.SetShowComposition([&](const std::u16string& text) { shown.push_back(text); });
    // Dead acute (key 39), then e (key 14): the input method composes "é".
    input.KeyDown(Down(39), [&](const KeyboardEvent&) { input.SetMarkedText(u"\u00b4"); });
    EXPECT_TRUE(input.HasMarkedText());
    input.KeyDown(Down(14), [&](const KeyboardEvent&) { input.InsertText(u"\u00e9"); });
    EXPECT_EQ(keyboard->calls, (std::vector<std::string>{"dead @39", "key @39", "string \xe9 @14", "key @14"}));
    EXPECT_EQ(shown, (std::vector<std::u16string>{u"\u00b4", u""}));
    EXPECT_FALSE(input.HasMarkedText());
}

TEST_F(ClientViewTextInputTest, EmptyTextClearsTheCompositionAndSendsNothing)
{
    input.KeyDown(Down(39), [&](const KeyboardEvent&) { input.SetMarkedText(u"\u00b4"); });
    keyboard->calls.clear();
    input.InsertText(u"");
    input.SetMarkedText(u"");
    EXPECT_TRUE(keyboard->calls.empty());
    EXPECT_FALSE(input.HasMarkedText());
}

TEST_F(ClientViewTextInputTest, KeyEquivalentsAndCommands)
{
    bool popover = true;
    input.SetPopoverShown([&] { return popover; });
    EXPECT_FALSE(input.PerformKeyEquivalent(Down(12), nullptr)) << "the popover keeps them";
    popover = false;
    EXPECT_TRUE(input.PerformKeyEquivalent(Down(12), nullptr));
    // While composing, the key goes to the input method and not to the partner.
    input.SetMarkedText(u"\u02c6");
    int interpreted = 0;
    EXPECT_TRUE(input.PerformKeyEquivalent(Down(13), [&](const KeyboardEvent&) { ++interpreted; }));
    EXPECT_EQ(interpreted, 1);
    input.InsertText(u"x");
    input.KeyDown(Down(36), [&](const KeyboardEvent&) { input.DoCommandBySelector("insertNewline:"); });
    EXPECT_EQ(keyboard->calls, (std::vector<std::string>{"equivalent @12", "dead @0", "string x @0",
                                                         "insertNewline: @36", "key @36"}));
}

TEST_F(ClientViewTextInputTest, RangesOfTheComposition)
{
    input.SetMarkedText(u"abc");
    EXPECT_EQ(input.MarkedRange(), (ClientViewTextInput::Range{0, 3}));
    EXPECT_EQ(input.SelectedRange().location, ClientViewTextInput::kNotFound);
    ClientViewTextInput::Range actual;
    EXPECT_EQ(input.AttributedSubstringForProposedRange({1, 10}, &actual), u"bc");
    EXPECT_EQ(actual, (ClientViewTextInput::Range{1, 2}));
    EXPECT_EQ(input.AttributedSubstringForProposedRange({5, 1}, &actual), std::nullopt);
}

TEST(KeyboardInputTargetTest, WithoutAKeyboardNothingHappensAndUnknownCommandsAreIgnored)
{
    const auto target = rdgui::KeyboardInputTarget::ForKeyboard([] { return nullptr; });
    EXPECT_FALSE(target->processKeyEquivalent(Down(1)));
    EXPECT_TRUE(target->doCommand("deleteBackward:", Down(51)));
    EXPECT_FALSE(target->doCommand("moveWordLeft:", Down(1)));
}

} // namespace
