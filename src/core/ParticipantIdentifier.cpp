#include "core/ParticipantIdentifier.h"

#include "core/LittleEndian.h"

namespace rdhelper {

ByteArrayTuple ParticipantIdentifier::ToBuffer() const
{
    ByteArrayTuple buffer = ByteArrayTuple::Allocate(BufferSize);
    WriteTo(buffer.data.get());
    return buffer;
}

void ParticipantIdentifier::WriteTo(uint8_t* out) const
{
    WriteLittleEndian(out, m_session);
    WriteLittleEndian(out + 4, m_client);
}

ParticipantIdentifier ParticipantIdentifier::FromBuffer(const ByteArrayTuple& buffer)
{
    return FromBytes(buffer.data.get(), buffer.length);
}

ParticipantIdentifier ParticipantIdentifier::FromBytes(const uint8_t* bytes, uint32_t length)
{
    if (length != BufferSize || !bytes)
        return {};
    return {ReadLittleEndian<uint32_t>(bytes), ReadLittleEndian<int32_t>(bytes + 4)};
}

} // namespace rdhelper
