#include "platform/XKeyboardLayout.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace rdplatform {

namespace {

// The dead keysyms: dead_grave to dead_longsolidusoverlay.
constexpr uint32_t kFirstDeadKeysym = 0xfe50;
constexpr uint32_t kLastDeadKeysym = 0xfe93;

struct ContextDeleter {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct StateDeleter {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
struct ComposeTableDeleter {
    void operator()(xkb_compose_table* table) const { xkb_compose_table_unref(table); }
};
struct ComposeStateDeleter {
    void operator()(xkb_compose_state* state) const { xkb_compose_state_unref(state); }
};
struct ConnectionDeleter {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

using ContextPtr = std::unique_ptr<xkb_context, ContextDeleter>;
using KeymapPtr = std::unique_ptr<xkb_keymap, KeymapDeleter>;
using StatePtr = std::unique_ptr<xkb_state, StateDeleter>;
using ComposeTablePtr = std::unique_ptr<xkb_compose_table, ComposeTableDeleter>;
using ComposeStatePtr = std::unique_ptr<xkb_compose_state, ComposeStateDeleter>;

std::string ComposeLocale()
{
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return "C";
}

// The compose table of the user's locale, read once: its file takes milliseconds to parse.
xkb_compose_table* SharedComposeTable(xkb_context* context)
{
    static std::mutex lock;
    static ComposeTablePtr table;
    static bool tried = false;
    std::lock_guard<std::mutex> guard(lock);
    if (!tried) {
        tried = true;
        table.reset(xkb_compose_table_new_from_locale(context, ComposeLocale().c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS));
        if (!table)
            table.reset(xkb_compose_table_new_from_locale(context, "C", XKB_COMPOSE_COMPILE_NO_FLAGS));
    }
    return table.get();
}

// A compose state per thread, for the table it was made for: the layout is read from several
// threads and a state is reset for every question.
xkb_compose_state* ThreadComposeState(xkb_compose_table* table)
{
    thread_local ComposeStatePtr state;
    thread_local xkb_compose_table* stateTable = nullptr;
    if (stateTable != table) {
        state.reset(table ? xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS) : nullptr);
        stateTable = table;
    }
    if (state)
        xkb_compose_state_reset(state.get());
    return state.get();
}

uint32_t DecodeSingleUtf8(const char* text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    uint32_t code = 0;
    int extra = 0;
    if (bytes[0] < 0x80) {
        code = bytes[0];
    } else if ((bytes[0] & 0xE0) == 0xC0) {
        code = bytes[0] & 0x1F;
        extra = 1;
    } else if ((bytes[0] & 0xF0) == 0xE0) {
        code = bytes[0] & 0x0F;
        extra = 2;
    } else if ((bytes[0] & 0xF8) == 0xF0) {
        code = bytes[0] & 0x07;
        extra = 3;
    } else {
        return 0;
    }
    for (int i = 1; i <= extra; ++i) {
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (bytes[i] & 0x3F);
    }
    return bytes[extra + 1] == 0 ? code : 0; // more than one character counts as none
}

class XkbLayout final : public XKeyboardLayout {
public:
    XkbLayout(ContextPtr context, KeymapPtr keymap, xkb_layout_index_t group, std::string code)
        : m_context(std::move(context)), m_keymap(std::move(keymap)), m_group(group), m_code(std::move(code))
    {
        const xkb_mod_index_t shift = xkb_keymap_mod_get_index(m_keymap.get(), XKB_MOD_NAME_SHIFT);
        const xkb_mod_index_t control = xkb_keymap_mod_get_index(m_keymap.get(), XKB_MOD_NAME_CTRL);
        xkb_mod_index_t levelThree = xkb_keymap_mod_get_index(m_keymap.get(), "LevelThree");
        if (levelThree == XKB_MOD_INVALID)
            levelThree = xkb_keymap_mod_get_index(m_keymap.get(), "Mod5");
        // A third level that no key of the layout reaches types nothing.
        if (!HasKeyWithKeysym(XKB_KEY_ISO_Level3_Shift))
            levelThree = XKB_MOD_INVALID;
        for (uint32_t modifiers = 0; modifiers < kModifierCombinations; ++modifiers) {
            xkb_mod_mask_t mask = 0;
            if ((modifiers & Shift) && shift != XKB_MOD_INVALID)
                mask |= 1u << shift;
            if ((modifiers & Control) && control != XKB_MOD_INVALID)
                mask |= 1u << control;
            if ((modifiers & LevelThree) && levelThree != XKB_MOD_INVALID)
                mask |= 1u << levelThree;
            m_states[modifiers].reset(xkb_state_new(m_keymap.get()));
            xkb_state_update_mask(m_states[modifiers].get(), mask, 0, 0, 0, 0, m_group);
        }
        m_compose = SharedComposeTable(m_context.get());
        const char* name = xkb_keymap_layout_get_name(m_keymap.get(), m_group);
        m_name = name ? name : std::string();
    }

    std::string Name() const override { return m_name; }

    bool HasKeyWithKeysym(xkb_keysym_t keysym) const
    {
        const xkb_keycode_t last = xkb_keymap_max_keycode(m_keymap.get());
        for (xkb_keycode_t key = xkb_keymap_min_keycode(m_keymap.get()); key <= last; ++key) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(m_keymap.get(), key, m_group, 0, &syms);
            for (int i = 0; i < count; ++i)
                if (syms[i] == keysym)
                    return true;
        }
        return false;
    }
    std::string LayoutCode() const override { return m_code; }

    bool HasIsoKey() const override
    {
        constexpr xkb_keycode_t kIsoKey = 94;
        const xkb_keysym_t* syms = nullptr;
        return xkb_keymap_key_get_syms_by_level(m_keymap.get(), kIsoKey, m_group, 0, &syms) > 0 &&
               syms[0] != XKB_KEY_NoSymbol;
    }

    uint32_t Keysym(uint32_t xKeyCode, uint32_t modifiers) const override
    {
        if (modifiers >= kModifierCombinations)
            return 0;
        return xkb_state_key_get_one_sym(m_states[modifiers].get(), xKeyCode);
    }

    uint32_t DeadKeysym(uint32_t xKeyCode, uint32_t modifiers) const override
    {
        const uint32_t sym = Keysym(xKeyCode, modifiers);
        if (sym < kFirstDeadKeysym || sym > kLastDeadKeysym)
            return 0;
        xkb_compose_state* state = ThreadComposeState(m_compose);
        if (!state || xkb_compose_state_feed(state, sym) != XKB_COMPOSE_FEED_ACCEPTED)
            return 0;
        return xkb_compose_state_get_status(state) == XKB_COMPOSE_COMPOSING ? sym : 0;
    }

    uint32_t Character(uint32_t xKeyCode, uint32_t modifiers, uint32_t deadKeysym) const override
    {
        if (modifiers >= kModifierCombinations)
            return 0;
        if (deadKeysym == 0)
            return xkb_state_key_get_utf32(m_states[modifiers].get(), xKeyCode);
        return ComposedCharacter(deadKeysym, Keysym(xKeyCode, modifiers));
    }

    uint32_t ComposedCharacter(uint32_t deadKeysym, uint32_t keysym) const override
    {
        xkb_compose_state* state = ThreadComposeState(m_compose);
        if (keysym == XKB_KEY_NoSymbol || !state)
            return 0;
        xkb_compose_state_feed(state, deadKeysym);
        if (xkb_compose_state_feed(state, keysym) != XKB_COMPOSE_FEED_ACCEPTED ||
            xkb_compose_state_get_status(state) != XKB_COMPOSE_COMPOSED)
            return 0;
        // Most results have a keysym of their own; the others only a text.
        if (const xkb_keysym_t result = xkb_compose_state_get_one_sym(state); result != XKB_KEY_NoSymbol)
            return xkb_keysym_to_utf32(result);
        char text[16] = {};
        const int length = xkb_compose_state_get_utf8(state, text, sizeof(text));
        if (length <= 0 || length >= int(sizeof(text)))
            return 0;
        return DecodeSingleUtf8(text);
    }

    bool SameKeys(const XKeyboardLayout& other) const override
    {
        const auto* layout = dynamic_cast<const XkbLayout*>(&other);
        return layout && layout->m_group == m_group && layout->m_code == m_code && layout->KeymapText() == KeymapText();
    }

private:
    std::string KeymapText() const
    {
        char* text = xkb_keymap_get_as_string(m_keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
        const std::string copy = text ? text : "";
        std::free(text);
        return copy;
    }

    ContextPtr m_context;
    KeymapPtr m_keymap;
    xkb_layout_index_t m_group;
    std::string m_code;
    std::string m_name;
    std::array<StatePtr, kModifierCombinations> m_states;
    xkb_compose_table* m_compose = nullptr;
};

// The layout codes of the server's rules property ("evdev", "pc105", "de,us", ...), the one of
// the group.
std::string RulesLayoutCode(xcb_connection_t* connection, xkb_layout_index_t group)
{
    static constexpr char kRulesAtom[] = "_XKB_RULES_NAMES";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, std::strlen(kRulesAtom), kRulesAtom), nullptr);
    if (!atom)
        return {};
    const xcb_atom_t rules = atom->atom;
    std::free(atom);
    if (rules == XCB_ATOM_NONE)
        return {};
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return {};
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, screen->root, rules, XCB_ATOM_STRING, 0, 1024), nullptr);
    if (!reply)
        return {};
    const char* value = static_cast<const char*>(xcb_get_property_value(reply));
    const std::string all(value, value + xcb_get_property_value_length(reply));
    std::free(reply);
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start <= all.size()) {
        const std::size_t end = all.find('\0', start);
        fields.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (fields.size() < 3)
        return {};
    std::string layouts = fields[2];
    for (xkb_layout_index_t i = 0; i < group; ++i) {
        const std::size_t comma = layouts.find(',');
        if (comma == std::string::npos)
            return {};
        layouts.erase(0, comma + 1);
    }
    return layouts.substr(0, layouts.find(','));
}

void SetProblem(std::string* problem, const std::string& text)
{
    if (problem)
        *problem = text;
}

} // namespace

std::shared_ptr<const XKeyboardLayout> XKeyboardLayout::FromDisplay(const std::string& displayName,
                                                                    std::string* problem)
{
    std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection(
        xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), nullptr));
    if (!connection || xcb_connection_has_error(connection.get())) {
        SetProblem(problem, "cannot open the X display");
        return nullptr;
    }
    if (!xkb_x11_setup_xkb_extension(connection.get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        SetProblem(problem, "the X server has no XKB");
        return nullptr;
    }
    ContextPtr context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection.get());
    if (!context || device < 0) {
        SetProblem(problem, "no core keyboard");
        return nullptr;
    }
    KeymapPtr keymap(xkb_x11_keymap_new_from_device(context.get(), connection.get(), device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    StatePtr state(keymap ? xkb_x11_state_new_from_device(keymap.get(), connection.get(), device) : nullptr);
    if (!keymap || !state) {
        SetProblem(problem, "the keymap of the X server cannot be read");
        return nullptr;
    }
    const xkb_layout_index_t group = xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE);
    std::string code = RulesLayoutCode(connection.get(), group);
    return std::make_shared<XkbLayout>(std::move(context), std::move(keymap), group, std::move(code));
}

std::shared_ptr<const XKeyboardLayout> XKeyboardLayout::FromNames(const std::string& layout,
                                                                  const std::string& variant, std::string* problem)
{
    ContextPtr context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context) {
        SetProblem(problem, "no keyboard database");
        return nullptr;
    }
    xkb_rule_names names = {};
    names.rules = "evdev";
    names.model = "pc105";
    names.layout = layout.c_str();
    names.variant = variant.c_str();
    KeymapPtr keymap(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) {
        SetProblem(problem, "no layout " + layout + (variant.empty() ? "" : "(" + variant + ")"));
        return nullptr;
    }
    return std::make_shared<XkbLayout>(std::move(context), std::move(keymap), 0, layout);
}

uint32_t KeysymForCharacter(uint32_t character)
{
    switch (character) {
    case 0x08:
        return XKB_KEY_BackSpace;
    case 0x09:
        return XKB_KEY_Tab;
    case 0x0A:
    case 0x0D:
        return XKB_KEY_Return;
    case 0x1B:
        return XKB_KEY_Escape;
    case 0x7F:
        return XKB_KEY_Delete;
    default:
        break;
    }
    if (character < 0x20 || (character >= 0x80 && character < 0xA0) || (character >= 0xD800 && character <= 0xDFFF) ||
        character > 0x10FFFF)
        return 0;
    if (character < 0x100)
        return character;
    return xkb_utf32_to_keysym(character);
}

} // namespace rdplatform
