// The partner's mouse commands as the desktop process reads and injects them, from the partner
// or another participant, while the GUI's word on control and its windows kept from remote input
// come and go. Nothing the partner
// sends crashes the reader, moves the pointer off the screen, presses a button twice or leaves
// one pressed once control is taken away or the session goes.
#include "FuzzInput.h"

#include "core/BCommand.h"
#include "core/CLogging.h"
#include "platform/XTestInput.h"
#include "desktop/DesktopMouseInjector.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace desktopmousecommandsfuzz {

using rdhelper::BCommand;
using rdshared::PartnerMouseCommand;

constexpr rdhelper::ParticipantIdentifier kPartner{0x7000, 1};
constexpr rdhelper::ParticipantIdentifier kOther{0x7000, 2};
constexpr int kMaxSteps = 64;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Which buttons are down; outlives the pointer, which the injector owns.
struct Held {
    bool down[rdplatform::PointerInput::kLastButton + 1] = {};
    bool Any() const
    {
        for (const bool pressed : down)
            if (pressed)
                return true;
        return false;
    }
};

struct Pointer : rdplatform::PointerInput {
    explicit Pointer(Held& held) : held(held) {}
    uint32_t Width() override { return 800; }
    uint32_t Height() override { return 600; }
    void MoveTo(int32_t x, int32_t y) override { Check(x >= 0 && x < 800 && y >= 0 && y < 600); }
    void SetButton(unsigned button, bool pressed) override
    {
        Check(button >= 1 && button <= kLastButton);
        Check(held.down[button] != pressed);
        held.down[button] = pressed;
    }
    void Flush() override {}
    // The left half of the screen is a window kept from remote input, while one is.
    bool IsOnWindow(int32_t x, int32_t, const std::vector<uint64_t>& windows) override
    {
        return !windows.empty() && x < 400;
    }
    Held& held;
};

// A parameter of the width the input picks: 0 leaves it out.
void SetParam(BCommand& command, uint8_t id, rdfuzz::FuzzInput& input)
{
    uint8_t bytes[8];
    const size_t width = input.Byte() % 9;
    for (size_t i = 0; i < width; ++i)
        bytes[i] = input.Byte();
    if (width > 0)
        command.SetParam(id, bytes, int32_t(width));
}

} // namespace desktopmousecommandsfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace desktopmousecommandsfuzz;
    if (size > 1 << 12)
        return 0;
    rdfuzz::FuzzInput input(data, size);
    Held held;
    {
        rdshared::DesktopMouseInjector injector(std::make_unique<Pointer>(held), 1);
        injector.SetPartner(kPartner);
        for (int step = 0; step < kMaxSteps && input.Has(1); ++step) {
            const uint8_t action = input.Byte();
            switch (action % 8) {
            case 0:
                injector.SetBlockedWindows((action & 16) ? std::vector<uint64_t>{1} : std::vector<uint64_t>{});
                injector.SetControlAllowed(action & 8);
                if (!(action & 8))
                    Check(!held.Any());
                break;
            case 1:
                injector.ApplyPendingMove();
                break;
            default: {
                static constexpr uint8_t kTypes[] = {PartnerMouseCommand::kTypeMouse,
                                                     PartnerMouseCommand::kTypeWindowSelectionClick,
                                                     PartnerMouseCommand::kTypeViewOnlyClick, 7};
                BCommand command(kTypes[(action >> 3) % 4], (action & 0x80) ? BCommand::ClassIpcControl
                                                                             : BCommand::ClassSession);
                for (uint8_t id = 0; id <= PartnerMouseCommand::kParamHorizontalWheel; ++id)
                    SetParam(command, id, input);
                command.SetParticipantId((action & 0x40) ? kOther : kPartner);
                if (const auto read = PartnerMouseCommand::Read(command))
                    Check(read->wheel >= -32767 && read->wheel <= 32767);
                injector.Take(command);
                break;
            }
            }
        }
    }
    Check(!held.Any());
    return 0;
}
