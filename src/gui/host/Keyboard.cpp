// Both directions of a session's keyboard: received key commands typed through the injector,
// local key events sent as key commands.
#include "gui/host/Keyboard.h"

#include "core/Logging.h"
#include "gui/host/KeyCodeMap.h"
#include "gui/host/KeyCombinationEventCreation.h"
#include "gui/host/KeyInjecting.h"
#include "gui/host/KeySender.h"
#include "gui/host/UnicodeKeyMap.h"
#include "settings/RDUserDefaults.h"

#include <boost/format.hpp>
#include <boost/signals2/signal.hpp>

#include <cwctype>
#include <optional>

namespace rdgui {

struct Keyboard::Signals {
    boost::signals2::signal<void(Keyboard&)> shouldSendKeyCombinations;
    boost::signals2::scoped_connection mapFinished;
};

// A finished build runs on the map's thread, possibly while the keyboard goes: the destructor
// clears the pointer under the lock, which waits for a replay that is running.
struct Keyboard::MapObserver {
    std::mutex lock;
    Keyboard* keyboard = nullptr;
};

namespace {

// The virtual key of Option (alt), which text typed with Option held is wrapped in for a PC.
constexpr uint32_t kVirtualKeyAlt = 18;

const KeyCodeMap& Keys()
{
    return KeyCodeMap::sharedInstance();
}

bool ReadDefault(const wchar_t* key)
{
    return rdhelper::RDUserDefaults::rdUserDefaults()->boolForKey(key);
}

// One injector transaction around the keys of one received command.
class Transaction {
public:
    explicit Transaction(KeyInjecting& injector) : m_injector(injector) { m_injector.beginTransaction(); }
    ~Transaction() { m_injector.endTransaction(); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    KeyInjecting& m_injector;
};

} // namespace

Keyboard::Keyboard(std::shared_ptr<KeySending> keySender, std::shared_ptr<KeyInjecting> keyInjector,
                   UnicodeKeyMapCreator createUnicodeKeyMap)
    : m_keySender(std::move(keySender)), m_keyInjector(std::move(keyInjector)),
      m_createUnicodeKeyMap(std::move(createUnicodeKeyMap)), m_signals(std::make_unique<Signals>()),
      m_mapObserver(std::make_shared<MapObserver>()),
      m_promptUserIfCombinationsShouldBeSent(!ReadDefault(kKeyInfoDialogSuppressionDefault)),
      m_log([] { return std::wstring(L"Keyboard"); })
{
    m_mapObserver->keyboard = this;
    m_signals->mapFinished =
        UnicodeKeyMap::ConnectInitializationFinished([observer = m_mapObserver](const UnicodeKeyMap& map) {
            const std::lock_guard<std::mutex> lock(observer->lock);
            if (observer->keyboard)
                observer->keyboard->unicodeKeyMapDidInitialize(map);
        });
}

Keyboard::~Keyboard()
{
    m_signals->mapFinished.disconnect();
    const std::lock_guard<std::mutex> lock(m_mapObserver->lock);
    m_mapObserver->keyboard = nullptr;
}

std::shared_ptr<UnicodeKeyMapping> Keyboard::unicodeKeyMap()
{
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_unicodeKeyMap && m_createUnicodeKeyMap)
        m_unicodeKeyMap = m_createUnicodeKeyMap();
    return m_unicodeKeyMap;
}

bool Keyboard::isUnicodeKeyMapInitialized() const
{
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_unicodeKeyMapDidInitialize;
}

size_t Keyboard::bufferedCount() const
{
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_bufferedUnicodes.size();
}

void Keyboard::Buffer(const BufferedItem& item)
{
    if (m_bufferedUnicodes.size() >= kMaxBufferedItems) {
        m_bufferedUnicodes.pop_front();
        RD_LOG_LIMITED(m_log, L"buffer full", rdhelper::LogLevel::Warning,
                       boost::wformat(L"Keyboard: more than %1% key commands wait for the key map, the oldest is dropped") %
                           kMaxBufferedItems);
    }
    m_bufferedUnicodes.push_back(item);
}

void Keyboard::receivedVirtualKeyCommand(const KeyboardVirtualKeyCommand& command)
{
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_unicodeKeyMapDidInitialize) {
        Buffer(command);
        (void)unicodeKeyMap();
        return;
    }
    if (Keys().keyCodesForVirtualKey(command.virtualKey, command.extendedFlag).empty()) {
        RD_LOG_LIMITED(m_log, L"no key code", rdhelper::LogLevel::Info,
                       boost::wformat(L"Keyboard: virtual key %1% (extended %2%) has no key here, dropped") %
                           command.virtualKey % int(command.extendedFlag));
        return;
    }
    const uint16_t keyCode = Keys().keyCodeForVirtualKey(command.virtualKey, command.extendedFlag);
    const Transaction transaction(*m_keyInjector);
    m_keyInjector->postKeyCode(keyCode, command.isKeyDown);
}

void Keyboard::receivedUnicode(uint16_t unit)
{
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    const std::shared_ptr<UnicodeKeyMapping> map = unicodeKeyMap();
    // The map answers from the moment its build is done, a little before its announcement reaches
    // this keyboard: a character typed in between would overtake the commands still waiting.
    if (!m_unicodeKeyMapDidInitialize) {
        Buffer(unit);
        return;
    }
    const Transaction transaction(*m_keyInjector);
    const std::optional<UnicodeKeyMapEntry> entry = map ? map->mappingForUnicode(unit) : std::nullopt;
    if (entry) {
        if (const auto combination = entry->firstCombination())
            performKeyCombinationWithKeyInjector(*combination, *m_keyInjector);
    } else {
        m_keyInjector->postUnicode(unit);
    }
}

void Keyboard::unicodeKeyMapDidInitialize(const UnicodeKeyMapping& map)
{
    // The map is made under this lock, so a build that ends at once still finds it set here.
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (&map == m_unicodeKeyMap.get())
        unicodeKeyMapDidInitialize();
}

void Keyboard::unicodeKeyMapDidInitialize()
{
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_unicodeKeyMapDidInitialize = true;
    std::deque<BufferedItem> buffered;
    buffered.swap(m_bufferedUnicodes);
    for (const BufferedItem& item : buffered) {
        if (const auto* unit = std::get_if<uint16_t>(&item))
            receivedUnicode(*unit);
        else if (const auto* command = std::get_if<KeyboardVirtualKeyCommand>(&item))
            receivedVirtualKeyCommand(*command);
        else
            resetKeyboard();
    }
}

void Keyboard::resetKeyboard()
{
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    const Transaction transaction(*m_keyInjector);
    for (const uint16_t keyCode : {KeyCode::Shift, KeyCode::Option, KeyCode::Control, KeyCode::Command})
        m_keyInjector->postKeyCode(keyCode, false);
    // The partner may hold other keys too, and on a shared display they would stay down.
    m_keyInjector->releaseAllKeys();
}

void Keyboard::receivedReset()
{
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_bufferedUnicodes.empty())
        resetKeyboard();
    else
        Buffer(BufferedReset{});
}

void Keyboard::giveBackSpareKeys()
{
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    const Transaction transaction(*m_keyInjector);
    m_keyInjector->giveBackSpareKeys();
}

void Keyboard::dropWaitingCommands()
{
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_bufferedUnicodes.clear();
}

bool Keyboard::IsPartnerPC() const
{
    return m_keySender->isRemoteMachineLinux() || m_keySender->isRemoteMachineWindows();
}

bool Keyboard::shouldContinueProcessing(const KeyboardEvent& event)
{
    if (!m_keySender->isInputAllowed())
        return false;
    if (!IsPartnerPC())
        return true;
    if (!(event.modifierFlags & EventModifier::Command) && event.keyCode != KeyCode::Command &&
        event.keyCode != KeyCode::RightCommand)
        return true;
    if (event.type == KeyboardEvent::KeyDown && m_promptUserIfCombinationsShouldBeSent &&
        !ReadDefault(kSendKeyCombinationsDefault)) {
        m_promptUserIfCombinationsShouldBeSent = false;
        m_signals->shouldSendKeyCombinations(*this);
    }
    return ReadDefault(kSendKeyCombinationsDefault);
}

void Keyboard::processKeyEvent(const KeyboardEvent& event)
{
    if (!shouldContinueProcessing(event))
        return;
    switch (event.type) {
    case KeyboardEvent::FlagsChanged:
        processModifierFlagsChanged(event);
        break;
    case KeyboardEvent::KeyDown:
        processKeyDownEvent(event);
        break;
    case KeyboardEvent::KeyUp:
        processKeyUpEvent(event);
        break;
    }
}

void Keyboard::processModifierFlagsChanged(const KeyboardEvent& event)
{
    const uint16_t keyCode = event.keyCode;
    if (keyCode == KeyCode::CapsLock)
        return;
    const bool isShift = keyCode == KeyCode::Shift || keyCode == KeyCode::RightShift;
    if (m_keySender->isRemoteMachineWindows() && (event.modifierFlags & EventModifier::Option) && isShift)
        return;
    const uint32_t virtualKey = Keys().virtualKeyForKeyCode(keyCode);
    if (virtualKey == 0)
        return;
    uint32_t flag = 0;
    if (keyCode == KeyCode::Command || keyCode == KeyCode::RightCommand)
        flag = EventModifier::Command;
    else if (isShift)
        flag = EventModifier::Shift;
    else if (keyCode == KeyCode::Option || keyCode == KeyCode::RightOption)
        flag = EventModifier::Option;
    else if (keyCode == KeyCode::Control || keyCode == KeyCode::RightControl)
        flag = EventModifier::Control;
    const bool pressed = (event.modifierFlags & flag) != 0;
    m_keySender->sendVirtualKey(virtualKey, event.windowNumber, Keys().extendedFlagForKeyCode(keyCode), pressed);
}

bool Keyboard::processKeyEquivalent(const KeyboardEvent& event)
{
    if (!shouldContinueProcessing(event) || event.type != KeyboardEvent::KeyDown)
        return false;
    uint16_t keyCode = event.keyCode;
    std::u16string lower = event.charactersIgnoringModifiers;
    for (char16_t& c : lower)
        c = char16_t(std::towlower(wint_t(c)));
    const std::shared_ptr<UnicodeKeyMapping> map = unicodeKeyMap();
    const std::optional<UnicodeKeyMapEntry> entry = map ? map->mappingForString(lower) : std::nullopt;
    if (entry && entry->unicode() > u' ') {
        if (const auto combination = entry->firstCombination())
            keyCode = combination->keyCode();
    }
    if (!IsPartnerPC() && entry) {
        m_keySender->sendUnicode(entry->unicode(), event.windowNumber);
        return true;
    }
    // A key without a virtual key (space, punctuation) is not sent as one: the partner would read
    // virtual key 0.
    const uint32_t virtualKey = Keys().virtualKeyForKeyCode(keyCode);
    if (virtualKey == 0)
        return false;
    m_keySender->sendVirtualKey(virtualKey, event.windowNumber, Keys().extendedFlagForKeyCode(keyCode));
    return true;
}

void Keyboard::SendOptionReleasedThenTapped(int64_t windowNumber)
{
    m_keySender->sendVirtualKey(kVirtualKeyAlt, windowNumber, false, false);
    m_keySender->sendVirtualKey(kVirtualKeyAlt, windowNumber, false);
}

void Keyboard::processString(const std::u16string& text, const KeyboardEvent& event)
{
    const bool wrapInOption = IsPartnerPC() && (event.modifierFlags & EventModifier::Option);
    if (wrapInOption)
        SendOptionReleasedThenTapped(event.windowNumber);
    for (const char16_t unit : text)
        m_keySender->sendUnicode(uint16_t(unit), event.windowNumber);
    if (wrapInOption) {
        m_keySender->sendVirtualKey(kVirtualKeyAlt, event.windowNumber, false);
        m_keySender->sendVirtualKey(kVirtualKeyAlt, event.windowNumber, false, true);
    }
}

void Keyboard::processDeadKeyEvent(const KeyboardEvent& event)
{
    if (IsPartnerPC() && (event.modifierFlags & EventModifier::Option))
        SendOptionReleasedThenTapped(event.windowNumber);
}

void Keyboard::SendKeyCode(uint16_t keyCode, int64_t windowNumber)
{
    const uint32_t virtualKey = Keys().virtualKeyForKeyCode(keyCode);
    if (virtualKey != 0)
        m_keySender->sendVirtualKey(virtualKey, windowNumber, Keys().extendedFlagForKeyCode(keyCode));
}

void Keyboard::insertNewline(const KeyboardEvent& event)
{
    SendKeyCode(event.keyCode, event.windowNumber);
}

void Keyboard::insertTab(const KeyboardEvent& event)
{
    SendKeyCode(KeyCode::Tab, event.windowNumber);
}

void Keyboard::insertBacktab(const KeyboardEvent& event)
{
    SendKeyCode(KeyCode::Tab, event.windowNumber);
}

void Keyboard::deleteBackward(const KeyboardEvent& event)
{
    SendKeyCode(KeyCode::Delete, event.windowNumber);
}

void Keyboard::cancelOperation(const KeyboardEvent& event)
{
    SendKeyCode(KeyCode::Escape, event.windowNumber);
}

void Keyboard::openForceQuit()
{
    RD_LOG(rdhelper::LogLevel::Info, L"Keyboard::openForceQuit(): this system has no Force Quit window, nothing is opened");
}

boost::signals2::connection Keyboard::ConnectShouldSendKeyCombinations(const ShouldSendKeyCombinationsSlot& slot)
{
    return m_signals->shouldSendKeyCombinations.connect(slot);
}

} // namespace rdgui
