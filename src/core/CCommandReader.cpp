#include "core/CCommandReader.h"

#include "core/BitScramble.h"
#include "transport/AsioLibError.h"

#include <cstring>

namespace rdhelper {

namespace {

inline uint16_t GetLE16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }

inline uint32_t GetLE32(const uint8_t* in)
{
    return uint32_t{in[0]} | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16) | (uint32_t{in[3]} << 24);
}

constexpr size_t V1HeaderRest = CCommand::V1HeaderSize - 2;
constexpr size_t V2HeaderRest = CCommand::V2HeaderSize - 2;

} // namespace

void CCommandReader::Reset()
{
    m_state = ReadMagic;
    m_header = {};
}

boost::system::error_code CCommandReader::Read(const uint8_t* data, size_t size, size_t& consumed,
                                               CCommand& command, CCommandHeader& header)
{
    using namespace rdasiolib::error;
    consumed = 0;
    for (;;) {
        const uint8_t* in = data + consumed;
        const size_t available = size - consumed;
        switch (m_state) {
        case ReadMagic:
            if (available < 2)
                return not_enough_data;
            m_header.MagicCode = GetLE16(in);
            consumed += 2;
            if (m_header.MagicCode == CCommand::V1Magic)
                m_state = ReadV1Header;
            else if (m_header.MagicCode == CCommand::V2Magic)
                m_state = ReadV2Header;
            else
                return wrong_magic_code;
            break;

        case ReadV1Header:
            if (available < V1HeaderRest)
                return not_enough_data;
            m_header.CommandType = in[0];
            m_header.Length = GetLE16(in + 1);
            consumed += V1HeaderRest;
            if (m_header.Length > CCommand::MaxPayloadLength)
                return length_too_long;
            m_state = ReadPayload;
            break;

        case ReadV2Header:
            if (available < V2HeaderRest)
                return not_enough_data;
            m_header.CommandType = GetLE16(in);
            m_header.Length = GetLE32(in + 2);
            m_header.CommandNumber = GetLE32(in + 6);
            m_header.AckNumber = GetLE32(in + 10);
            m_header.Flags = GetLE32(in + 14);
            m_header.Offset = GetLE32(in + 18);
            consumed += V2HeaderRest;
            if (m_header.Offset < CCommand::V2HeaderSize)
                return offset_too_short;
            if (m_header.Offset > CCommand::MaxV2DataOffset)
                return offset_too_long;
            if (m_header.Length > CCommand::MaxPayloadLength)
                return length_too_long;
            m_state = m_header.Offset == CCommand::V2HeaderSize ? ReadPayload : SkipHeaderExtension;
            break;

        case SkipHeaderExtension: {
            const size_t extension = m_header.Offset - CCommand::V2HeaderSize;
            if (available < extension)
                return not_enough_data;
            consumed += extension;
            m_state = ReadPayload;
            break;
        }

        case ReadPayload: {
            const uint32_t length = m_header.Length;
            if (available < length)
                return not_enough_data;
            command.Assign(m_header.CommandType, nullptr, 0);
            if (length) {
                command.AllocateData(length);
                if (CCommand::IsScrambledType(m_header.CommandType))
                    BitDescrambleCopy(in, command.GetData(), length);
                else
                    std::memcpy(command.GetData(), in, length);
            }
            consumed += length;
            header = m_header;
            Reset();
            return {};
        }

        default:
            return wrong_state;
        }
    }
}

} // namespace rdhelper
