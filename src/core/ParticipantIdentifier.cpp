#include "core/ParticipantIdentifier.h"

#include "core/LittleEndian.h"

namespace rdhelper {

ByteArrayTuple ParticipantIdentifier::ToBuffer() const
{
    ByteArrayTuple buffer = ByteArrayTuple::Allocate(BufferSize);
    WriteLittleEndian(buffer.data.get(), m_session);
    WriteLittleEndian(buffer.data.get() + 4, m_client);
    return buffer;
}

ParticipantIdentifier ParticipantIdentifier::FromBuffer(const ByteArrayTuple& buffer)
{
    if (buffer.length != BufferSize || !buffer.data)
        return {};
    return {ReadLittleEndian<uint32_t>(buffer.data.get()), ReadLittleEndian<int32_t>(buffer.data.get() + 4)};
}

} // namespace rdhelper
