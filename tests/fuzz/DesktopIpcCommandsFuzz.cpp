// The GUI's commands to the desktop process as its session host takes them: the remote-control
// state of a session (session control type 11), the windows blocked for remote input (control
// type 24) and the windows left out of the capture (control type 142), with parameters of any
// width, or any command record at all. Nothing crashes the host, and the lists it keeps stay
// within its bound.
#include "FuzzInput.h"

#include "core/BCommand.h"
#include "core/CLogging.h"
#include "desktop/DesktopSessionHost.h"
#include "login/LoginProtocol.h"

#include <cstdlib>
#include <memory>

namespace desktopipccommandsfuzz {

using rdhelper::BCommand;
using rdshared::DesktopSessionHost;

constexpr int kMaxCommands = 8;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace desktopipccommandsfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace desktopipccommandsfuzz;
    namespace login = rdshared::login;
    if (size > 1 << 16)
        return 0;
    rdfuzz::FuzzInput input(data, size);
    static const std::shared_ptr<DesktopSessionHost> host = DesktopSessionHost::Create({});
    for (int i = 0; i < kMaxCommands && input.Has(3); ++i) {
        const uint8_t kind = input.Byte();
        const size_t length = input.Byte() | (size_t(input.Byte()) << 8);
        size_t got = 0;
        const uint8_t* bytes = input.Take(length, got);
        BCommand command;
        switch (kind % 4) {
        case 0:
            command = BCommand(DesktopSessionHost::kTypeRemoteControlState, login::IpcClassSession);
            command.SetParam(kind & 0x80 ? BCommand::ParamSessionId : DesktopSessionHost::kParamRemoteControlState,
                             bytes, int32_t(got));
            break;
        case 1:
            command = BCommand(DesktopSessionHost::kTypeBlockedWindows, login::IpcClassControl);
            command.SetParam(DesktopSessionHost::kParamBlockedWindows, bytes, int32_t(got));
            break;
        case 2:
            command = BCommand(DesktopSessionHost::kTypeCaptureExclusion, login::IpcClassControl);
            command.SetParam(DesktopSessionHost::kParamCaptureExclusion, bytes, int32_t(got));
            break;
        default:
            if (got == 0 || command.TryDeserialize(bytes, int32_t(got)) <= 0)
                continue;
        }
        host->HandleGuiCommand(command);
        Check(host->GetBlockedWindows().size() <= DesktopSessionHost::kMaxBlockedWindows);
        Check(host->GetExcludedWindows().size() <= DesktopSessionHost::kMaxBlockedWindows);
    }
    return 0;
}
