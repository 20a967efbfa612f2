// Any method, path, query and body of a page's internal request through a three-level tree: a path
// that climbs or a body past the bound is never dispatched, a served path reaches its factory with
// the exact rest below the dispatcher that holds it, and the answer is read whole.
#include "ui/browser/HttpRequestDispatcher.h"
#include "ui/browser/InternalRequest.h"

#include "core/TextConversion.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

using namespace rdgui::BrowserUI;

// Answers the rest of the path it was given, as UTF-8.
class EchoFactory : public IHttpRequestHandlerFactory {
public:
    std::shared_ptr<IHttpRequestHandler> CreateHandler(const wchar_t* path, const SRequestInfo& request) override
    {
        if (PathClimbs(request.path))
            std::abort();
        m_body = rdhelper::WStringToUtf8OrEmpty(path);
        return std::make_shared<CByteBufferRequestHandler>(reinterpret_cast<const uint8_t*>(m_body.data()),
                                                           uint32_t(m_body.size()), L"text/plain", 200);
    }

private:
    std::string m_body;
};

std::shared_ptr<CHttpRequestDispatcher> MakeTree()
{
    auto root = std::make_shared<CHttpRequestDispatcher>();
    auto middle = std::make_shared<CHttpRequestDispatcher>();
    auto leaf = std::make_shared<CHttpRequestToHandlerDispatcher>();
    auto factory = std::make_shared<EchoFactory>();
    for (const wchar_t* path : {L"/c", L"/Cancel.cmd", L"/", L"/x/y"})
        leaf->AddHandlerFactory(path, factory);
    middle->AddSubDispatcher(L"/b", leaf);
    root->AddSubDispatcher(L"/a", middle);
    root->AddSubDispatcher(L"a", leaf);
    return root;
}

// The next piece of the input up to a NUL byte.
std::string_view Take(std::string_view& input)
{
    const std::size_t end = input.find('\0');
    const std::string_view piece = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return piece;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::shared_ptr<CHttpRequestDispatcher> tree = MakeTree();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view method = Take(input);
    const std::wstring path = rdhelper::Utf8ToWString(std::string(Take(input)));
    const std::wstring query = rdhelper::Utf8ToWString(std::string(Take(input)));
    const auto request = MakeRequestInfo(method, path, query, L"application/json", input);
    if (!request)
        return 0;
    if (request->body.length > kMaxRequestBodySize || (!request->isPost && request->body.length))
        std::abort();
    const InternalAnswer answer = AnswerRequest(tree.get(), *request);
    if (answer.status != 0 && answer.status != 200)
        std::abort();
    // A served path ends in what the factory was given.
    if (answer.status == 200 && !rdhelper::WStringToUtf8OrEmpty(path).ends_with(answer.body))
        std::abort();
    return 0;
}
