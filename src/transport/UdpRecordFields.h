// The field codings that the hole-punch records share: NUL-terminated texts inside a fixed
// field and port lists ended by 0.
#pragma once

#include "core/LittleEndian.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rdasiolib::udprecord {

// The text up to the first NUL, never beyond the field.
std::string ReadText(const uint8_t* field, std::size_t fieldSize);
// The text, a NUL and zeros to the field's end; false, and nothing written, when it leaves no
// room for the NUL or holds one itself. Inline: records are written on every punch.
template <std::size_t FieldSize>
inline bool WriteText(uint8_t* field, std::string_view text)
{
    if (text.size() >= FieldSize || text.find('\0') != std::string_view::npos)
        return false;
    std::memcpy(field, text.data(), text.size());
    std::memset(field + text.size(), 0, FieldSize - text.size());
    return true;
}
std::vector<uint16_t> ReadPorts(const uint8_t* field, std::size_t maxPorts);
// Zero ports are left out: a 0 ends the list.
inline void WritePorts(uint8_t* field, std::size_t maxPorts, std::span<const uint16_t> ports)
{
    std::size_t written = 0;
    for (const uint16_t port : ports) {
        if (written == maxPorts)
            break;
        if (port != 0)
            rdhelper::WriteLittleEndian<uint16_t>(field + 2 * written++, port);
    }
    std::memset(field + 2 * written, 0, 2 * (maxPorts - written));
}

} // namespace rdasiolib::udprecord
