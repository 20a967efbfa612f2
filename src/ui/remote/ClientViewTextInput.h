// The remote screen view as a text-input client: key events go first through the input method
// (which may compose text, show it while composing, or name an editing command) and then to the
// session's keyboard object, and composed text reaches the partner as text. The Qt view's input-
// method events drive it (QtTextInputAdapter). Main thread only.
#pragma once

#include "gui/host/Keyboard.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace rdgui {

// What the text input asks of the session's keyboard object (Keyboard); tests record it.
class KeyboardInputTarget {
public:
    virtual ~KeyboardInputTarget() = default;
    virtual void processKeyEvent(const KeyboardEvent& event) = 0;
    virtual bool processKeyEquivalent(const KeyboardEvent& event) = 0;
    virtual void processString(const std::u16string& text, const KeyboardEvent& event) = 0;
    virtual void processDeadKeyEvent(const KeyboardEvent& event) = 0;
    // An editing command by its text-system name ("insertNewline:", "deleteBackward:", ...);
    // false when the keyboard has no such command.
    virtual bool doCommand(const std::string& selector, const KeyboardEvent& event) = 0;

    // The keyboard object the source gives at each call; nothing happens while it gives none.
    static std::shared_ptr<KeyboardInputTarget> ForKeyboard(std::function<std::shared_ptr<Keyboard>()> source);
};

class ClientViewTextInput {
public:
    // "Not found" of the text-input ranges.
    static constexpr size_t kNotFound = 0x7fffffff;
    struct Range {
        size_t location = kNotFound;
        size_t length = 0;
        bool operator==(const Range&) const = default;
    };
    // Lets the input method see the key; it calls back into this object (InsertText, ...).
    using InterpretKeyEvents = std::function<void(const KeyboardEvent& event)>;
    // Shows the text being composed (empty: nothing).
    using ShowComposition = std::function<void(const std::u16string& text)>;

    explicit ClientViewTextInput(std::shared_ptr<KeyboardInputTarget> keyboard);

    void SetShowComposition(ShowComposition show) { m_showComposition = std::move(show); }
    // While the view's popover is up, key equivalents stay local.
    void SetPopoverShown(std::function<bool()> shown) { m_popoverShown = std::move(shown); }

    void KeyDown(const KeyboardEvent& event, const InterpretKeyEvents& interpret);
    void KeyUp(const KeyboardEvent& event);
    void FlagsChanged(const KeyboardEvent& event);
    // True when the event was taken here (sent, or fed to a pending composition); false leaves
    // it to the toolkit.
    bool PerformKeyEquivalent(const KeyboardEvent& event, const InterpretKeyEvents& interpret);

    // From the input method.
    void InsertText(const std::u16string& text);
    void SetMarkedText(const std::u16string& text);
    void UnmarkText() {}
    void DoCommandBySelector(const std::string& selector);
    bool HasMarkedText() const { return !m_textStorage.empty(); }
    Range MarkedRange() const { return {0, m_textStorage.size()}; }
    Range SelectedRange() const { return {}; }
    // The part of the composition within the range, with the range actually covered; none when
    // they do not meet.
    std::optional<std::u16string> AttributedSubstringForProposedRange(const Range& proposed, Range* actual) const;

    const std::u16string& TextStorage() const { return m_textStorage; }
    const KeyboardEvent& LastInputEvent() const { return m_lastInputEvent; }

private:
    void Show();

    std::shared_ptr<KeyboardInputTarget> m_keyboard;
    ShowComposition m_showComposition;
    std::function<bool()> m_popoverShown;
    KeyboardEvent m_lastInputEvent;
    std::u16string m_textStorage;
};

} // namespace rdgui
