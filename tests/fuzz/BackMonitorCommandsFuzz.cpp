// The back monitor's commands as the desktop process reads them: the sending state and quality
// (IPC control type 16) and the image size (session control type 24), built parameter by
// parameter of any width from the input, or any command record at all, through the readers and
// the host. What a reader takes is within its ranges, and the host's sending state stays 1, 2 or 3.
#include "FuzzInput.h"

#include "core/BCommand.h"
#include "core/CLogging.h"
#include "desktop/BackMonitorCommands.h"
#include "desktop/DesktopSessionHost.h"

#include <cstdlib>
#include <memory>

namespace backmonitorcommandsfuzz {

using rdhelper::BCommand;
using rdshared::BackMonitorCommands;

constexpr int kMaxCommands = 8;
constexpr int kMaxParams = 10;
constexpr uint8_t kParams[] = {1, 2, 3, 4, 5, 6, 7, 8, 252};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckReaders(const BCommand& command)
{
    if (const auto control = BackMonitorCommands::ReadScreenControl(command)) {
        Check(control->sendingState || control->quality);
        if (control->sendingState)
            Check(*control->sendingState >= BackMonitorCommands::kSending &&
                  *control->sendingState <= BackMonitorCommands::kStopped);
        if (control->quality)
            Check(control->quality->QualityMode >= 0 &&
                  control->quality->QualityMode <= BackMonitorCommands::kMaxQualityMode &&
                  control->quality->TrueColorQuality <= BackMonitorCommands::kMaxTrueColorQuality);
    }
    if (const auto size = BackMonitorCommands::ReadImageSize(command)) {
        Check(size->width <= BackMonitorCommands::kMaxPreviewEdge && size->height <= BackMonitorCommands::kMaxPreviewEdge);
        Check((size->width == 0) == (size->height == 0));
    }
}

} // namespace backmonitorcommandsfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace backmonitorcommandsfuzz;
    if (size > 1 << 16)
        return 0;
    rdfuzz::FuzzInput input(data, size);
    static const std::shared_ptr<rdshared::DesktopSessionHost> host = rdshared::DesktopSessionHost::Create({});
    for (int i = 0; i < kMaxCommands && input.Has(2); ++i) {
        const uint8_t kind = input.Byte();
        BCommand command;
        if (kind % 3 == 2) {
            const size_t length = input.Byte() | (size_t(input.Byte()) << 8);
            size_t got = 0;
            const uint8_t* bytes = input.Take(length, got);
            if (got == 0 || command.TryDeserialize(bytes, int32_t(got)) <= 0)
                continue;
        } else {
            command = kind % 3 == 0 ? BCommand(BackMonitorCommands::kTypeScreenControl, BCommand::ClassIpcControl)
                                    : BCommand(BackMonitorCommands::kTypeImageSize, BCommand::ClassSessionControl);
            const int count = input.Byte() % (kMaxParams + 1);
            for (int p = 0; p < count && input.Has(2); ++p) {
                const uint8_t id = kParams[input.Byte() % sizeof(kParams)];
                size_t got = 0;
                const uint8_t* bytes = input.Take(input.Byte() % 9, got);
                command.SetParam(id, bytes, int32_t(got));
            }
        }
        CheckReaders(command);
        host->HandleGuiCommand(command);
        const uint32_t state = host->GetScreenSendingState();
        Check(state >= BackMonitorCommands::kSending && state <= BackMonitorCommands::kStopped);
    }
    return 0;
}
