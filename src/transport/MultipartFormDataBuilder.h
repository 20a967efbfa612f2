// Builds a multipart/form-data upload body in memory and the matching Content-Type header; the
// body goes to HttpRequest::Start in its stream-buffer form. The account-picture upload uses it.
#pragma once

#include "transport/HttpHeaderMap.h"

#include <boost/asio/streambuf.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace rdasiolib {

class MultipartFormDataBuilder {
public:
    static constexpr std::size_t kBoundaryRandomBytes = 16;

    // Makes the random 24-character boundary.
    MultipartFormDataBuilder();

    // Each appends one part. A CR, LF or NUL in the name, file name, content type or an extra
    // header refuses the part (false, nothing appended): it could forge part headers.
    [[nodiscard]] bool AddPart(const std::string& name, const std::string& value, const HttpHeaders& headers = {});
    [[nodiscard]] bool AddPart(const std::string& name, const uint8_t* data, std::size_t length,
                               const HttpHeaders& headers = {});
    [[nodiscard]] bool AddPart(const std::string& name, const uint8_t* data, std::size_t length,
                               const std::string& fileName, const std::string& contentType,
                               const HttpHeaders& headers = {});
    // Appends the closing delimiter and hands the body over; the builder is done afterwards.
    std::shared_ptr<boost::asio::streambuf> Finish();
    std::pair<std::string, std::string> GetContentTypeHeader() const;
    const std::string& Boundary() const { return m_boundary; }

    // The text between the quotes of a name or filename parameter.
    static std::string QuoteParameter(const std::string& text);

private:
    std::shared_ptr<boost::asio::streambuf> m_body;
    std::string m_boundary;
};

} // namespace rdasiolib
