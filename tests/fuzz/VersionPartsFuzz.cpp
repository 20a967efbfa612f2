// Reads arbitrary text as a dotted version. Each part is what its piece alone gives, and a text
// with fewer pieces has 0 for the missing ones.
#include "ui/kit/DateVersionHelpers.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const uint32_t parts[] = {rdgui::MajorVersionOfText(text), rdgui::MinorVersionOfText(text),
                              rdgui::BuildNumberOfText(text)};
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        if (start > text.size()) {
            if (parts[i] != 0)
                std::abort();
            continue;
        }
        const std::size_t dot = text.find('.', start);
        const std::string piece = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (text.empty() ? parts[i] != 0 : parts[i] != rdgui::MajorVersionOfText(piece))
            std::abort();
        start = dot == std::string::npos ? text.size() + 1 : dot + 1;
    }
    return 0;
}
