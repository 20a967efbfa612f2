// A partner's Info command from arbitrary bytes: the first byte chooses the partner ID the service
// established (none, the browser's, or another), the next 4 a session event, the rest is the
// command's wire form. The handler reads it twice, as a second Info command would come, with a
// slot on each change signal; the values it keeps must read back without fault.
#include "core/BCommand.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/InfoCommandHandlerBase.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using rdhelper::BCommand;
using rdshared::InfoCommandHandlerBase;

struct Target {
    std::shared_ptr<rdshared::CConnectParam> param = std::make_shared<rdshared::CConnectParam>();
    std::shared_ptr<rdshared::CPseudoSocket> socket = rdshared::CPseudoSocket::Create();
};

// What the reads gave, kept so that they are made.
volatile uint64_t g_Sink;

Target& TheTarget()
{
    static Target target;
    return target;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    TheTarget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 || size > 1 << 20)
        return 0;
    static const uint32_t kKnownIDs[] = {0, InfoCommandHandlerBase::BrowserPartnerID, 123456789};
    Target& target = TheTarget();
    rdshared::CConnectParam& param = *target.param;
    param.PartnerID = kKnownIDs[data[0] % 3];
    param.PartnerName.clear();
    uint32_t event;
    std::memcpy(&event, data + 1, 4);

    BCommand info;
    if (info.TryDeserialize(data + 5, int32_t(size - 5)) == 0)
        return 0;
    InfoCommandHandlerBase handler(target.param);
    handler.SetSocket(target.socket);
    uint64_t seen = 0;
    handler.ConnectPlatformChanged([&](int32_t o, int32_t n) { seen += uint32_t(o ^ n); });
    handler.ConnectVersionTextChanged([&](const std::wstring& o, const std::wstring& n) { seen += o.size() + n.size(); });
    handler.ConnectLockStateChanged([&](auto o, auto n) { seen += uint32_t(o) + uint32_t(n); });
    handler.ProcessInfoCommand(info);
    handler.ApplyWindowsSessionEvent(event);
    handler.ProcessInfoCommand(info);

    const uint32_t known = kKnownIDs[data[0] % 3];
    if (known != 0 && param.PartnerID != known)
        std::abort(); // the service's ID was replaced
    seen += handler.GetPartnerVersionText().size() + handler.GetPartnerUpdateVersionText().size() +
            handler.GetPartnerAccountText().size() + handler.GetPartnerNameText().size() +
            handler.GetPartnerDisplaySize() + uint32_t(handler.GetPartnerLogonState()) + handler.IsAudioSupported();
    g_Sink = seen;
    return 0;
}
