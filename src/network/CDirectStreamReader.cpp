#include "network/CDirectStreamReader.h"

#include <utility>

namespace rdnetwork {

CDirectStreamReader::CDirectStreamReader(DataCallback callback, uint32_t first, uint32_t second)
    : m_First(first), m_Second(second), m_Callback(std::move(callback))
{
}

std::shared_ptr<rdasiolib::IStreamReader> CDirectStreamReaderFactory::CreateReader(
    rdasiolib::IStreamReader::DataCallback callback, uint32_t first, uint32_t second)
{
    return std::make_shared<CDirectStreamReader>(std::move(callback), first, second);
}

std::shared_ptr<rdasiolib::IStreamWriter> CDirectStreamWriterFactory::CreateWriter()
{
    return std::make_shared<CDirectStreamWriter>();
}

} // namespace rdnetwork
