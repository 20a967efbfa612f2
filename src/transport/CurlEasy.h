// One libcurl easy handle for one run of one HTTP request: applies the request's options, forwards
// curl's callbacks to the request, reads status and byte counts afterwards and, for a CONNECT,
// takes the tunnel socket out of curl. Runs only on the client's strand; curl stays in the .cpp.
#pragma once

#include "transport/HttpRequestDescription.h"
#include "transport/HttpSettings.h"

#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

struct curl_slist;

namespace rdasiolib {

class CurlEasyHandlersInterface;
class CurlMultiShared;

class CurlEasy {
public:
    using Strand = boost::asio::io_context::strand;
    static constexpr std::size_t kErrorBufferSize = 256;
    // A streamed body is taken from the read callback and sent in pieces of up to this size;
    // curl's default of 64 KiB costs a round through the multi handle for every 64 KiB.
    static constexpr long kUploadBufferSize = 256 * 1024;

    // An ordinary request: attached to the client's shared multi wrapper.
    CurlEasy(CurlEasyHandlersInterface* handler, std::shared_ptr<CurlMultiShared> multi);
    // A CONNECT: every Setup makes a private multi wrapper on the strand.
    CurlEasy(CurlEasyHandlersInterface* handler, std::shared_ptr<Strand> strand);
    ~CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    // True when the handle is attached with every option set; the transfer then starts by itself.
    bool Setup(const HttpClientSettings& client, const HttpRequestSettings& request,
               const HttpRequestDescription& description);
    const char* GetErrorBuffer();
    void ClearHandler() { m_handler = nullptr; }
    CurlEasyHandlersInterface* Handler() const { return m_handler; }

    std::optional<long> GetResponseCode() const;
    std::optional<long> GetConnectCode() const;
    std::optional<uint64_t> GetDownloadSize() const;
    std::optional<uint64_t> GetUploadSize() const;
    void ResumeRequestBody();
    std::optional<boost::asio::ip::tcp::socket> ExtractConnectSocket();
    void Cleanup();

    // The easy handle (a CURL*) while a run is set up; the multi wrapper hands it in and out.
    void* Handle() const { return m_handle; }
    void SetHandle(void* handle) { m_handle = handle; }

    // Curl's callbacks, each given this object as its user pointer (debug: none).
    static std::size_t CurlWriteCallback(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t CurlHeaderCallback(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t CurlReadCallback(char* data, std::size_t size, std::size_t count, void* self);
    static int CurlSeekCallback(void* self, int64_t offset, int origin);
    static int CurlDebugCallback(void* handle, int type, char* text, std::size_t length, void* unused);

    // The verbose trace's text without trailing white space and with credentials masked.
    static std::string DebugText(int type, const char* text, std::size_t length);
    // Platform hooks around the peer check; on Linux curl's defaults (system CAs) need nothing.
    static bool SetupTlsDefaults(void* handle);
    static bool SetupPlatformTls(void* handle);

private:
    bool SetOptions(const HttpClientSettings& client, const HttpRequestSettings& request,
                    const HttpRequestDescription& description);
    bool BuildHeaderList(const HttpRequestDescription& description);

    void* m_handle = nullptr;
    std::shared_ptr<Strand> m_strand;
    bool m_ownsMulti;
    std::shared_ptr<CurlMultiShared> m_multi;
    curl_slist* m_headerList = nullptr;
    CurlEasyHandlersInterface* m_handler;
    char m_errorBuffer[kErrorBufferSize];
};

} // namespace rdasiolib
