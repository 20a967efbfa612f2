// The partner's information answer as the controlling login reads it: any answer leaves the
// connection in the mode the login asked for.
#include "LoginClientFuzzRun.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdfuzz::InitializeLoginClientFuzz();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return rdfuzz::RunLoginClientFuzz(data, size, [](rdgui::CLoginClient& client,
                                                     const std::vector<rdhelper::BCommand>&) {
        const uint32_t mode = client.GetConnectParam()->GetConnectionMode();
        client.ExchangeInformation();
        if (client.GetConnectParam()->GetConnectionMode() != mode)
            std::abort();
    });
}
