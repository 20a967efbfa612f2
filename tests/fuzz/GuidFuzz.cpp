// Parses arbitrary text as a GUID, both as UTF-8 and with each byte as one character. What
// parses must print to a text that parses back to the same GUID in every mode, and a printed
// GUID must never be taken for the nil GUID unless it is one.
#include "core/Guid.h"
#include "core/TextConversion.h"

#include <boost/uuid/nil_generator.hpp>

#include <cstdlib>
#include <string>

namespace {

void Check(const std::wstring& text)
{
    const boost::uuids::uuid guid = rdhelper::StringToGuid(text);
    for (int mode : {0, 1, 2}) {
        const std::wstring printed = rdhelper::GuidToString(guid, mode);
        if (rdhelper::StringToGuid(printed) != guid)
            std::abort();
    }
    // Only a GUID text of the accepted forms parses, and those are at most 38 characters.
    if (!guid.is_nil() && (text.size() < 32 || text.size() > 38))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Check(rdhelper::Utf8ToWString(bytes));
    Check(std::wstring(bytes.begin(), bytes.end()));
    return 0;
}
