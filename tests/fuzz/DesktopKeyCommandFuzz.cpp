// Drives the keyboard bridge of the desktop process with a stream of partner key commands, some
// built from chosen parameters and some read from their wire form, while the key map becomes
// ready and the grant comes and goes. Whatever arrives, every injector transaction is closed, a
// command types at most one key combination's worth of events, nothing is typed without the
// grant, and the keys that wait for the map stay bounded.
#include "core/BCommand.h"
#include "core/CException.h"
#include "gui/host/CKeyboard.h"
#include "gui/host/KeyCombination.h"
#include "gui/host/Keyboard.h"
#include "FuzzInput.h"
#include "../support/FakeKeyInjector.h"
#include "../support/FakeUnicodeKeyMap.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <memory>

using rdhelper::BCommand;

namespace {

// The parameters a key command may carry, and a few it may not.
constexpr uint8_t kIds[] = {0, 1, 2, 4, 5, 8, 3, 247};
// The most events one command may post: a reset's four releases and the release of everything.
constexpr size_t kMostEventsPerCommand = 5;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

BCommand BuiltCommand(rdfuzz::FuzzInput& input)
{
    BCommand command(8, BCommand::ClassSession);
    const int count = input.Byte() % 6;
    for (int i = 0; i < count; ++i) {
        const uint8_t id = kIds[input.Byte() % sizeof kIds];
        size_t width = 0;
        const uint8_t* bytes = input.Take(input.Byte() % 6, width);
        command.SetParam(id, bytes, int32_t(width));
    }
    return command;
}

bool WireCommand(rdfuzz::FuzzInput& input, BCommand& command)
{
    size_t length = 0;
    const uint8_t* bytes = input.Take(input.Byte(), length);
    try {
        command.Deserialize(bytes, int32_t(length));
    } catch (const rdhelper::CException&) {
        return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace M = rdgui::CarbonModifier;
    const auto injector = std::make_shared<rdtest::FakeKeyInjector>();
    const auto map = std::make_shared<rdtest::FakeUnicodeKeyMap>();
    map->Add(map->current, u'a', rdtest::Key(0));
    map->Add(map->current, 0xE9, rdtest::Dead(14, 0, 14, M::Option));
    bool granted = true;
    rdshared::CKeyboard keyboard({}, injector, [map] { return map; });
    keyboard.SetInjectionAllowed([&granted](const BCommand&) { return granted; });

    rdfuzz::FuzzInput input(data, size);
    while (input.Has(1)) {
        const uint8_t op = input.Byte();
        if (op == 0xFF) {
            map->built = true;
            keyboard.GetKeyboardObject().unicodeKeyMapDidInitialize();
            continue;
        }
        if (op == 0xFE) {
            granted = !granted;
            continue;
        }
        BCommand command;
        if (op & 0x80) {
            if (!WireCommand(input, command))
                continue;
        } else {
            command = BuiltCommand(input);
        }
        const size_t before = injector->posted.size();
        keyboard.ProcessKeyCommand(command);
        Check(injector->depth == 0);
        Check(injector->posted.size() - before <= (granted ? kMostEventsPerCommand : 0));
        Check(keyboard.GetKeyboardObject().bufferedCount() <= rdgui::Keyboard::kMaxBufferedItems);
        if (injector->posted.size() > 4096)
            injector->posted.clear();
    }
    // What waited is typed when the map gets ready, and nothing stays behind.
    map->built = true;
    keyboard.GetKeyboardObject().unicodeKeyMapDidInitialize();
    Check(injector->depth == 0);
    Check(keyboard.GetKeyboardObject().bufferedCount() == 0);
    return 0;
}
