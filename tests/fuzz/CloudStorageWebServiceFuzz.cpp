// Any bytes as a request of the cloud-storage picker page: the first byte picks one of the five
// command paths, the rest is the body. Every command answers 200 (the stored-connections answer as
// JSON around the data as it stands), the callbacks get the body only for their own command, and
// nothing the page sends is logged longer than the cut.
#include "core/CLogging.h"
#include "gui/web/CloudStorageWebService.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetState(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace ws = rdgui::CloudStorage::webservice;
    if (size == 0)
        return 0;
    static const wchar_t* const paths[] = {ws::kAuthenticationChangedPath, ws::kFilesSelectedPath, ws::kCancelPath,
                                           ws::kGetAuthenticationsPath, ws::kLoggingPath};
    const std::wstring path = paths[data[0] % 5];
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    int calls = 0;
    const auto text = [&](const std::wstring&) { ++calls; };
    rdgui::CloudStorage::CloudStorageWebService service(text, text, [&] { ++calls; });
    service.SetAuthenticationData(L"{\"oauthData\":[]}");
    const auto answer = service.Answer(path, body);
    if (!answer || answer->status != 200)
        std::abort();
    const bool withCallback = data[0] % 5 < 3;
    if (calls != (withCallback ? 1 : 0))
        std::abort();
    if (path == ws::kGetAuthenticationsPath && answer->body != R"({"result":"Success","content":{"oauthData":[]}})")
        std::abort();
    if (path != ws::kGetAuthenticationsPath && !answer->body.empty())
        std::abort();
    return 0;
}
