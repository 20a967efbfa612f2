// Feeds a fresh remote desktop of a client session, on its plain panel, a run of serialised partner commands (display parameters, updates,
// cache control, anything else). Whatever they claim, a bitmap exists only for a screen within the
// cap, with the bitmap depth the parameters imply and a tile grid that covers it; ASan watches the
// bitmap while the updates decode into it.
//
// Display parameters that would be accepted for more than 65536 pixels are skipped, so that each
// input stays fast; larger claims beyond the cap still go in, since they must be refused unallocated.
#include "gui/client/CRemoteDesktop.h"
#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/client/SessionManagerClient.h"
#include "screen/CTileArrayDecoder.h"
#include "../support/ClientRemoteDesktop.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace remotedesktopfuzz {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

class FixedSessionManager : public rdgui::SessionManagerClient {
public:
    uint32_t CountScreenSessions() override { return 1; }
};

bool IsLargeAcceptableScreen(const rdhelper::BCommand& command)
{
    using rdgui::CRemoteDesktop;
    if (command.GetType() != CRemoteDesktop::kTypeDisplayParams &&
        command.GetType() != CRemoteDesktop::kTypeDisplayParamsAlternate)
        return false;
    const uint64_t width = command.GetParamU32(CRemoteDesktop::kParamWidth).value;
    const uint64_t height = command.GetParamU32(CRemoteDesktop::kParamHeight).value;
    return width <= CRemoteDesktop::kMaxScreenSide && height <= CRemoteDesktop::kMaxScreenSide &&
           width * height > 65536;
}

} // namespace remotedesktopfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Critical + 1);
    rdgui::SessionManagerClient::SetInstance(std::make_shared<remotedesktopfuzz::FixedSessionManager>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace remotedesktopfuzz;
    using rdgui::CRemoteDesktop;
    if (size > 1 << 18)
        return 0;
    // No socket: the replies are built and dropped.
    const rdtest::ClientRemoteDesktop screen(nullptr, rdhelper::ParticipantIdentifier(1, 2), 1);
    const auto& desktop = screen.desktop;
    for (int round = 0; size > 0 && round < 64; ++round) {
        auto command = std::make_shared<rdhelper::BCommand>();
        const int32_t used = command->TryDeserialize(data, int32_t(size));
        if (used <= 0)
            break;
        data += used;
        size -= size_t(used);
        if (IsLargeAcceptableScreen(*command))
            continue;
        desktop->ProcessCommand(command);

        const auto bitmap = screen.Bitmap();
        if (!bitmap)
            continue;
        Check(bitmap->GetData() && bitmap->GetWidth() >= 1 && bitmap->GetHeight() >= 1);
        Check(bitmap->GetWidth() <= CRemoteDesktop::kMaxScreenSide && bitmap->GetHeight() <= CRemoteDesktop::kMaxScreenSide);
        const auto& grid = desktop->GetDecompressor().GetTileArrayDecoder();
        if (grid) {
            Check(bitmap->GetBitsPerPixel() == 32);
            Check(uint32_t(grid->GetColumns() * grid->GetTileSize()) >= bitmap->GetWidth());
            Check(uint32_t(grid->GetRows() * grid->GetTileSize()) >= bitmap->GetHeight());
        } else {
            Check(bitmap->GetBitsPerPixel() == desktop->GetBitsPerPixel());
        }
    }
    return 0;
}
