// Keys typed into an Xvfb through XTest per second, beside bare XTestFakeKeyEvent presses and
// releases of the same count on a connection of its own; each call is 16 keys and a round trip,
// so the server's work is in the time. Variants: plain keys; keys that need Shift and the third
// level pressed around them; characters of no key, through spare key codes remapped for each
// one (the rate limit held open) or mapped already. The injector's own overhead is the plain
// keys' ratio; the others show what their extra events and keyboard-mapping changes cost.
#include "support/PairedBatches.h"
#include "../tests/support/XvfbServer.h"

#include "platform/XTestKeyInjection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

namespace keyinjectionbench {
namespace {

using rdplatform::XTestKeyInjection;

constexpr int kKeysPerCall = 16;
constexpr uint32_t kFirstLetter = 38; // a, then the keys of the row

rdtest::XvfbServer& Server()
{
    static auto* const server = new rdtest::XvfbServer("1024x768x24");
    return *server;
}

class BareXTest {
public:
    explicit BareXTest(const std::string& displayName) : m_display(XOpenDisplay(displayName.c_str())) {}
    ~BareXTest()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool Open() const { return m_display != nullptr; }
    void Keys()
    {
        for (int i = 0; i < kKeysPerCall; ++i) {
            XTestFakeKeyEvent(m_display, kFirstLetter + i % 9, True, CurrentTime);
            XTestFakeKeyEvent(m_display, kFirstLetter + i % 9, False, CurrentTime);
        }
        XSync(m_display, False);
        // Mapping notices of the remapping variants reach this connection too.
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
    }

private:
    Display* m_display;
};

void Run(benchmark::State& state, void (*ours)(XTestKeyInjection&, uint64_t& round))
{
    if (!Server().Available()) {
        state.SkipWithError(Server().Problem().c_str());
        return;
    }
    uint64_t clock = 0;
    auto injection = XTestKeyInjection::Open(Server().Name(), nullptr, [&clock] { return clock; });
    BareXTest bare(Server().Name());
    if (!injection || !bare.Open()) {
        state.SkipWithError("no XTest on the Xvfb");
        return;
    }
    uint64_t round = 0;
    rdbench::RunPairedBatches(
        state, 8, 0,
        [&] {
            clock += 1000; // remaps are never held back by their rate
            ours(*injection, round);
            injection->Sync();
        },
        [&] { bare.Keys(); });
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * 8 * kKeysPerCall);
    state.counters["remaps"] = double(injection->RemapCount());
}

void PlainKeys(XTestKeyInjection& injection, uint64_t&)
{
    for (int i = 0; i < kKeysPerCall; ++i) {
        injection.PostKey(kFirstLetter + i % 9, true, 0);
        injection.PostKey(kFirstLetter + i % 9, false, 0);
    }
}

void KeysWithModifiers(XTestKeyInjection& injection, uint64_t&)
{
    for (int i = 0; i < kKeysPerCall; ++i) {
        injection.PostKey(kFirstLetter + i % 9, true, XTestKeyInjection::Shift | XTestKeyInjection::LevelThree);
        injection.PostKey(kFirstLetter + i % 9, false, 0);
    }
}

// CJK characters, a new one for every key: each is a remap of a spare key code.
void RemappedCharacters(XTestKeyInjection& injection, uint64_t& round)
{
    for (int i = 0; i < kKeysPerCall; ++i)
        injection.TypeCharacter(0x4E00 + uint32_t(round++ % 4096));
}

// As many characters as there are spare key codes: after the first round no remap.
void MappedCharacters(XTestKeyInjection& injection, uint64_t&)
{
    for (int i = 0; i < kKeysPerCall; ++i)
        injection.TypeCharacter(0x5E00 + uint32_t(i % 4));
}

BENCHMARK_CAPTURE(Run, keys, PlainKeys)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Run, keys_with_modifiers, KeysWithModifiers)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Run, characters_remapped, RemappedCharacters)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Run, characters_on_spare_keys, MappedCharacters)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace keyinjectionbench

BENCHMARK_MAIN();
