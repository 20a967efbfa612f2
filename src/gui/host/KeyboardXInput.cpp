// Key events of the X display handed to the keyboard's sending side the way the remote screen
// view hands it its events. The X modifiers stand for this keyboard's: Super is Command, Control
// is Control, Alt is Option; AltGr belongs to the layout's text and is never sent as a key, so the
// text it types reaches the partner without Alt around it. A dead key sends nothing: the next
// key's character goes composed with it.
#include "gui/host/Keyboard.h"

#include "gui/host/KeyboardDefinitions.h"
#include "gui/host/KeySender.h"
#include "platform/XKeyboardLayout.h"

#include <memory>
#include <optional>
#include <utility>

namespace rdgui {

namespace {

// X modifier state bits (the core protocol's masks as the usual modifier map assigns them).
constexpr uint32_t kXShift = 0x01;
constexpr uint32_t kXLock = 0x02;
constexpr uint32_t kXControl = 0x04;
constexpr uint32_t kXAlt = 0x08;
constexpr uint32_t kXSuper = 0x40;

// Keysyms the dispatch looks at.
constexpr uint32_t kKeysymReturn = 0xff0d;
constexpr uint32_t kKeysymKeypadEnter = 0xff8d;
constexpr uint32_t kKeysymTab = 0xff09;
constexpr uint32_t kKeysymLeftTab = 0xfe20;
constexpr uint32_t kKeysymBackSpace = 0xff08;
constexpr uint32_t kKeysymEscape = 0xff1b;
constexpr uint32_t kKeysymLevel3Shift = 0xfe03;
constexpr uint32_t kKeysymModeSwitch = 0xff7e;
constexpr uint32_t kFirstDeadKeysym = 0xfe50;
constexpr uint32_t kLastDeadKeysym = 0xfe93;
constexpr uint32_t kUnicodeKeysymBase = 0x01000000;

uint32_t EventFlagsOfXState(uint32_t state)
{
    uint32_t flags = 0;
    if (state & kXShift)
        flags |= EventModifier::Shift;
    if (state & kXLock)
        flags |= EventModifier::CapsLock;
    if (state & kXControl)
        flags |= EventModifier::Control;
    if (state & kXAlt)
        flags |= EventModifier::Option;
    if (state & kXSuper)
        flags |= EventModifier::Command;
    return flags;
}


// The character of a Latin-1 or Unicode keysym, in the basic plane; empty for other keysyms.
std::u16string CharactersOfKeysym(uint32_t keysym)
{
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
        return std::u16string(1, char16_t(keysym));
    if (keysym > kUnicodeKeysymBase && keysym - kUnicodeKeysymBase <= 0xffff)
        return std::u16string(1, char16_t(keysym - kUnicodeKeysymBase));
    return {};
}

bool IsPrintable(const std::u16string& text)
{
    return !text.empty() && text[0] >= u' ' && text[0] != 0x7f;
}

// The text of a key pressed after a dead key: the character the two compose to. A toolkit that
// composed it already gave its text; a pair that composes to nothing types the key's text alone.
std::u16string TextAfterDeadKey(uint32_t deadKeysym, uint32_t keysym, const std::u16string& text)
{
    if (text != CharactersOfKeysym(keysym))
        return text;
    // Composition follows the locale, not the layout: any layout's table serves.
    static const std::shared_ptr<const rdplatform::XKeyboardLayout> compose = rdplatform::XKeyboardLayout::FromNames("us");
    const uint32_t composed = compose ? compose->ComposedCharacter(deadKeysym, keysym) : 0;
    if (composed == 0 || composed > 0xffff || (composed >= 0xd800 && composed <= 0xdfff))
        return text;
    return std::u16string(1, char16_t(composed));
}

} // namespace

void Keyboard::processXKeyInput(const XKeyInput& input)
{
    if (input.keysym == kKeysymLevel3Shift || input.keysym == kKeysymModeSwitch)
        return;
    const std::optional<uint16_t> keyCode = KeyboardDefinitions::keyCodeForXKeyCode(input.xKeyCode);
    if (!keyCode) {
        // A key code outside the table (a spare one that a tool remapped to a character the layout
        // lacks) has no key for the partner, but its text still goes, as Unicode.
        const uint32_t flags = EventFlagsOfXState(input.state);
        if (input.isPress && IsPrintable(input.text) &&
            !(flags & (EventModifier::Command | EventModifier::Control | EventModifier::Option)) &&
            m_keySender->isInputAllowed()) {
            KeyboardEvent event;
            event.type = KeyboardEvent::KeyDown;
            event.modifierFlags = flags;
            event.windowNumber = input.windowNumber;
            const uint32_t deadKeysym = std::exchange(m_pendingDeadKeysym, 0);
            processString(deadKeysym ? TextAfterDeadKey(deadKeysym, input.keysym, input.text) : input.text, event);
        }
        return;
    }
    KeyboardEvent event;
    event.keyCode = *keyCode;
    event.modifierFlags = EventFlagsOfXState(input.state);
    event.windowNumber = input.windowNumber;
    event.charactersIgnoringModifiers = CharactersOfKeysym(input.keysym);

    // The state of an X event is the one before it; a modifier change carries the one after.
    if (const auto flag = ModifierFlagOfKeyCode(*keyCode)) {
        event.type = KeyboardEvent::FlagsChanged;
        event.modifierFlags = input.isPress ? (event.modifierFlags | *flag) : (event.modifierFlags & ~*flag);
        processKeyEvent(event);
        return;
    }
    event.type = input.isPress ? KeyboardEvent::KeyDown : KeyboardEvent::KeyUp;
    if (input.isPress) {
        const uint32_t deadKeysym = std::exchange(m_pendingDeadKeysym, 0);
        // Alt picks no level of an X layout (AltGr does): a key typed with it is a shortcut.
        if (event.modifierFlags & (EventModifier::Command | EventModifier::Control | EventModifier::Option))
            processKeyEquivalent(event);
        else if (input.keysym == kKeysymReturn || input.keysym == kKeysymKeypadEnter)
            insertNewline(event);
        else if (input.keysym == kKeysymTab)
            insertTab(event);
        else if (input.keysym == kKeysymLeftTab)
            insertBacktab(event);
        else if (input.keysym == kKeysymBackSpace)
            deleteBackward(event);
        else if (input.keysym == kKeysymEscape)
            cancelOperation(event);
        else if (input.keysym >= kFirstDeadKeysym && input.keysym <= kLastDeadKeysym) {
            m_pendingDeadKeysym = input.keysym;
            processDeadKeyEvent(event);
        } else if (IsPrintable(input.text))
            processString(deadKeysym ? TextAfterDeadKey(deadKeysym, input.keysym, input.text) : input.text, event);
        else
            processKeyEquivalent(event);
    }
    processKeyEvent(event);
}

} // namespace rdgui
