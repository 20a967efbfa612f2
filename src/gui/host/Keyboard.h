// The keyboard of one remote-control session, both ways. Local key events of the remote screen
// view become key commands for the partner through the KeySender; key commands from the partner
// are typed on this computer through the key injector, using the key maps to turn the partner's
// virtual keys and text into this computer's keys. The bridge CKeyboard owns it.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "gui/host/KeyboardDefinitions.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace boost::signals2 {
class connection;
}

namespace rdgui {

class KeyInjecting;
class KeySending;
class UnicodeKeyMapping;

// One received virtual-key command.
struct KeyboardVirtualKeyCommand {
    uint32_t virtualKey = 0;
    bool extendedFlag = false;
    bool isKeyDown = false;
};

// A local key event as the sending side sees it: key codes in this keyboard's own code space.
struct KeyboardEvent {
    enum Type : uint8_t { KeyDown = 10, KeyUp = 11, FlagsChanged = 12 };

    Type type = KeyDown;
    uint16_t keyCode = 0;
    // EventModifier bits after the event.
    uint32_t modifierFlags = 0;
    int64_t windowNumber = 0;
    // What the key gives without modifiers, in UTF-16.
    std::u16string charactersIgnoringModifiers;
};

// A key event of the X display as a toolkit's key event carries it.
struct XKeyInput {
    bool isPress = true;
    // The X key code (evdev code + 8), the keysym the layout gave and the X modifier state
    // before the event.
    uint32_t xKeyCode = 0;
    uint32_t keysym = 0;
    uint32_t state = 0;
    // The text the key typed, in UTF-16; empty for keys without one.
    std::u16string text;
    int64_t windowNumber = 0;
};

class Keyboard {
public:
    // Received items that wait for the key map; more drop the oldest.
    static constexpr size_t kMaxBufferedItems = 256;
    // The user default that lets Command combinations reach a Windows or Linux partner, and the
    // suppression key of the message box that asks about it.
    static constexpr const wchar_t* kSendKeyCombinationsDefault = L"KeyboardSendKeyCombinations";
    static constexpr const wchar_t* kKeyInfoDialogSuppressionDefault = L"MsgBoxDontShow\\KeyInfoDialog";

    using UnicodeKeyMapCreator = std::function<std::shared_ptr<UnicodeKeyMapping>()>;
    using ShouldSendKeyCombinationsSlot = std::function<void(Keyboard& keyboard)>;

    // The injector posts the partner's keys; the creator makes the Unicode key map on first use.
    Keyboard(std::shared_ptr<KeySending> keySender, std::shared_ptr<KeyInjecting> keyInjector,
             UnicodeKeyMapCreator createUnicodeKeyMap);
    ~Keyboard();
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // Receiving side, from any thread.
    void receivedVirtualKeyCommand(const KeyboardVirtualKeyCommand& command);
    void receivedUnicode(uint16_t unit);
    // Releases the four modifier keys, whatever is held, and then every key the injector holds.
    void resetKeyboard();
    // The partner's reset: behind the commands that wait for the key map, so none of them goes
    // down after it; at once when none waits.
    void receivedReset();
    // Gives back what typing characters borrowed from the display (control has ended).
    void giveBackSpareKeys();
    // Forgets the commands that wait for the key map (they were granted before control went).
    void dropWaitingCommands();
    // The keyboard's key map finished building: replays what waited, in arrival order.
    void unicodeKeyMapDidInitialize();
    // A key map finished building; only this keyboard's own map readies it (the builds of every
    // map of the process are announced).
    void unicodeKeyMapDidInitialize(const UnicodeKeyMapping& map);
    std::shared_ptr<UnicodeKeyMapping> unicodeKeyMap();
    bool isUnicodeKeyMapInitialized() const;
    size_t bufferedCount() const;

    // Sending side, on the main thread.
    void processKeyEvent(const KeyboardEvent& event);
    // True when the event was sent.
    bool processKeyEquivalent(const KeyboardEvent& event);
    void processString(const std::u16string& text, const KeyboardEvent& event);
    void processDeadKeyEvent(const KeyboardEvent& event);
    void processModifierFlagsChanged(const KeyboardEvent& event);
    void processKeyDownEvent(const KeyboardEvent&) {}
    void processKeyUpEvent(const KeyboardEvent&) {}
    bool shouldContinueProcessing(const KeyboardEvent& event);
    // The text-system commands: each sends one key pressed and released.
    void insertNewline(const KeyboardEvent& event);
    void insertNewlineIgnoringFieldEditor(const KeyboardEvent& event) { insertNewline(event); }
    void insertTab(const KeyboardEvent& event);
    void insertTabIgnoringFieldEditor(const KeyboardEvent& event) { insertTab(event); }
    void insertBacktab(const KeyboardEvent& event);
    void deleteBackward(const KeyboardEvent& event);
    void cancelOperation(const KeyboardEvent& event);
    // There is no Force Quit window here: only logged.
    void openForceQuit();

    // One key event of the X display, dispatched as the remote screen view dispatches its
    // events: modifier keys as modifier changes, editing keys as text-system commands, dead keys,
    // text, and every other key press as a key equivalent.
    void processXKeyInput(const XKeyInput& input);

    // Called (on the main thread) the first time a Command key for a Windows or Linux partner
    // finds the combinations off, so the controller may ask the user.
    boost::signals2::connection ConnectShouldSendKeyCombinations(const ShouldSendKeyCombinationsSlot& slot);

    bool promptUserIfCombinationsShouldBeSent() const { return m_promptUserIfCombinationsShouldBeSent; }
    void setPromptUserIfCombinationsShouldBeSent(bool prompt) { m_promptUserIfCombinationsShouldBeSent = prompt; }
    const std::shared_ptr<KeySending>& keySender() const { return m_keySender; }
    const std::shared_ptr<KeyInjecting>& keyInjector() const { return m_keyInjector; }

private:
    struct Signals;
    struct MapObserver;
    struct BufferedReset {};
    using BufferedItem = std::variant<uint16_t, KeyboardVirtualKeyCommand, BufferedReset>;

    void Buffer(const BufferedItem& item);
    void SendOptionReleasedThenTapped(int64_t windowNumber);
    void SendKeyCode(uint16_t keyCode, int64_t windowNumber);
    bool IsPartnerPC() const;

    const std::shared_ptr<KeySending> m_keySender;
    const std::shared_ptr<KeyInjecting> m_keyInjector;
    const UnicodeKeyMapCreator m_createUnicodeKeyMap;
    const std::unique_ptr<Signals> m_signals;
    // Lets the builder thread of a map reach this keyboard until the destructor cuts it off.
    const std::shared_ptr<MapObserver> m_mapObserver;

    // Guards the receiving side: the map's creation, the flag and the buffer. Replaying the
    // buffer calls the receivers again under it.
    mutable std::recursive_mutex m_lock;
    std::shared_ptr<UnicodeKeyMapping> m_unicodeKeyMap;
    bool m_unicodeKeyMapDidInitialize = false;
    std::deque<BufferedItem> m_bufferedUnicodes;

    bool m_promptUserIfCombinationsShouldBeSent = true;
    // The dead keysym of the X key pressed last, which the next key's character composes with.
    uint32_t m_pendingDeadKeysym = 0;
    rdhelper::LogRepeatLimiter m_log;
};

} // namespace rdgui
