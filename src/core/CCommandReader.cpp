#include "core/CCommandReader.h"

#include "core/BitScramble.h"
#include "core/LittleEndian.h"
#include "transport/AsioLibError.h"

#include <cstring>

namespace rdhelper {

namespace {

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
    // The steps work on a copy that the compiler keeps in registers: stored field by field and
    // then copied whole, the record would stall the wide loads of the copy.
    CCommandHeader record = m_header;
    const auto ec = Steps(data, size, consumed, command, record);
    if (ec) {
        m_header = record;
    } else {
        header = record;
        Reset();
    }
    return ec;
}

inline boost::system::error_code CCommandReader::Steps(const uint8_t* data, size_t size, size_t& consumed,
                                                       CCommand& command, CCommandHeader& record)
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
            record.MagicCode = ReadLittleEndian<uint16_t>(in);
            consumed += 2;
            if (record.MagicCode == CCommand::V1Magic)
                m_state = ReadV1Header;
            else if (record.MagicCode == CCommand::V2Magic)
                m_state = ReadV2Header;
            else
                return wrong_magic_code;
            break;

        case ReadV1Header:
            if (available < V1HeaderRest)
                return not_enough_data;
            record.CommandType = in[0];
            record.Length = ReadLittleEndian<uint16_t>(in + 1);
            consumed += V1HeaderRest;
            if (record.Length > CCommand::MaxPayloadLength)
                return length_too_long;
            m_state = ReadPayload;
            break;

        case ReadV2Header:
            if (available < V2HeaderRest)
                return not_enough_data;
            record.CommandType = ReadLittleEndian<uint16_t>(in);
            record.Length = ReadLittleEndian<uint32_t>(in + 2);
            record.CommandNumber = ReadLittleEndian<uint32_t>(in + 6);
            record.AckNumber = ReadLittleEndian<uint32_t>(in + 10);
            record.Flags = ReadLittleEndian<uint32_t>(in + 14);
            record.Offset = ReadLittleEndian<uint32_t>(in + 18);
            consumed += V2HeaderRest;
            if (record.Offset < CCommand::V2HeaderSize)
                return offset_too_short;
            if (record.Offset > CCommand::MaxV2DataOffset)
                return offset_too_long;
            if (record.Length > CCommand::MaxPayloadLength)
                return length_too_long;
            m_state = record.Offset == CCommand::V2HeaderSize ? ReadPayload : SkipHeaderExtension;
            break;

        case SkipHeaderExtension: {
            const size_t extension = record.Offset - CCommand::V2HeaderSize;
            if (available < extension)
                return not_enough_data;
            consumed += extension;
            m_state = ReadPayload;
            break;
        }

        case ReadPayload: {
            const uint32_t length = record.Length;
            if (available < length)
                return not_enough_data;
            // The caller's command keeps its storage from frame to frame when it is large enough.
            uint8_t* payload = command.AssignUninitialised(record.CommandType, length);
            if (length) {
                if (CCommand::IsScrambledType(record.CommandType))
                    BitDescrambleCopy(in, payload, length);
                else
                    std::memcpy(payload, in, length);
            }
            consumed += length;
            return {};
        }

        default:
            return wrong_state;
        }
    }
}

} // namespace rdhelper
