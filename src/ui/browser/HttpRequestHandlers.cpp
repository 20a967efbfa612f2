#include "ui/browser/HttpRequestHandlers.h"

#include "core/TextConversion.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace rdgui::BrowserUI {

CByteBufferRequestHandler::CByteBufferRequestHandler(const uint8_t* data, uint32_t size, std::wstring mimeType,
                                                     int statusCode)
{
    SetBody(data, size, std::move(mimeType), statusCode);
}

void CByteBufferRequestHandler::SetBody(const uint8_t* data, uint32_t size, std::wstring mimeType, int statusCode)
{
    m_data = data;
    m_size = data ? size : 0;
    m_mimeType = std::move(mimeType);
    m_statusCode = statusCode;
    m_cursor = m_data;
    m_remaining = m_size;
}

SResponseInfo CByteBufferRequestHandler::GetResponseInfo()
{
    return {m_statusCode, m_mimeType, m_size};
}

uint32_t CByteBufferRequestHandler::ReadData(uint8_t* buffer, uint32_t size)
{
    if (!buffer || m_remaining == 0)
        return 0;
    const uint32_t count = std::min(m_remaining, size);
    std::memcpy(buffer, m_cursor, count);
    m_cursor += count;
    m_remaining -= count;
    return count;
}

CDynamicStringPostRequestHandler::CDynamicStringPostRequestHandler(const SRequestInfo& request)
    : m_request(request)
{
}

SResponseInfo CDynamicStringPostRequestHandler::GetResponseInfo()
{
    std::wostringstream stream;
    std::wstring mimeType;
    const int status = WriteResponse(m_request, stream, mimeType);
    m_body = rdhelper::WStringToUtf8OrEmpty(stream.str());
    SetBody(reinterpret_cast<const uint8_t*>(m_body.data()), static_cast<uint32_t>(m_body.size()),
            std::move(mimeType), status);
    return CByteBufferRequestHandler::GetResponseInfo();
}

} // namespace rdgui::BrowserUI
