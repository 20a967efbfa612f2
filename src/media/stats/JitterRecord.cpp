#include "media/stats/JitterRecord.h"

#include <iomanip>
#include <sstream>

namespace rdmultimedia {

const char* JitterRecord::TypeName() const
{
    switch (type) {
    case kUndefined: return "Ud";
    case kPut: return "Put";
    case kSenderOn: return "On";
    case kSenderOff: return "Off";
    case kPipelineReset: return "PRe";
    case kPipelineMissing: return "PMi";
    case kPipelineDuplicate: return "PDu";
    case kMute: return "Mu";
    case kTickFetch: return "TFe";
    case kTickReset: return "TRe";
    }
    return "Na";
}

std::string JitterRecord::ToText() const
{
    std::ostringstream out;
    out << std::setfill(' ') << '\n'
        << std::setw(4) << TypeName() << '\t' << std::setw(10) << value << '\t' << std::setw(18) << time << '\t';
    return out.str();
}

void JitterRecord::WriteBinary(uint8_t* buffer, uint32_t length) const
{
    if (!buffer || length < kBinarySize)
        return;
    buffer[0] = type;
    for (int i = 0; i < 4; ++i)
        buffer[1 + i] = uint8_t(value >> (8 * i));
    for (int i = 0; i < 8; ++i)
        buffer[5 + i] = uint8_t(uint64_t(time) >> (8 * i));
}

} // namespace rdmultimedia
