#include "transport/UdpRecordFields.h"

#include "core/LittleEndian.h"

#include <algorithm>
#include <cstring>

namespace rdasiolib::udprecord {

std::string ReadText(const uint8_t* field, std::size_t fieldSize)
{
    const auto* begin = reinterpret_cast<const char*>(field);
    return std::string(begin, std::find(begin, begin + fieldSize, '\0'));
}

std::vector<uint16_t> ReadPorts(const uint8_t* field, std::size_t maxPorts)
{
    std::vector<uint16_t> ports;
    for (std::size_t i = 0; i < maxPorts; ++i) {
        const uint16_t port = rdhelper::ReadLittleEndian<uint16_t>(field + 2 * i);
        if (port == 0)
            break;
        ports.push_back(port);
    }
    return ports;
}

} // namespace rdasiolib::udprecord
