// Reads arbitrary text as a URL and asks its query for the parameter that the input's first byte
// names, the way the connect URL does. A value found is always a decoded piece of the query, and
// a name that never occurs finds nothing.
#include "core/CLogging.h"
#include "ui/kit/ConnectURLParser.h"
#include "ui/kit/URLQuery.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string names[] = {"id", "mode", "", "ID", "a b"};
    const std::string& name = names[data[0] % 5];
    const std::string url(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::optional<std::string> value = rdgui::StringForQueryParameter(url, name);
    if (value && value->size() > rdgui::QueryOfURL(url).size())
        std::abort();
    if (rdgui::StringForQueryParameter(url, "\x01never\x02"))
        std::abort();
    rdgui::NumberForQueryParameter(url, name);
    const rdgui::ConnectURLParserClass parserClass([](const std::wstring&, std::function<void(bool)>) { std::abort(); },
                                                   [](const std::wstring&, const std::wstring&) { std::abort(); });
    // A parser asks only for a URL naming a partner ID of digits; the asker here must not be reached
    // otherwise.
    if (parserClass.CanInitWithURL(url)) {
        const auto id = rdgui::StringForQueryParameter(url, "id");
        if (!id || !rdgui::ConnectURLParserClass::IsPartnerId(*id))
            parserClass.MakeParser()->ParseURL(url);
    }
    return 0;
}
