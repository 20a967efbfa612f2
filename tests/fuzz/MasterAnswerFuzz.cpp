// Reads an arbitrary master answer as the master-connect handler does (code, text, binary tail),
// then the text as a login, register and UDP connectivity answer; the first byte picks the
// envelope's code. Nothing may crash, and the parts must be what the bytes hold.
#include "core/MasterResponse.h"
#include "transport/CMasterConnectorAsio.h"
#include "transport/CProcessCommandHandlerMasterConnect.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using rdasiolib::CProcessCommandHandlerMasterConnect;
    using namespace Rondelmark_ClientFunctions;
    if (size == 0)
        return 0;
    const bool envelopeFailed = data[0] & 1;
    const rdhelper::MasterResponse response =
        CProcessCommandHandlerMasterConnect::ParseAnswer(data + 1, static_cast<uint32_t>(size - 1));
    if (response.dataLength > size - 1)
        std::abort();
    if (response.dataLength && std::memcmp(response.data.get(), data + size - response.dataLength, response.dataLength))
        std::abort();

    rdhelper::MasterResponse answer;
    answer.code = envelopeFailed ? CProcessCommandHandlerMasterConnect::kCodeTimeout : response.code;
    answer.text = response.text;
    const auto login = CMasterConnectorAsio::HandleMasterResponseLogin(answer);
    const auto registered = CMasterConnectorAsio::HandleMasterResponseRegister(answer, 7);
    const auto udp = CMasterConnector::HandleUDPConnectivityResponse(answer);
    if (answer.code != 0 && (login.code != CMasterConnectorAsio::Login_MasterRequestFailed ||
                             registered.code != CMasterConnectorAsio::Register_MasterRequestFailed ||
                             udp.notAvailable != 1))
        std::abort();
    if (registered.code == CMasterConnectorAsio::Register_Registered && registered.clientID == 0)
        std::abort();
    if (udp.notAvailable == 0 && udp.ports.size() != rdhelper::rdudp::UdpConnectivity::kPortCount)
        std::abort();
    (void)CProcessCommandHandlerMasterConnect::MaskSecrets(answer.text);
    return 0;
}
