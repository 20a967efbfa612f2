// Feeds a remote desktop of a client session, which already shows a small screen, one serialised
// display-parameters command with whatever mode list, palette, sizes and tile size it claims.
// Refused parameters leave the remote desktop as it was (the same bitmaps, modes and palette);
// applied ones give bitmaps within the cap, a finite scaling, whole palette entries and a mode
// list no longer than the bound, sorted by width then height.
//
// Parameters that would be applied for more than 65536 pixels are skipped, so that each input
// stays fast; larger claims beyond the cap still go in, since they must be refused unallocated.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/Logging.h"
#include "gui/client/CRemoteDesktop.h"
#include "screen/CBitmapBuffer.h"
#include "screen/CMonitorInfo.h"
#include "../support/ClientRemoteDesktop.h"
#include "../support/QuietLogging.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace displayparamsfuzz {

using rdgui::CRemoteDesktop;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool IsLargeScreenWithinTheCap(const rdhelper::BCommand& command)
{
    const uint64_t width = command.GetParamU32(CRemoteDesktop::kParamWidth).value;
    const uint64_t height = command.GetParamU32(CRemoteDesktop::kParamHeight).value;
    return width <= CRemoteDesktop::kMaxScreenSide && height <= CRemoteDesktop::kMaxScreenSide &&
           width * height > 65536;
}

} // namespace displayparamsfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Critical + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace displayparamsfuzz;
    if (size > 1 << 18)
        return 0;
    rdhelper::BCommand command;
    if (command.TryDeserialize(data, int32_t(size)) <= 0)
        return 0;
    command.SetType(CRemoteDesktop::kTypeDisplayParams);
    if (IsLargeScreenWithinTheCap(command))
        return 0;

    const rdtest::ClientRemoteDesktop screen(nullptr, rdhelper::ParticipantIdentifier(1, 2), 1);
    const auto& desktop = screen.desktop;
    rdhelper::BCommand first(CRemoteDesktop::kTypeDisplayParams, rdhelper::BCommand::ClassSession);
    first.SetParamU32(CRemoteDesktop::kParamWidth, 64);
    first.SetParamU32(CRemoteDesktop::kParamHeight, 32);
    first.SetParamU32(CRemoteDesktop::kParamBitsPerPixel, 32);
    first.SetParamString(CRemoteDesktop::kParamDisplayModes, L"64x32x32x60");
    Check(desktop->Received_DisplayParams(first));
    const auto back = screen.panel->GetBackBuffer(), front = screen.panel->GetFrontBuffer();
    const auto modes = desktop->GetAvailableDisplayModes();
    const auto palette = desktop->GetPalette();
    const uint32_t bits = desktop->GetBitsPerPixel();

    if (!desktop->Received_DisplayParams(command)) {
        Check(screen.panel->GetBackBuffer() == back && screen.panel->GetFrontBuffer() == front);
        Check(desktop->GetAvailableDisplayModes() == modes && desktop->GetPalette() == palette);
        Check(desktop->GetBitsPerPixel() == bits);
        return 0;
    }
    const auto bitmap = screen.panel->GetBackBuffer();
    Check(bitmap && bitmap->GetData() && screen.panel->GetFrontBuffer());
    Check(bitmap->GetWidth() >= 1 && bitmap->GetWidth() <= CRemoteDesktop::kMaxScreenSide);
    Check(bitmap->GetHeight() >= 1 && bitmap->GetHeight() <= CRemoteDesktop::kMaxScreenSide);
    Check(std::isfinite(desktop->GetScaling()) && desktop->GetScaling() > 0);
    Check(desktop->GetPalette() && desktop->GetPalette()->size() * 4 <= size);
    if (const auto parsed = desktop->GetAvailableDisplayModes()) {
        Check(parsed->size() <= rdshared::CMonitorInfo::kMaxDisplayModes);
        for (size_t i = 1; i < parsed->size(); ++i) {
            const auto& a = (*parsed)[i - 1];
            const auto& b = (*parsed)[i];
            Check(a.width < b.width || (a.width == b.width && a.height <= b.height));
        }
    }
    return 0;
}
