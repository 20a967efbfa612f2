// Any bytes as the master's telephone list for the dial-in data, then a session number: the list
// is taken or the data reset, and a dial-in text is built either way without reading past the
// answer.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "gui/meeting/ConfCallDataHelper.h"
#include "gui/widgets/ConferenceCommands.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        rdhelper::CLogging::Instance().SetLogLevel(1000);
        return true;
    }();
    (void)quiet;
    using rdgui::ConfCallDataHelper;
    std::vector<ConfCallDataHelper::Reply> replies;
    ConfCallDataHelper::Links links;
    links.now = [] { return 5u; };
    links.send = [&](rdhelper::BCommand&, ConfCallDataHelper::Reply reply) { replies.push_back(std::move(reply)); };
    links.announceSessionNumberRequest = [] {};
    links.loggedIn = [] { return true; };
    links.lastCountry = [size] { return static_cast<int32_t>(size % 7); };
    links.localeDialCode = [] { return std::wstring(L"44"); };
    const auto helper = ConfCallDataHelper::Create(links);
    helper->RequestDataIfNeeded();
    if (replies.size() != 2)
        return 0;
    rdhelper::BCommand list(36);
    auto bytes = rdhelper::ByteArrayTuple::Allocate(static_cast<uint32_t>(size));
    if (size)
        std::memcpy(bytes.data.get(), data, size);
    list.SetParamBuffer(rdgui::conference::kParamMasterCountryTable, bytes);
    rdhelper::BCommand number(36);
    number.SetParamString(rdgui::conference::kParamMasterSessionNumber, L"m12-345-678");
    replies[0](number, 0);
    replies[1](list, 0);
    (void)helper->GetDialText(0);
    (void)helper->GetDialText(4711);
    (void)helper->GetCountryEntry(helper->GetSelectedCountryIndex());
    return 0;
}
