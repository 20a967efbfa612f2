// The partner's mouse commands injected into an X display by the desktop process, in commands per
// second: each command read from its record and made pointer input through XTest by the session's
// injector, handed to the server at once as the injector does (a move with a press, then the
// release; or a move applied as the pending one), on a test's Xvfb. A flood of moves shows what
// coalescing keeps of them: one move to the server per burst of 64.
// The yardstick, in the same run: XTestFakeMotionEvent with an XFlush per event, alone. Target:
// a plain move (read, clamped, applied) costs at most 1.5 × the yardstick's time; a click is two
// events and a move, and is shown for information. Each round ends with the server caught up
// (XSync), so that events queued at the server count. Without an X server the benchmark says so
// and ends with 0.
#include "support/RoundRates.h"
#include "../tests/support/XvfbServer.h"

#include "core/BCommand.h"
#include "core/CLogging.h"
#include "platform/XTestInput.h"
#include "desktop/DesktopMouseInjector.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

namespace mouseinjectionbench {
namespace {

using rdhelper::BCommand;
using rdshared::DesktopMouseInjector;
using rdshared::PartnerMouseCommand;

constexpr rdhelper::ParticipantIdentifier kPartner{0x8000, 1};
constexpr int kBurst = 64;

std::string g_display;

BCommand Mouse(uint32_t buttons, int32_t x, int32_t y)
{
    BCommand command(PartnerMouseCommand::kTypeMouse, BCommand::ClassSession);
    command.SetParamU32(PartnerMouseCommand::kParamButtons, buttons);
    command.SetParamInt32(PartnerMouseCommand::kParamX, x);
    command.SetParamInt32(PartnerMouseCommand::kParamY, y);
    command.SetParamInt32(PartnerMouseCommand::kParamWheel, 0);
    command.SetParamU8(PartnerMouseCommand::kParamHorizontalWheel, 0);
    command.SetParticipantId(kPartner);
    return command;
}

// The server caught up with what a round sent.
void CatchUp()
{
    Display* display = XOpenDisplay(g_display.c_str());
    if (display) {
        XSync(display, False);
        XCloseDisplay(display);
    }
}

std::unique_ptr<DesktopMouseInjector> MakeInjector()
{
    auto injector = std::make_unique<DesktopMouseInjector>(rdplatform::XTestInput::Open(g_display), 1);
    injector->SetPartner(kPartner);
    injector->SetControlAllowed(true);
    return injector;
}

void BM_Yardstick(benchmark::State& state)
{
    Display* display = XOpenDisplay(g_display.c_str());
    int i = 0;
    for (auto _ : state) {
        XTestFakeMotionEvent(display, -1, i % 1920, (i / 1920) % 1080, CurrentTime);
        XFlush(display);
        ++i;
    }
    XSync(display, False);
    XCloseDisplay(display);
    state.SetItemsProcessed(state.iterations());
}

void BM_Move(benchmark::State& state)
{
    auto injector = MakeInjector();
    int i = 0;
    for (auto _ : state) {
        injector->Take(Mouse(0, i % 1920, (i / 1920) % 1080));
        injector->ApplyPendingMove();
        ++i;
    }
    injector.reset();
    CatchUp();
    state.SetItemsProcessed(state.iterations());
}

void BM_Click(benchmark::State& state)
{
    auto injector = MakeInjector();
    int i = 0;
    for (auto _ : state) {
        // The press and the release, each a command: a click of the middle button, which the
        // root window passes over.
        injector->Take(Mouse(PartnerMouseCommand::kButtonMiddle, i % 1920, 500));
        injector->Take(Mouse(0, i % 1920, 500));
        ++i;
    }
    injector.reset();
    CatchUp();
    state.SetItemsProcessed(state.iterations() * 2);
}

void BM_MoveFlood(benchmark::State& state)
{
    auto injector = MakeInjector();
    int i = 0;
    for (auto _ : state) {
        for (int move = 0; move < kBurst; ++move, ++i)
            injector->Take(Mouse(0, i % 1920, (i / 1920) % 1080));
        injector->ApplyPendingMove();
    }
    injector.reset();
    CatchUp();
    state.SetItemsProcessed(state.iterations() * kBurst);
}

} // namespace
} // namespace mouseinjectionbench

int main(int argc, char** argv)
{
    using namespace mouseinjectionbench;
    benchmark::Initialize(&argc, argv);
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    rdtest::XvfbServer xvfb;
    if (!xvfb.Available()) {
        std::printf("MouseInjectionBench: no X server: %s\n", xvfb.Problem().c_str());
        return 0;
    }
    g_display = xvfb.Name();
    rdbench::RegisterRounds({{"xtest-motion", BM_Yardstick}, {"move", BM_Move}, {"click", BM_Click},
                             {"move-flood", BM_MoveFlood}},
                            [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
                                run.MinTime(0.2)->UseRealTime();
                            });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double yardstick = reporter.Median("xtest-motion");
    const double move = reporter.Median("move");
    std::printf("Medians of %d rounds, commands per second:\n", rdbench::kRounds);
    std::printf("  XTestFakeMotionEvent alone %12.0f\n", yardstick);
    std::printf("  move (read, applied)       %12.0f  at %.2f x the yardstick's time (target 1.5 or less)\n", move,
                rdbench::Ratio(yardstick, move));
    std::printf("  click (press, release)     %12.0f\n", reporter.Median("click"));
    std::printf("  flood of moves, 1 in %d    %12.0f\n", kBurst, reporter.Median("move-flood"));
    return 0;
}
