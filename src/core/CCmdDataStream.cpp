#include "core/CCmdDataStream.h"

#include "core/CCommand.h"

#include <boost/format.hpp>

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
        throw CCmdDataStreamException(
            (boost::format("CCmdDataStream::ValidityCheck(): not enough data: %1%") % m_length).str());
}

} // namespace rdhelper
