// The confirmation question's config as the GUI reads it from the question's parameter 2: any
// wire form of a command gives a config, and that config survives its own round trip unchanged.
#include "core/BCommand.h"
#include "login/AskForConfirmationConfig.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>

namespace askforconfirmationconfigfuzz {
namespace {

volatile uint64_t g_Sink;

} // namespace
} // namespace askforconfirmationconfigfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    rdhelper::BCommand command;
    if (command.TryDeserialize(data, int32_t(size)) == 0)
        return 0;
    const auto config = rdshared::AskForConfirmationConfig::FromCommand(command);
    const auto again = rdshared::AskForConfirmationConfig::FromCommand(config.ToCommand());
    if (!(again == config))
        std::abort();
    askforconfirmationconfigfuzz::g_Sink = config.GetPictureUrl().size() + config.GetPartnerName().size() +
                                           config.GetQuestionText().size() + config.GetTitleText().size() +
                                           config.GetNearbyText().size() + config.GetSoundType() +
                                           config.GetRefusalCode() + config.GetAccountId();
    return 0;
}
