// Parses arbitrary text as a partner's display-mode list, both as UTF-8 and with each byte as one
// character. Nothing may escape the parser; every entry is 20 bytes wide, the entries are sorted
// by width then height, and there is never more than one entry per separated token.
#include "core/TextConversion.h"
#include "screen/CMonitorInfo.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

void Check(const std::wstring& text)
{
    const auto modes = rdshared::CMonitorInfo::ParseDisplayModes(text);
    if (!modes || modes->size() > text.size() / 2 + 1)
        std::abort();
    for (std::size_t i = 0; i < modes->size(); ++i) {
        const RemoteDisplayMode& mode = (*modes)[i];
        if (mode.size != RemoteDisplayMode::kSize || mode.reserved != 0)
            std::abort();
        if (i > 0) {
            const RemoteDisplayMode& before = (*modes)[i - 1];
            if (before.width > mode.width || (before.width == mode.width && before.height > mode.height))
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Check(rdhelper::Utf8ToWString(bytes));
    Check(std::wstring(bytes.begin(), bytes.end()));
    return 0;
}
