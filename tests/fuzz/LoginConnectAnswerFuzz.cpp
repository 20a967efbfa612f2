// The network side's answer to the login's connect request from arbitrary bytes: the first byte
// chooses how the IPC layer ends the request (answered, timed out, cancelled) and whether the
// login still waits for it, the rest is the answer's wire form. The login must take any answer
// without fault, count only "Success" as a connection, and keep nothing once it stopped waiting.
#include "core/BCommand.h"
#include "gui/client/CLoginClient.h"
#include "session/CConnectParam.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using rdgui::CLoginClient;
using rdhelper::BCommand;

struct Target {
    std::shared_ptr<rdshared::CConnectParam> params = std::make_shared<rdshared::CConnectParam>();
    std::shared_ptr<CLoginClient> login = CLoginClient::Create({}, params);
};

Target& TheTarget()
{
    static Target target;
    return target;
}

volatile uint64_t g_Sink;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    TheTarget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 20)
        return 0;
    Target& target = TheTarget();
    rdshared::CConnectParam& params = *target.params;
    params.ThirdText = L"before";
    params.PartnerID = 4242;
    const uint32_t result = data[0] % 3;
    const bool waiting = (data[0] & 0x80) == 0;

    auto answer = std::make_shared<BCommand>();
    if (size > 1 && answer->TryDeserialize(data + 1, int32_t(size - 1)) == 0)
        answer.reset();
    auto text = waiting ? std::make_shared<std::wstring>(L"unanswered") : nullptr;
    target.login->OnConnectFinished(answer, result, text);

    if (!waiting) {
        // Nobody waits: the record keeps what it had.
        if (params.ThirdText != L"before" || params.PartnerID != 4242)
            std::abort();
        return 0;
    }
    if (result == 1 && *text != CLoginClient::kConnectTimeout)
        std::abort();
    if (result == 2 && *text != CLoginClient::kConnectCanceled)
        std::abort();
    if (result == 0 && answer && *text != answer->GetParamString(8).value)
        std::abort();
    g_Sink = text->size() + params.ThirdText.size() + params.ConnectionValue + params.ReplyValue28 +
             params.Outgoing.AnswerValue27 + params.PartnerID + (target.login->GetConnectResult() == *text);
    return 0;
}
