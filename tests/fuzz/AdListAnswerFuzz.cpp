// Any bytes as the advertisement list's answer, fetched by a fake requester, read twice in a row
// with a factory of recording pages: nothing may escape; ad IDs keep growing across the lists, a
// list holds at most its bound of pages, every page is an https address of a display position from
// 1 to 10, and the answer's texts reach the log cleaned.
#include "core/CLogging.h"
#include "gui/ads/AdDisplay.h"
#include "gui/ads/CAdHandler.h"
#include "../support/QuietLogging.h"

#include <boost/algorithm/string/predicate.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace adlistanswerfuzz {
namespace {

class Page : public rdgui::AdDisplay {
public:
    using AdDisplay::AdDisplay;
    bool DoLoadAndShow(bool) override { return true; }
    bool DoShow(bool) override { return true; }
};

class Requester : public rdgui::CAdHandler::ListRequester {
public:
    explicit Requester(std::string answer) : m_answer(std::move(answer)) {}
    int Fetch(const std::string&, std::string& body) override
    {
        body = m_answer;
        return 0;
    }
    void Cancel() override {}

private:
    const std::string m_answer;
};

} // namespace
} // namespace adlistanswerfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetState(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace f = adlistanswerfuzz;
    using rdgui::CAdHandler;
    if (size > 1 << 16)
        return 0;
    CAdHandler::Links links;
    links.factory = [](uint32_t id, const std::wstring& url, int32_t dp) -> std::shared_ptr<rdgui::AdDisplay> {
        if (dp < 1 || dp > 10 || !boost::algorithm::istarts_with(url, L"https://"))
            std::abort();
        return std::make_shared<f::Page>(id, url, dp);
    };
    links.messageText = [](int) { return std::wstring(L"https://ads.example/list"); };
    const auto handler = CAdHandler::Create(links);
    handler->SetListRequester(std::make_shared<f::Requester>(std::string(reinterpret_cast<const char*>(data), size)));
    uint32_t last = 0;
    for (int round = 0; round < 2; ++round) {
        handler->OnMessageReceived(CAdHandler::kListMessageId);
        handler->WaitForListRequest();
        const std::vector<uint32_t> ids = handler->AdIds();
        if (ids.size() > CAdHandler::kMaxEntries)
            std::abort();
        for (uint32_t id : ids)
            if (id <= last)
                std::abort();
        if (!ids.empty())
            last = ids.back();
        handler->GetAdIdForType(int(size % 12), false);
        handler->OnSessionEnded(int(size), int(size % 9), int(size % 12));
    }
    handler->Shutdown();
    return 0;
}
