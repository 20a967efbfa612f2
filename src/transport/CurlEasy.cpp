/*
 * Turns one request description into options on a libcurl easy handle and passes curl's callbacks
 * on to the request's handler. Setup first drops the previous run, takes a handle that the multi
 * wrapper has already attached, then sets the options; the transfer starts from a timeout posted
 * to the strand, so options set in the same strand turn are in place before it. Status and byte
 * counts can be read only until Cleanup gives the handle back. A CONNECT owns a private multi
 * wrapper, made anew by Setup, because taking out its tunnel socket destroys that wrapper's curl
 * handles.
 */
#include "transport/CurlEasy.h"

#include "core/HttpUserAgent.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "transport/CurlEasyHandlersInterface.h"
#include "transport/CurlMultiShared.h"
#include "transport/CurlOption.h"

#include <curl/curl.h>

#include <boost/format.hpp>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

namespace rdasiolib {

namespace {

constexpr long kAllProxyAuth = CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NEGOTIATE | CURLAUTH_NTLM;
// Redirects and URLs may lead only to the web, never to local files or other schemes.
constexpr const char* kAllowedProtocols = "http,https";
constexpr const char* kSecureProtocols = "https";
// Header lines whose values are secrets; the verbose trace shows them masked.
constexpr std::string_view kSecretHeaders[] = {"authorization", "proxy-authorization", "cookie", "set-cookie"};

// Curl's timeout options take whole seconds, so the fraction is cut: a count of 2500000 gives 2.
// Zero and negative durations give 0, which curl takes as no limit for the whole transfer and as
// its own default for connecting.
long WholeSeconds(HttpDuration duration)
{
    return duration > HttpDuration::zero() ? static_cast<long>(duration.count() / 1000000) : 0;
}

bool HasLineBreakOrNul(const std::string& text)
{
    // The view needs the explicit length 3: built from the bare literal it would end at the NUL
    // and search for CR and LF only.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

// Lowers only a, and only ASCII letters, so b must already be lower case, as the names in
// kSecretHeaders are.
bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? char(a[i] - 'A' + 'a') : a[i];
        if (x != b[i])
            return false;
    }
    return true;
}

// Works line by line and copies other lines unchanged. For "Cookie: a=1" the colon is at 6, so the
// result is "Cookie" followed by ": ***" and the line's own line end, which keeps the next header
// on a line of its own.
std::string MaskSecretHeaders(std::string_view text)
{
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(start, end - start);
        const size_t colon = line.find(':');
        bool secret = false;
        if (colon != std::string_view::npos)
            for (std::string_view name : kSecretHeaders)
                secret = secret || EqualsIgnoringCase(line.substr(0, colon), name);
        if (secret) {
            out.append(line.substr(0, colon));
            out.append(": ***");
            const size_t lineEnd = line.find_first_of("\r\n");
            if (lineEnd != std::string_view::npos)
                out.append(line.substr(lineEnd));
        } else {
            out.append(line);
        }
        start = end;
    }
    return out;
}

} // namespace

// Members are initialised in declaration order, m_strand before m_multi, so the strand is read
// from multi before that pointer is moved away.
CurlEasy::CurlEasy(CurlEasyHandlersInterface* handler, std::shared_ptr<CurlMultiShared> multi)
    : m_strand(multi->GetStrand()), m_ownsMulti(false), m_multi(std::move(multi)), m_handler(handler)
{
    m_errorBuffer[0] = 0;
}

CurlEasy::CurlEasy(CurlEasyHandlersInterface* handler, std::shared_ptr<Strand> strand)
    : m_strand(std::move(strand)), m_ownsMulti(true), m_handler(handler)
{
    m_errorBuffer[0] = 0;
}

// The handler goes first: curl may still call back while Cleanup takes the handle out of the
// multi, and such calls must not reach a request that is being destroyed.
CurlEasy::~CurlEasy()
{
    m_handler = nullptr;
    Cleanup();
    m_multi.reset();
    m_strand.reset();
}

const char* CurlEasy::GetErrorBuffer()
{
    m_errorBuffer[kErrorBufferSize - 1] = 0;
    return m_errorBuffer;
}

// Can be called again for another run, as Cleanup comes first. A failure at a later step cleans up
// too, so false leaves no handle attached.
bool CurlEasy::Setup(const HttpClientSettings& client, const HttpRequestSettings& request,
                     const HttpRequestDescription& description)
{
    Cleanup();
    m_errorBuffer[0] = 0;
    if (m_ownsMulti)
        m_multi = CurlMultiShared::Create(m_strand);
    if (!m_multi->GetEasyHandle(*this) || !SetOptions(client, request, description)) {
        Cleanup();
        return false;
    }
    return true;
}

// Expects a handle fresh from GetEasyHandle, new or just reset, and so sets only what differs from
// curl's defaults or matters here. The first refused option ends it with false.
bool CurlEasy::SetOptions(const HttpClientSettings& client, const HttpRequestSettings& request,
                          const HttpRequestDescription& description)
{
    CURL* handle = m_handle;
    const auto set = [handle](CURLoption option, const char* name, auto value) {
        return SetEasyOption(handle, option, name, value, L"CurlEasy::Setup(): curl_easy_setopt(%1%) failed: %2%");
    };
#define RD_SET(option, value)              \
    do {                                   \
        if (!set(option, #option, value))  \
            return false;                  \
    } while (0)

    RD_SET(CURLOPT_ERRORBUFFER, m_errorBuffer);
    // Curl sends with MSG_NOSIGNAL and resolves names on a thread of its own, so its signal
    // handling buys nothing; without this it swaps the SIGPIPE action twice on every call into
    // the multi handle.
    RD_SET(CURLOPT_NOSIGNAL, 1L);
    // Curl copies string options as they are set, so this and the local strings further down may
    // end with their scope. The request body and the header list are not copied.
    const std::string userAgent = rdhelper::WStringToUtf8(std::wstring(rdhelper::HttpUserAgent));
    RD_SET(CURLOPT_USERAGENT, userAgent.c_str());
    if (client.Verbose) {
        RD_SET(CURLOPT_VERBOSE, 1L);
        RD_SET(CURLOPT_DEBUGFUNCTION, &CurlEasy::CurlDebugCallback);
    }
    RD_SET(CURLOPT_PRIVATE, static_cast<void*>(this));
    RD_SET(CURLOPT_URL, description.url.c_str());
    const char* const protocols = client.HttpsOnly ? kSecureProtocols : kAllowedProtocols;
    RD_SET(CURLOPT_PROTOCOLS_STR, protocols);
    RD_SET(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    RD_SET(CURLOPT_CONNECTTIMEOUT, WholeSeconds(client.ConnectTimeout));
    RD_SET(CURLOPT_WRITEDATA, static_cast<void*>(this));
    RD_SET(CURLOPT_WRITEFUNCTION, &CurlEasy::CurlWriteCallback);
    RD_SET(CURLOPT_HEADERDATA, static_cast<void*>(this));
    RD_SET(CURLOPT_HEADERFUNCTION, &CurlEasy::CurlHeaderCallback);
    RD_SET(CURLOPT_FOLLOWLOCATION, request.MaxRedirects != 0 ? 1L : 0L);
    if (request.MaxRedirects != 0)
        RD_SET(CURLOPT_MAXREDIRS, static_cast<long>(request.MaxRedirects));
    RD_SET(CURLOPT_TIMEOUT, WholeSeconds(request.Timeout));
    if (!BuildHeaderList(description))
        return false;
    // Curl keeps only the pointer; Cleanup frees the list after the handle has let go of it.
    RD_SET(CURLOPT_HTTPHEADER, m_headerList);

    switch (description.method) {
    case HttpMethod::Delete:
        RD_SET(CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    case HttpMethod::Post:
    case HttpMethod::Put:
        // A body in memory: CURLOPT_POSTFIELDS makes the request a POST, so PUT only replaces the
        // method word. Without the length curl would count up to the first NUL, and the bytes must
        // stay valid until the transfer ends.
        if (description.body) {
            if (description.method == HttpMethod::Put)
                RD_SET(CURLOPT_CUSTOMREQUEST, "PUT");
            RD_SET(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(description.body->length));
            // Curl sends an empty body only when it is given a pointer, never a null one.
            RD_SET(CURLOPT_POSTFIELDS, description.body->data ? reinterpret_cast<const char*>(description.body->data) : "");
        } else {
            RD_SET(CURLOPT_READDATA, static_cast<void*>(this));
            RD_SET(CURLOPT_READFUNCTION, &CurlEasy::CurlReadCallback);
            if (description.method == HttpMethod::Put)
                RD_SET(CURLOPT_UPLOAD, 1L);
            else
                RD_SET(CURLOPT_POST, 1L);
            // Without the size curl would send the body chunked beside the caller's Content-Length.
            if (description.streamedLength && description.method == HttpMethod::Put)
                RD_SET(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*description.streamedLength));
            else if (description.streamedLength)
                RD_SET(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(*description.streamedLength));
            RD_SET(CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
            // Curl asks for a rewind when it has to send the body again, for instance after an
            // authentication challenge.
            RD_SET(CURLOPT_SEEKDATA, static_cast<void*>(this));
            RD_SET(CURLOPT_SEEKFUNCTION, &CurlEasy::CurlSeekCallback);
        }
        break;
    case HttpMethod::Connect:
        // Curl stops once the connection stands and sends no request through it; the socket then
        // waits for ExtractConnectSocket.
        RD_SET(CURLOPT_CONNECT_ONLY, 1L);
        RD_SET(CURLOPT_HTTPPROXYTUNNEL, 1L);
        break;
    default:
        break;
    }

    RD_SET(CURLOPT_PROXYAUTH, kAllProxyAuth);
    if (client.Proxy) {
        const std::string host = rdhelper::WStringToUtf8(client.Proxy->host);
        RD_SET(CURLOPT_PROXY, host.c_str());
        RD_SET(CURLOPT_PROXYPORT, static_cast<long>(client.Proxy->port));
        // No user name is no credentials: empty ones would be refused as wrong, not asked for.
        const bool credentials = client.Proxy->user && !client.Proxy->user->empty();
        if (credentials) {
            const std::string user = rdhelper::WStringToUtf8(*client.Proxy->user);
            RD_SET(CURLOPT_PROXYUSERNAME, user.c_str());
        }
        if (credentials && client.Proxy->password) {
            const std::string password = rdhelper::WStringToUtf8(*client.Proxy->password);
            RD_SET(CURLOPT_PROXYPASSWORD, password.c_str());
        }
    }
    // The hooks come before the settings below, so the client's own peer check and certificate
    // files have the last word.
    if (!SetupTlsDefaults(handle) || (client.UsePlatformTlsSetup && !SetupPlatformTls(handle)))
        return false;
    RD_SET(CURLOPT_SSL_VERIFYPEER, client.VerifyPeer ? 1L : 0L);
    if (!client.CertificateAuthorityFile.empty())
        RD_SET(CURLOPT_CAINFO, client.CertificateAuthorityFile.c_str());
    if (!client.ClientCertificateFile.empty())
        RD_SET(CURLOPT_SSLCERT, client.ClientCertificateFile.c_str());
    if (!client.ClientKeyFile.empty())
        RD_SET(CURLOPT_SSLKEY, client.ClientKeyFile.c_str());
#undef RD_SET
    return true;
}

// Checks the headers before adding the first one, so a refusal leaves m_headerList as it was,
// which is null after Setup's Cleanup.
bool CurlEasy::BuildHeaderList(const HttpRequestDescription& description)
{
    // A line break or NUL in a header would let a caller's text start header lines of its own.
    for (const auto& [name, value] : description.headers) {
        if (HasLineBreakOrNul(name) || HasLineBreakOrNul(value)) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"CurlEasy::Setup(): header %1% holds a line break or NUL, request refused") %
                       rdhelper::Utf8ToWString(name.substr(0, name.find_first_of(std::string_view("\r\n\0", 3)))));
            return false;
        }
    }
    const auto append = [this](const std::string& line) {
        // On failure curl_slist_append returns null while the old list stays valid; assigning that
        // null directly would lose the list.
        if (curl_slist* grown = curl_slist_append(m_headerList, line.c_str()))
            m_headerList = grown;
    };
    // A header with nothing after the colon makes curl leave out its own. Otherwise curl may send
    // Expect: 100-continue and hold the body back until the server answers or a short wait ends. A
    // caller's own Expect header wins.
    if (description.method != HttpMethod::Get && !description.headers.Contains("Expect"))
        append("Expect:");
    for (const auto& [name, value] : description.headers)
        append(name + ": " + value);
    return true;
}

bool CurlEasy::SetupTlsDefaults(void*)
{
    return true;
}

bool CurlEasy::SetupPlatformTls(void*)
{
    return true;
}

// May be called repeatedly; a second call finds null pointers. The error buffer is unhooked first,
// as the handle can live on in the wrapper's idle pool after this object has ended.
void CurlEasy::Cleanup()
{
    if (m_handle) {
        curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
        if (m_multi)
            m_multi->ReleaseEasyHandle(*this);
    }
    if (m_ownsMulti)
        m_multi.reset();
    // ReleaseEasyHandle has set m_handle to null, so this runs only when the wrapper was already
    // gone, as after an ExtractConnectSocket that found no single socket.
    if (m_handle) {
        curl_easy_cleanup(m_handle);
        m_handle = nullptr;
    }
    curl_slist_free_all(m_headerList);
    m_headerList = nullptr;
}

namespace {

// Gives no value without a handle, that is before Setup and after Cleanup, so the figures must be
// read before cleaning up.
std::optional<long> GetLongInfo(CURL* handle, CURLINFO info, const wchar_t* failure)
{
    if (!handle)
        return std::nullopt;
    long value = 0;
    const CURLcode result = curl_easy_getinfo(handle, info, &value);
    if (result == CURLE_OK)
        return value;
    RD_LOG(rdhelper::LogLevel::Error, boost::wformat(failure) % rdhelper::Utf8ToWString(curl_easy_strerror(result)));
    return std::nullopt;
}

std::optional<uint64_t> GetSizeInfo(CURL* handle, CURLINFO info, const wchar_t* failure)
{
    if (!handle)
        return std::nullopt;
    curl_off_t value = -1;
    const CURLcode result = curl_easy_getinfo(handle, info, &value);
    if (result != CURLE_OK) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(failure) % rdhelper::Utf8ToWString(curl_easy_strerror(result)));
        return std::nullopt;
    }
    // A negative size means unknown and gives no value, while a real count of 0 is returned as 0.
    if (value < 0)
        return std::nullopt;
    return static_cast<uint64_t>(value);
}

} // namespace

std::optional<long> CurlEasy::GetResponseCode() const
{
    return GetLongInfo(m_handle, CURLINFO_RESPONSE_CODE,
                       L"CurlEasy::GetResponseCode() : curl_easy_getinfo(CURLINFO_RESPONSE_CODE) failed: %1%");
}

std::optional<long> CurlEasy::GetConnectCode() const
{
    return GetLongInfo(m_handle, CURLINFO_HTTP_CONNECTCODE,
                       L"CurlEasy::GetConnectCode() : curl_easy_getinfo(CURLINFO_HTTP_CONNECTCODE) failed: %1%");
}

std::optional<uint64_t> CurlEasy::GetDownloadSize() const
{
    return GetSizeInfo(m_handle, CURLINFO_SIZE_DOWNLOAD_T,
                       L"CurlEasy::GetDownloadSize() : curl_easy_getinfo(CURLINFO_SIZE_DOWNLOAD) failed: %1%");
}

std::optional<uint64_t> CurlEasy::GetUploadSize() const
{
    return GetSizeInfo(m_handle, CURLINFO_SIZE_UPLOAD_T,
                       L"CurlEasy::GetUploadSize() : curl_easy_getinfo(CURLINFO_SIZE_UPLOAD) failed: %1%");
}

// Undoes the pause that the handler asked for by returning curl's pause code from
// CurlReadCallback. The timeout action then drives the transfer at once instead of at the next
// event, so curl may call the handler, even with CurlFinished, before this returns.
void CurlEasy::ResumeRequestBody()
{
    if (m_handle) {
        const CURLcode result = curl_easy_pause(m_handle, CURLPAUSE_CONT);
        if (result != CURLE_OK)
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"CurlEasy::ResumeRequestBody() : curl_easy_pause(CURLPAUSE_CONT) failed: %1%") %
                       rdhelper::Utf8ToWString(curl_easy_strerror(result)));
    }
    if (m_multi)
        m_multi->RunMultiSocketActionTimeout();
}

// Only for a CONNECT that is set up. Whether or not a socket comes out, m_multi is empty
// afterwards and another run needs a new Setup.
std::optional<boost::asio::ip::tcp::socket> CurlEasy::ExtractConnectSocket()
{
    if (!m_ownsMulti || !m_multi || !m_handle)
        return std::nullopt;
    // This reference keeps the wrapper alive: ExtractConnectSocketFor calls Cleanup on this
    // object, which drops m_multi in the middle of that call.
    std::shared_ptr<CurlMultiShared> multi = m_multi;
    std::optional<boost::asio::ip::tcp::socket> socket = multi->ExtractConnectSocketFor(*this);
    m_multi.reset();
    return socket;
}

std::size_t CurlEasy::CurlWriteCallback(char* data, std::size_t size, std::size_t count, void* self)
{
    auto* easy = static_cast<CurlEasy*>(self);
    if (!easy->m_handler)
        return 0;
    const std::size_t length = size * count;
    // Any count other than the chunk's makes curl abort the transfer with a write error.
    return easy->m_handler->CurlWriteCallback(boost::asio::const_buffer(data, length)) ? length : 0;
}

std::size_t CurlEasy::CurlHeaderCallback(char* data, std::size_t size, std::size_t count, void* self)
{
    auto* easy = static_cast<CurlEasy*>(self);
    return easy->m_handler ? easy->m_handler->CurlHeaderCallback(data, size * count) : 0;
}

std::size_t CurlEasy::CurlReadCallback(char* data, std::size_t size, std::size_t count, void* self)
{
    auto* easy = static_cast<CurlEasy*>(self);
    // Returning 0 here would tell curl that the body ended normally; the abort code fails the
    // transfer.
    if (!easy->m_handler)
        return CURL_READFUNC_ABORT;
    return easy->m_handler->CurlReadCallback(boost::asio::mutable_buffer(data, size * count));
}

int CurlEasy::CurlSeekCallback(void* self, int64_t offset, int origin)
{
    auto* easy = static_cast<CurlEasy*>(self);
    if (!easy->m_handler)
        return CURL_SEEKFUNC_FAIL;
    if (offset == 0 && origin == SEEK_SET)
        return easy->m_handler->CurlRewindCallback() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"CurlEasy::CurlSeekCallback(): called with unexpected values! origin=%1% offset=%2%") %
               origin % offset);
    return CURL_SEEKFUNC_FAIL;
}

std::string CurlEasy::DebugText(int type, const char* text, std::size_t length)
{
    while (length > 0) {
        const auto last = static_cast<unsigned char>(text[length - 1]);
        // Bytes from 0x80 up end the trimming, since isspace depends on the locale and could take
        // the last byte of a UTF-8 character for white space. The text "ab" with a space, CR and
        // LF behind it shrinks from length 5 to 2.
        if (last >= 0x80 || !std::isspace(last))
            break;
        --length;
    }
    const std::string_view trimmed(text, length);
    if (type == CURLINFO_HEADER_OUT || type == CURLINFO_HEADER_IN)
        return MaskSecretHeaders(trimmed);
    return std::string(trimmed);
}

int CurlEasy::CurlDebugCallback(void*, int type, char* text, std::size_t length, void*)
{
    const wchar_t* kind = nullptr;
    switch (type) {
    case CURLINFO_TEXT: kind = L"output"; break;
    case CURLINFO_HEADER_IN: kind = L"header in"; break;
    case CURLINFO_HEADER_OUT: kind = L"header out"; break;
    default: return 0;
    }
    // Smaller level numbers log more, so masking and conversion are done only when the Verbose
    // level is on.
    if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Verbose)
        rdhelper::Log(boost::wformat(L"curl debug %1%: %2%") % kind %
                          rdhelper::Utf8ToWString(DebugText(type, text, length)),
                      rdhelper::LogLevel::Verbose);
    return 0;
}

} // namespace rdasiolib
