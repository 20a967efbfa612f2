#include "platform/XTestKeyInjection.h"

#include "platform/MonotonicClock.h"
#include "platform/XKeyboardLayout.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace rdplatform {

namespace {

int IgnoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

// The modifier a keysym's key holds, 0 for other keys (Caps Lock locks; it is an ordinary key).
uint32_t ModifierOfKeysym(KeySym sym)
{
    switch (sym) {
    case XK_Shift_L:
    case XK_Shift_R:
        return XTestKeyInjection::Shift;
    case XK_Control_L:
    case XK_Control_R:
        return XTestKeyInjection::Control;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return XTestKeyInjection::Alt;
    case XK_ISO_Level3_Shift:
        return XTestKeyInjection::LevelThree;
    case XK_Super_L:
    case XK_Super_R:
        return XTestKeyInjection::Super;
    default:
        return 0;
    }
}

constexpr uint32_t kModifiers[] = {XTestKeyInjection::Shift, XTestKeyInjection::Control, XTestKeyInjection::Alt,
                                   XTestKeyInjection::LevelThree, XTestKeyInjection::Super};
constexpr KeySym kModifierKeysyms[] = {XK_Shift_L, XK_Control_L, XK_Alt_L, XK_ISO_Level3_Shift, XK_Super_L};

class XTestKeys final : public XTestKeyInjection {
public:
    XTestKeys(Display* display, Clock clock) : m_display(display), m_clock(std::move(clock))
    {
        XDisplayKeycodes(m_display, &m_minKeyCode, &m_maxKeyCode);
        // The group follows the server's notices of its changes, whoever makes them.
        int opcode = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        m_groupNotices = XkbQueryExtension(m_display, &opcode, &m_xkbEventBase, &errorBase, &major, &minor) &&
                         XkbSelectEventDetails(m_display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask,
                                               XkbGroupStateMask);
        FindSpareKeyCodes();
        m_tokens = kRemapBurst;
        m_tokenTime = m_clock();
    }

    ~XTestKeys() override
    {
        ReleaseAll();
        RestoreSpareKeyCodes();
        XSync(m_display, False);
        XCloseDisplay(m_display);
    }
    XTestKeys(const XTestKeys&) = delete;
    XTestKeys& operator=(const XTestKeys&) = delete;

    bool PostKey(uint32_t xKeyCode, bool isKeyDown, uint32_t modifiers) override
    {
        if (!InRange(xKeyCode))
            return false;
        DrainEvents();
        if (const uint32_t modifier = ModifierOfKeysym(XkbKeycodeToKeysym(m_display, KeyCode(xKeyCode), 0, 0))) {
            if (isKeyDown && !m_held.count(xKeyCode))
                Press(xKeyCode, modifier);
            else if (!isKeyDown && m_held.count(xKeyCode))
                Release(xKeyCode);
            return true;
        }
        if (!isKeyDown) {
            if (m_held.count(xKeyCode))
                Release(xKeyCode);
            return true;
        }
        WithModifiers(modifiers, [&] { Press(xKeyCode, 0); });
        return true;
    }

    bool TypeCharacter(uint32_t character) override
    {
        m_lastSpareKeyCode = 0;
        const KeySym sym = KeysymForCharacter(character);
        if (sym == 0)
            return false;
        DrainEvents();
        uint32_t keyCode = MappedSpareKeyCode(sym);
        if (keyCode != 0 && ServerSymbol(keyCode) != sym) {
            // The keymap was replaced since the remap (another layout): the spare key codes are
            // those of the new one.
            FindSpareKeyCodesAnew();
            keyCode = 0;
        }
        if (keyCode == 0)
            keyCode = KeyCodeOnFirstLevel(sym);
        else
            m_lastSpareKeyCode = keyCode;
        if (keyCode == 0)
            m_lastSpareKeyCode = keyCode = RemapSpareKeyCode(sym);
        if (keyCode == 0)
            return false;
        WithModifiers(0, [&] {
            XTestFakeKeyEvent(m_display, keyCode, True, CurrentTime);
            XTestFakeKeyEvent(m_display, keyCode, False, CurrentTime);
        });
        return true;
    }

    void ReleaseAll() override
    {
        for (const auto& [keyCode, modifier] : m_held)
            XTestFakeKeyEvent(m_display, keyCode, False, CurrentTime);
        m_held.clear();
        XFlush(m_display);
    }

    void RestoreSpareKeyCodes() override
    {
        std::vector<uint32_t> keyCodes;
        for (const auto& [keyCode, sym] : m_spareSymbols)
            keyCodes.push_back(keyCode);
        RestoreSpareKeyCodes(keyCodes);
    }

    void RestoreSpareKeyCodes(const std::vector<uint32_t>& keyCodes) override
    {
        for (const uint32_t keyCode : keyCodes) {
            const auto found = m_spareSymbols.find(keyCode);
            if (found == m_spareSymbols.end())
                continue;
            // A key a local program mapped since is its own now.
            if (ServerSymbol(keyCode) == found->second) {
                KeySym none[2] = {NoSymbol, NoSymbol};
                XChangeKeyboardMapping(m_display, int(keyCode), 2, none, 1);
            }
            m_spareSymbols.erase(found);
        }
        XFlush(m_display);
    }

    uint32_t LastSpareKeyCode() const override { return m_lastSpareKeyCode; }

    uint32_t HeldKeyCount() const override { return uint32_t(m_held.size()); }
    uint64_t RemapCount() const override { return m_remaps; }

    void Flush() override { XFlush(m_display); }

    void Sync() override
    {
        XSync(m_display, False);
        DrainEvents();
    }

private:
    bool InRange(uint32_t keyCode) const
    {
        return int(keyCode) >= m_minKeyCode && int(keyCode) <= m_maxKeyCode;
    }

    void Press(uint32_t keyCode, uint32_t modifier)
    {
        XTestFakeKeyEvent(m_display, keyCode, True, CurrentTime);
        m_held[keyCode] = modifier;
    }

    void Release(uint32_t keyCode)
    {
        XTestFakeKeyEvent(m_display, keyCode, False, CurrentTime);
        m_held.erase(keyCode);
    }

    // Runs the key event with exactly the wanted modifiers down: missing ones are pressed before
    // and released after, unwanted held ones released before and pressed again after.
    template <class Event>
    void WithModifiers(uint32_t wanted, Event event)
    {
        uint32_t held = 0;
        for (const auto& [keyCode, modifier] : m_held)
            held |= modifier;
        std::vector<uint32_t> pressed;
        std::vector<uint32_t> released;
        for (const auto& [keyCode, modifier] : m_held)
            if (modifier != 0 && !(wanted & modifier))
                released.push_back(keyCode);
        for (uint32_t keyCode : released)
            XTestFakeKeyEvent(m_display, keyCode, False, CurrentTime);
        for (std::size_t i = 0; i < std::size(kModifiers); ++i) {
            if (!(wanted & kModifiers[i]) || (held & kModifiers[i]))
                continue;
            const KeyCode keyCode = XKeysymToKeycode(m_display, kModifierKeysyms[i]);
            if (keyCode == 0)
                continue;
            XTestFakeKeyEvent(m_display, keyCode, True, CurrentTime);
            pressed.push_back(keyCode);
        }
        event();
        for (auto it = pressed.rbegin(); it != pressed.rend(); ++it)
            XTestFakeKeyEvent(m_display, *it, False, CurrentTime);
        for (uint32_t keyCode : released)
            XTestFakeKeyEvent(m_display, keyCode, True, CurrentTime);
    }

    uint32_t KeyCodeOnFirstLevel(KeySym sym)
    {
        const KeyCode keyCode = XKeysymToKeycode(m_display, sym);
        if (keyCode == 0)
            return 0;
        return XkbKeycodeToKeysym(m_display, keyCode, CurrentGroup(), 0) == sym ? keyCode : 0;
    }

    // The layout group: asked of the server once, then taken from its notices. Their reading is a
    // call that does not wait, where asking would be a round trip per character.
    int CurrentGroup()
    {
        if (m_groupNotices)
            DrainEvents(QueuedAfterReading);
        if (!m_groupKnown || !m_groupNotices) {
            XkbStateRec state{};
            XkbGetState(m_display, XkbUseCoreKbd, &state);
            m_group = state.group;
            m_groupKnown = true;
        }
        return m_group;
    }

    uint32_t MappedSpareKeyCode(KeySym sym) const
    {
        for (const auto& [keyCode, mapped] : m_spareSymbols)
            if (mapped == sym)
                return keyCode;
        return 0;
    }

    // The next spare key code in turn, mapped to the keysym while the rate allows.
    uint32_t RemapSpareKeyCode(KeySym sym)
    {
        if (m_spares.empty() || !TakeRemapToken())
            return 0;
        // A key code that was spare in the keymap this object last read may carry a key of a
        // layout set since: it is never taken over.
        const auto stillSpare = [this](uint32_t keyCode) {
            const auto mapped = m_spareSymbols.find(keyCode);
            return ServerSymbol(keyCode) == (mapped == m_spareSymbols.end() ? NoSymbol : mapped->second);
        };
        if (!stillSpare(m_spares[m_nextSpare])) {
            FindSpareKeyCodesAnew();
            if (m_spares.empty())
                return 0;
        }
        const uint32_t keyCode = m_spares[m_nextSpare];
        m_nextSpare = (m_nextSpare + 1) % m_spares.size();
        KeySym symbols[2] = {sym, sym};
        XChangeKeyboardMapping(m_display, int(keyCode), 2, symbols, 1);
        m_spareSymbols[keyCode] = sym;
        ++m_remaps;
        return keyCode;
    }

    bool TakeRemapToken()
    {
        const uint64_t now = m_clock();
        const uint64_t refill = (now - m_tokenTime) * kRemapsPerSecond / 1000;
        if (refill > 0) {
            m_tokens = uint32_t(std::min<uint64_t>(kRemapBurst, m_tokens + refill));
            m_tokenTime += refill * 1000 / kRemapsPerSecond;
        }
        if (m_tokens == 0)
            return false;
        --m_tokens;
        return true;
    }

    // The first keysym the server gives the key code now (a round trip: Xlib's copy of the keymap
    // follows a change only once its notice has been read).
    KeySym ServerSymbol(uint32_t keyCode)
    {
        int perKeyCode = 0;
        KeySym* symbols = XGetKeyboardMapping(m_display, KeyCode(keyCode), 1, &perKeyCode);
        if (!symbols)
            return NoSymbol;
        KeySym first = NoSymbol;
        for (int i = 0; i < perKeyCode && first == NoSymbol; ++i)
            first = symbols[i];
        XFree(symbols);
        return first;
    }

    // After a change of the keymap by another client: the remaps that still stand stay this
    // object's (to be restored), the others are forgotten, and empty key codes found again.
    void FindSpareKeyCodesAnew()
    {
        std::map<uint32_t, KeySym> standing;
        for (const auto& [keyCode, sym] : m_spareSymbols)
            if (ServerSymbol(keyCode) == sym)
                standing.emplace(keyCode, sym);
        m_spareSymbols = std::move(standing);
        m_spares.clear();
        for (const auto& [keyCode, sym] : m_spareSymbols)
            m_spares.push_back(keyCode);
        m_nextSpare = 0;
        FindSpareKeyCodes();
    }

    // Key codes without any keysym, from the top of the range down.
    void FindSpareKeyCodes()
    {
        const int count = m_maxKeyCode - m_minKeyCode + 1;
        int perKeyCode = 0;
        KeySym* symbols = XGetKeyboardMapping(m_display, KeyCode(m_minKeyCode), count, &perKeyCode);
        if (!symbols)
            return;
        for (int keyCode = m_maxKeyCode; keyCode >= m_minKeyCode && m_spares.size() < kMaxSpareKeyCodes; --keyCode) {
            const KeySym* row = symbols + std::ptrdiff_t(keyCode - m_minKeyCode) * perKeyCode;
            if (std::all_of(row, row + perKeyCode, [](KeySym s) { return s == NoSymbol; }))
                m_spares.push_back(uint32_t(keyCode));
        }
        XFree(symbols);
    }

    // Every client gets the mapping notices; unread they would pile up in this connection's queue.
    // Only what Xlib has read already is taken (QueuedAlready): asking the socket would cost a call
    // per key. The group's notices are read from the socket (QueuedAfterReading) where it matters.
    void DrainEvents(int mode = QueuedAlready)
    {
        while (XEventsQueued(m_display, mode) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == MappingNotify)
                XRefreshKeyboardMapping(&event.xmapping);
            else if (m_groupNotices && event.type == m_xkbEventBase &&
                     reinterpret_cast<const XkbAnyEvent&>(event).xkb_type == XkbStateNotify)
                m_group = reinterpret_cast<const XkbStateNotifyEvent&>(event).group;
        }
    }

    Display* m_display;
    Clock m_clock;
    int m_minKeyCode = 8;
    int m_maxKeyCode = 255;
    // Held key codes with the modifier each holds (0 for other keys).
    std::map<uint32_t, uint32_t> m_held;
    std::vector<uint32_t> m_spares;
    std::size_t m_nextSpare = 0;
    std::map<uint32_t, KeySym> m_spareSymbols;
    uint32_t m_tokens = 0;
    uint64_t m_tokenTime = 0;
    uint64_t m_remaps = 0;
    uint32_t m_lastSpareKeyCode = 0;
    bool m_groupNotices = false;
    int m_xkbEventBase = 0;
    bool m_groupKnown = false;
    int m_group = 0;
};

} // namespace

std::unique_ptr<XTestKeyInjection> XTestKeyInjection::Open(const std::string& displayName, std::string* problem,
                                                           Clock clock)
{
    XSetErrorHandler(IgnoreXErrors);
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) {
        if (problem)
            *problem = "cannot open the X display";
        return nullptr;
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        XCloseDisplay(display);
        if (problem)
            *problem = "the X server has no XTest";
        return nullptr;
    }
    if (!clock)
        clock = [] { return MonotonicClock::NowMilliseconds(); };
    return std::make_unique<XTestKeys>(display, std::move(clock));
}

} // namespace rdplatform
