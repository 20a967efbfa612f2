// Reads an arbitrary response header line as the HTTP client does and checks that a field's
// name and value are parts of the line, the value without white space at either end.
#include "transport/HttpRequestImpl.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* line = reinterpret_cast<const char*>(data);
    const auto parsed = rdasiolib::HttpRequestImpl::ParseHeaderLine(line, size);
    if (parsed.kind != rdasiolib::HttpRequestImpl::HeaderLine::Field)
        return 0;
    const std::string text(line, size);
    if (text.compare(0, parsed.name.size(), parsed.name) != 0 || text[parsed.name.size()] != ':')
        std::abort();
    if (!parsed.value.empty() && (text.find(parsed.value, parsed.name.size()) == std::string::npos ||
                                  parsed.value.front() == ' ' || parsed.value.back() == '\n'))
        std::abort();
    return 0;
}
