/*
 * Feeds key events and input-method results to the session's keyboard. KeyDown runs the
 * interpreter first, whose callbacks (InsertText, SetMarkedText, DoCommandBySelector) may send
 * text or a command, and only then passes on the key event itself. m_textStorage holds the pending
 * composition and decides where key equivalents go. KeyboardObjectTarget asks its source for the
 * keyboard at each call, so a replaced keyboard is picked up without rewiring.
 */
#include "ui/remote/ClientViewTextInput.h"

#include <algorithm>
#include <map>
#include <optional>

namespace rdgui {
namespace {

class KeyboardObjectTarget : public KeyboardInputTarget {
public:
    explicit KeyboardObjectTarget(std::function<std::shared_ptr<Keyboard>()> source) : m_source(std::move(source)) {}

    void processKeyEvent(const KeyboardEvent& event) override
    {
        if (const auto keyboard = Get())
            keyboard->processKeyEvent(event);
    }
    bool processKeyEquivalent(const KeyboardEvent& event) override
    {
        const auto keyboard = Get();
        return keyboard && keyboard->processKeyEquivalent(event);
    }
    void processString(const std::u16string& text, const KeyboardEvent& event) override
    {
        if (const auto keyboard = Get())
            keyboard->processString(text, event);
    }
    void processDeadKeyEvent(const KeyboardEvent& event) override
    {
        if (const auto keyboard = Get())
            keyboard->processDeadKeyEvent(event);
    }
    bool doCommand(const std::string& selector, const KeyboardEvent& event) override
    {
        using Command = void (Keyboard::*)(const KeyboardEvent&);
        static const std::map<std::string, Command> commands = {
            {"insertNewline:", &Keyboard::insertNewline},
            {"insertNewlineIgnoringFieldEditor:", &Keyboard::insertNewlineIgnoringFieldEditor},
            {"insertBacktab:", &Keyboard::insertBacktab},
            {"insertTab:", &Keyboard::insertTab},
            {"insertTabIgnoringFieldEditor:", &Keyboard::insertTabIgnoringFieldEditor},
            {"deleteBackward:", &Keyboard::deleteBackward},
            {"cancelOperation:", &Keyboard::cancelOperation},
        };
        // True means that the name is in the table, not that something was sent: a known command
        // returns true even while there is no keyboard to run it.
        const auto found = commands.find(selector);
        if (found == commands.end())
            return false;
        if (const auto keyboard = Get())
            (keyboard.get()->*found->second)(event);
        return true;
    }

private:
    // The returned pointer keeps the keyboard alive during the caller's call. An empty source
    // counts as no keyboard, since calling an empty std::function would throw.
    std::shared_ptr<Keyboard> Get() const { return m_source ? m_source() : nullptr; }

    std::function<std::shared_ptr<Keyboard>()> m_source;
};

} // namespace

std::shared_ptr<KeyboardInputTarget> KeyboardInputTarget::ForKeyboard(std::function<std::shared_ptr<Keyboard>()> source)
{
    return std::make_shared<KeyboardObjectTarget>(std::move(source));
}

ClientViewTextInput::ClientViewTextInput(std::shared_ptr<KeyboardInputTarget> keyboard)
    : m_keyboard(std::move(keyboard))
{
}

void ClientViewTextInput::KeyDown(const KeyboardEvent& event, const InterpretKeyEvents& interpret)
{
    // Stored before interpret runs, because the callbacks get no event of their own and would
    // otherwise send the previous key's.
    m_lastInputEvent = event;
    if (interpret)
        interpret(event);
    if (m_keyboard)
        m_keyboard->processKeyEvent(event);
}

void ClientViewTextInput::KeyUp(const KeyboardEvent& event)
{
    if (m_keyboard)
        m_keyboard->processKeyEvent(event);
}

void ClientViewTextInput::FlagsChanged(const KeyboardEvent& event)
{
    if (m_keyboard)
        m_keyboard->processKeyEvent(event);
}

bool ClientViewTextInput::PerformKeyEquivalent(const KeyboardEvent& event, const InterpretKeyEvents& interpret)
{
    if (m_popoverShown && m_popoverShown())
        return false;
    // A pending composition takes the shortcut: it counts as handled even without an interpreter,
    // and the keyboard never sees it.
    if (HasMarkedText()) {
        if (interpret)
            interpret(event);
        return true;
    }
    return m_keyboard && m_keyboard->processKeyEquivalent(event);
}

void ClientViewTextInput::InsertText(const std::u16string& text)
{
    // Cleared before sending, so HasMarkedText is already false when the keyboard gets the text.
    // Empty text only ends the composition.
    m_textStorage.clear();
    Show();
    if (!text.empty() && m_keyboard)
        m_keyboard->processString(text, m_lastInputEvent);
}

void ClientViewTextInput::SetMarkedText(const std::u16string& text)
{
    m_textStorage = text;
    Show();
    // The keyboard gets a dead-key event for each non-empty update, not the text, which follows
    // through InsertText. Empty text withdraws the composition and sends nothing.
    if (!m_textStorage.empty() && m_keyboard)
        m_keyboard->processDeadKeyEvent(m_lastInputEvent);
}

void ClientViewTextInput::DoCommandBySelector(const std::string& selector)
{
    if (m_keyboard)
        m_keyboard->doCommand(selector, m_lastInputEvent);
}

std::optional<std::u16string> ClientViewTextInput::AttributedSubstringForProposedRange(const Range& proposed,
                                                                                       Range* actual) const
{
    const size_t size = m_textStorage.size();
    Range meet;
    if (proposed.location <= size) {
        // Clamping the length against what is left avoids overflow in location + length. With 3
        // units stored, {1, 5} gives end 3 and covers {1, 2}; {3, 1} covers {3, 0} and yields an
        // empty string; {4, 1} leaves meet at kNotFound and yields none.
        const size_t end = proposed.location + std::min(proposed.length, size - proposed.location);
        meet = {proposed.location, end - proposed.location};
    }
    if (actual)
        *actual = meet;
    if (meet.location == kNotFound)
        return std::nullopt;
    return m_textStorage.substr(meet.location, meet.length);
}

void ClientViewTextInput::Show()
{
    if (m_showComposition)
        m_showComposition(m_textStorage);
}

} // namespace rdgui
