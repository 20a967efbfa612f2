// The partner's authenticate commands and notices as the controlling login reads them: a result of
// 0 to 5, "authenticated" only after a verdict that says so, and the proofs bounded.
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
        const int result = client.AuthenticateClient();
        if (result < rdgui::CLoginClient::AuthFailed || result > rdgui::CLoginClient::AuthQuiet)
            std::abort();
        if (result != rdgui::CLoginClient::AuthOk)
            return;
        for (const rdhelper::BCommand& command : commands) {
            const auto verdict = command.GetParamU32(2);
            if (command.GetType() == rdshared::login::CmdAuthenticate && verdict.length && verdict.value != 0)
                return;
        }
        std::abort();
    });
}
