// The controlling side's information command as the incoming login reads it: the first byte
// chooses whether the module turns mode 1 with a file flag into mode 10 and whether the
// connection is a video chat, the rest is the command's wire form.
#include "core/BCommand.h"
#include "session/CConnectParam.h"
#include "login/LoginProtocol.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>

namespace {

volatile uint64_t g_LoginInfoSink;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 20)
        return 0;
    rdhelper::BCommand info;
    if (info.TryDeserialize(data + 1, int32_t(size - 1)) == 0)
        return 0;
    const bool module = data[0] & 1;
    rdshared::CConnectParam params;
    params.Incoming.VideoChat = data[0] & 2;
    rdshared::login::ReadControllingInfo(info, params, module);

    const auto mode = info.GetParamU32(2);
    const bool sendFile = info.GetParamBool(21).value;
    if (params.SendFileFlag != (module && mode.length && mode.value == 1 && sendFile))
        std::abort();
    if (mode.length && params.GetConnectionMode() != (params.SendFileFlag ? 10u : mode.value))
        std::abort();
    if (params.PartnerInfo.CannotJoinVideoChat && !params.Incoming.VideoChat)
        std::abort();
    g_LoginInfoSink = params.PartnerName.size() + params.PartnerSecondName.size() + params.PartnerInfo.AccountText.size() +
             params.PartnerInfo.AccountStatementData.size() + params.PartnerInfo.Capabilities;
    return 0;
}
