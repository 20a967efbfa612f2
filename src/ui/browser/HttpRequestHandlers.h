// The handlers that answer one in-process web request each: a fixed byte buffer, or a body that a
// subclass writes as wide text when the answer's head is first asked for. The URL layer asks
// GetResponseInfo once, then, for status 200 only, ReadData until it returns 0.
#pragma once

#include "ui/browser/RequestInfo.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace rdgui::BrowserUI {

class IHttpRequestHandler {
public:
    IHttpRequestHandler() = default;
    virtual ~IHttpRequestHandler() = default;
    IHttpRequestHandler(const IHttpRequestHandler&) = delete;
    IHttpRequestHandler& operator=(const IHttpRequestHandler&) = delete;

    virtual SResponseInfo GetResponseInfo() = 0;
    // Copies the next bytes of the body into the buffer; 0 once it is drained or for no buffer.
    virtual uint32_t ReadData(uint8_t* buffer, uint32_t size) = 0;
};

// Answers exactly the given bytes, which its creator keeps alive for the handler's life; a null
// pointer with size 0 is an empty body.
class CByteBufferRequestHandler : public IHttpRequestHandler {
public:
    CByteBufferRequestHandler(const uint8_t* data, uint32_t size, std::wstring mimeType, int statusCode);

    SResponseInfo GetResponseInfo() override;
    uint32_t ReadData(uint8_t* buffer, uint32_t size) override;

protected:
    CByteBufferRequestHandler() = default;
    void SetBody(const uint8_t* data, uint32_t size, std::wstring mimeType, int statusCode);

private:
    const uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    std::wstring m_mimeType;
    int m_statusCode = 0;
    const uint8_t* m_cursor = nullptr;
    uint32_t m_remaining = 0;
};

// A body produced by WriteResponse as wide text and answered as UTF-8. Every method is answered
// alike, whatever the name says. Asking for the head again writes the body again and restarts
// reading.
class CDynamicStringPostRequestHandler : public CByteBufferRequestHandler {
public:
    explicit CDynamicStringPostRequestHandler(const SRequestInfo& request);

    SResponseInfo GetResponseInfo() override;

protected:
    // Writes the body into the stream and the MIME type into mimeType; returns the HTTP status.
    virtual int WriteResponse(const SRequestInfo& request, std::wostream& body, std::wstring& mimeType) = 0;

    const SRequestInfo& Request() const { return m_request; }

private:
    const SRequestInfo m_request;
    std::string m_body;
};

} // namespace rdgui::BrowserUI
