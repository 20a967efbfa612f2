// A partner's bytes read as the video widget's command 42 and control 65: only a whole notice (the
// video stream and the stopped byte) counts as one, only 65 with value 1 starts video, and the
// widget's own notice always reads back as one.
#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/widgets/VideoWidgetCommands.h"
#include "FuzzInput.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void Fail() { std::abort(); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdtest::KeepLogLevelFromFirstInput(rdhelper::LogLevel::Critical);
    namespace video = rdgui::videocommands;
    if (size >= 12) {
        uint32_t code = 0;
        uint64_t value = 0;
        std::memcpy(&code, data, 4);
        std::memcpy(&value, data + 4, 8);
        const auto started = video::ReadVideoStartedControl(code, value);
        if (started.has_value() != (code == video::kControlVideoStarted && value == 1))
            Fail();
    }
    rdhelper::BCommand command;
    if (command.TryDeserialize(data, int32_t(std::min<size_t>(size, INT32_MAX))) > 0 &&
        video::IsVideoStoppedNotice(command)) {
        if (command.GetType() != video::kTypeVideoStopped ||
            command.GetParamU32(rdhelper::BCommand::ParamStreamSelector).value != video::kVideoStream ||
            command.GetParamU8(video::kParamStopped).value != video::kStoppedValue)
            Fail();
    }
    rdhelper::BCommand own = video::MakeVideoStoppedNotice();
    rdhelper::BCommand back;
    const auto bytes = own.Serialize();
    back.Deserialize(bytes);
    if (!video::IsVideoStoppedNotice(back))
        Fail();
    return 0;
}
