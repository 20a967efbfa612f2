#include "network/CDirectStreamReader.h"

#include <utility>

namespace rdnetwork {

CDirectStreamReader::CDirectStreamReader(ReadCallback callback, uint32_t sessionNumber, uint32_t streamId)
    : m_SessionNumber(sessionNumber), m_StreamId(streamId), m_Callback(std::move(callback))
{
}

std::shared_ptr<rdasiolib::IStreamReader> CDirectStreamReaderFactory::CreateReader(
    rdasiolib::IStreamReader::ReadCallback callback, uint32_t sessionNumber, uint32_t streamId)
{
    return std::make_shared<CDirectStreamReader>(std::move(callback), sessionNumber, streamId);
}

std::shared_ptr<rdasiolib::IStreamWriter> CDirectStreamWriterFactory::CreateWriter(uint32_t, uint32_t)
{
    return std::make_shared<CDirectStreamWriter>();
}

} // namespace rdnetwork
