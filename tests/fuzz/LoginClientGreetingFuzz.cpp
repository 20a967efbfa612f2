// The partner's version greeting as the controlling login reads it: a result of 0, 1 or 2, the
// partner's version taken only from a 12-byte greeting that yields it, and the greeting text kept
// short and clean.
#include "LoginClientFuzzRun.h"

#include "login/LoginProtocol.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdfuzz::InitializeLoginClientFuzz();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return rdfuzz::RunLoginClientFuzz(data, size, [](rdgui::CLoginClient& client,
                                                     const std::vector<rdhelper::BCommand>& commands) {
        const auto& params = *client.GetConnectParam();
        const int result = client.NegotiateVersionClient();
        if (result < 0 || result > 2)
            std::abort();
        if (result == rdshared::login::GreetingOk) {
            if (commands.empty() || commands[0].GetType() != rdshared::login::CmdNegotiateVersion ||
                commands[0].GetParam(1).length != rdshared::login::GreetingLength)
                std::abort();
            if (params.PartnerMajorVersion < -99 || params.PartnerMajorVersion > 999)
                std::abort();
        } else if (params.PartnerMajorVersion != 0 || params.PartnerMinorVersion != 0) {
            std::abort(); // a refused greeting sets no version
        }
        if (!rdfuzz::IsCleanPartnerText(client.GetGreetingText()))
            std::abort();
    });
}
