// Building the Unicode key map of a layout ("us", and "de" with its dead keys), beside the same
// number of bare xkb_state_key_get_utf32 calls on the same keymap: the build asks one translation
// per scanned key and modifier set, and as many again for every dead key it finds. Target: the
// build takes at most 1.5 x the bare calls (ours_over_yardstick at least 0.67).
#include "support/PairedBatches.h"

#include "gui/host/KeyboardDefinitions.h"
#include "gui/host/KeyboardLayout.h"
#include "gui/host/UnicodeKeyMap.h"

#include <xkbcommon/xkbcommon.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace unicodekeymapbench {
namespace {

using namespace rdgui;

// The translations one build of the layout asks for.
std::size_t TranslationCount(const KeyboardLayout& layout)
{
    const auto& keys = KeyboardDefinitions::unicodeVirtualKeys(layout.keyboardType());
    const auto& sets = KeyboardDefinitions::scannedModifierSets();
    std::size_t count = 0;
    for (uint32_t modifiers : sets) {
        for (uint16_t key : keys) {
            uint32_t state = 0;
            count += UnicodeKeyMap::isDeadKey(key, modifiers, layout, &state) ? sets.size() * keys.size() : 1;
        }
    }
    return count;
}

// The same keymap compiled by xkbcommon directly, a state per scanned modifier set.
class BareTranslations {
public:
    BareTranslations(const std::string& layout, const std::vector<uint16_t>& keys)
    {
        m_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        xkb_rule_names names = {};
        names.rules = "evdev";
        names.model = "pc105";
        names.layout = layout.c_str();
        m_keymap = xkb_keymap_new_from_names(m_context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        const xkb_mod_index_t shift = xkb_keymap_mod_get_index(m_keymap, XKB_MOD_NAME_SHIFT);
        const xkb_mod_index_t control = xkb_keymap_mod_get_index(m_keymap, XKB_MOD_NAME_CTRL);
        const xkb_mod_index_t third = xkb_keymap_mod_get_index(m_keymap, "LevelThree");
        for (uint32_t modifiers = 0; modifiers < 8; ++modifiers) {
            xkb_state* state = xkb_state_new(m_keymap);
            xkb_mod_mask_t mask = ((modifiers & 1) ? 1u << shift : 0) | ((modifiers & 2) ? 1u << control : 0) |
                                  ((modifiers & 4) ? 1u << third : 0);
            xkb_state_update_mask(state, mask, 0, 0, 0, 0, 0);
            m_states.push_back(state);
        }
        for (uint16_t key : keys)
            m_xKeys.push_back(*KeyboardDefinitions::xKeyCodeForKeyCode(key));
    }
    ~BareTranslations()
    {
        for (xkb_state* state : m_states)
            xkb_state_unref(state);
        xkb_keymap_unref(m_keymap);
        xkb_context_unref(m_context);
    }

    uint32_t Run(std::size_t count) const
    {
        uint32_t sum = 0;
        std::size_t key = 0;
        for (std::size_t i = 0; i < count; ++i) {
            sum += xkb_state_key_get_utf32(m_states[i & 7], m_xKeys[key]);
            if (++key == m_xKeys.size())
                key = 0;
        }
        return sum;
    }

private:
    xkb_context* m_context = nullptr;
    xkb_keymap* m_keymap = nullptr;
    std::vector<xkb_state*> m_states;
    std::vector<xkb_keycode_t> m_xKeys;
};

void BuildUnicodeKeyMap(benchmark::State& state, const std::string& layoutId)
{
    const auto layout = KeyboardLayout::copyKeyboardLayoutDataForInputSourceID(layoutId);
    const std::size_t translations = TranslationCount(*layout);
    const BareTranslations bare(layoutId, KeyboardDefinitions::unicodeVirtualKeys(layout->keyboardType()));
    std::size_t entries = 0;
    rdbench::RunPairedBatches(
        state, 4, 0,
        [&] {
            const UnicodeKeyMappings mappings = UnicodeKeyMap::copyMappings(*layout);
            entries = mappings.size();
        },
        [&] {
            const uint32_t sum = bare.Run(translations);
            benchmark::DoNotOptimize(&sum);
        });
    state.counters["translations"] = double(translations);
    state.counters["entries"] = double(entries);
}

BENCHMARK_CAPTURE(BuildUnicodeKeyMap, us, std::string("us"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BuildUnicodeKeyMap, de, std::string("de"))->Unit(benchmark::kMillisecond);

} // namespace
} // namespace unicodekeymapbench

BENCHMARK_MAIN();
