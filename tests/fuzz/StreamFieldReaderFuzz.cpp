// Reads fields from arbitrary bytes, choosing the reader with one byte before each field, until a
// reader refuses. Nothing may read past the end, allocate for a length the bytes do not hold, or
// throw anything but CException.
#include "core/CException.h"
#include "core/StreamFieldReader.h"

#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace rdhelper;
    std::stringbuf stream(std::string(reinterpret_cast<const char*>(data), size));
    try {
        for (int selector; (selector = stream.sbumpc()) != std::char_traits<char>::eof();) {
            const std::streamsize before = stream.in_avail();
            size_t length = 0;
            switch (selector % 7) {
            case 0: (void)StreamReadUInt32(stream); break;
            case 1: (void)StreamReadIntField(stream); break;
            case 2: (void)StreamReadBoolField(stream); break;
            case 3: length = StreamReadWStringField(stream).size() * 2; break;
            case 4: length = StreamReadStringField(stream).size(); break;
            case 5: length = StreamReadByteArrayField(stream).length; break;
            case 6: StreamSkipField(stream); break;
            }
            if (stream.in_avail() < 0 || stream.in_avail() > before || length > size_t(before))
                std::abort();
        }
    } catch (const CException&) {
    }
    return 0;
}
