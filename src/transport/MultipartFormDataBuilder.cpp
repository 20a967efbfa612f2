#include "transport/MultipartFormDataBuilder.h"

#include "crypto/RDAutoSeededRandomPool.h"
#include "ipc/Base64.h"

#include <ostream>
#include <string_view>

namespace rdasiolib {

namespace {

constexpr std::string_view kCrlf = "\r\n";

bool HasBreakOrNul(const std::string& text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

} // namespace

MultipartFormDataBuilder::MultipartFormDataBuilder() : m_body(std::make_shared<boost::asio::streambuf>())
{
    uint8_t random[kBoundaryRandomBytes];
    rdhelper::RDAutoSeededRandomPool pool(false, 32);
    pool.GenerateBlock(random, sizeof(random));
    m_boundary = rdhelper::Base64Encode(random, sizeof(random));
}

bool MultipartFormDataBuilder::AddPart(const std::string& name, const std::string& value, const HttpHeaders& headers)
{
    return AddPart(name, reinterpret_cast<const uint8_t*>(value.data()), value.size(), std::string(), std::string(),
                   headers);
}

bool MultipartFormDataBuilder::AddPart(const std::string& name, const uint8_t* data, std::size_t length,
                                       const HttpHeaders& headers)
{
    return AddPart(name, data, length, std::string(), std::string(), headers);
}

std::string MultipartFormDataBuilder::QuoteParameter(const std::string& text)
{
    std::string quoted;
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted;
}

bool MultipartFormDataBuilder::AddPart(const std::string& name, const uint8_t* data, std::size_t length,
                                       const std::string& fileName, const std::string& contentType,
                                       const HttpHeaders& headers)
{
    bool unsafe = HasBreakOrNul(name) || HasBreakOrNul(fileName) || HasBreakOrNul(contentType);
    for (const auto& [headerName, headerValue] : headers)
        unsafe = unsafe || HasBreakOrNul(headerName) || HasBreakOrNul(headerValue);
    if (unsafe)
        return false;

    std::ostream out(m_body.get());
    out << "--" << m_boundary << kCrlf;
    out << "Content-Disposition: form-data; name=\"" << QuoteParameter(name) << '"';
    if (!fileName.empty())
        out << "; filename=\"" << QuoteParameter(fileName) << '"';
    out << kCrlf;
    if (!contentType.empty())
        out << "Content-Type: " << contentType << kCrlf;
    for (const auto& [headerName, headerValue] : headers)
        out << headerName << ": " << headerValue << kCrlf;
    out << kCrlf;
    out.flush();
    if (length != 0)
        m_body->commit(boost::asio::buffer_copy(m_body->prepare(length), boost::asio::buffer(data, length)));
    out << kCrlf;
    out.flush();
    return true;
}

std::shared_ptr<boost::asio::streambuf> MultipartFormDataBuilder::Finish()
{
    {
        std::ostream out(m_body.get());
        out << "--" << m_boundary << "--" << kCrlf;
    }
    return std::move(m_body);
}

std::pair<std::string, std::string> MultipartFormDataBuilder::GetContentTypeHeader() const
{
    return {"Content-Type", "multipart/form-data; boundary=" + m_boundary};
}

} // namespace rdasiolib
