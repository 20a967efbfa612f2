#include "core/CCmdDataStream.h"

#include "core/CCommand.h"

#include <string>

namespace rdhelper {

CCmdDataStream::CCmdDataStream(const CCommand& command) : m_data(command.GetData()), m_length(command.GetLength())
{
    ValidityCheck();
    m_header = m_data + m_headerOffset;
}

CCmdDataStream::CCmdDataStream(const uint8_t* data, uint32_t length) : m_data(data), m_length(length)
{
    ValidityCheck();
    m_header = m_data + m_headerOffset;
}

void CCmdDataStream::ValidityCheck() const
{
    if (m_length < m_headerOffset + HeaderSize)
        // Short packets arrive from any peer: the message is built without a format parser.
        throw CCmdDataStreamException("CCmdDataStream::ValidityCheck(): not enough data: " + std::to_string(m_length));
}

} // namespace rdhelper
