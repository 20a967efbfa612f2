// What a curl transfer reports to the request it runs for: the end, body chunks, header lines, and
// requests for body bytes or a rewind. HttpRequestImpl implements it; CurlEasy calls it from
// inside curl, on the client's strand. The curl result code is passed as its plain int value.
#pragma once

#include <boost/asio/buffer.hpp>

#include <cstddef>

namespace rdasiolib {

class CurlEasyHandlersInterface {
public:
    // 0 (CURLE_OK) is success.
    virtual void CurlFinished(int curlCode) = 0;
    // False refuses the chunk and aborts the transfer.
    virtual bool CurlWriteCallback(boost::asio::const_buffer chunk) = 0;
    // One header line with its line end; a result other than length aborts the transfer.
    virtual std::size_t CurlHeaderCallback(const char* line, std::size_t length) = 0;
    // A byte count (0 = end of body) or curl's pause or abort code.
    virtual std::size_t CurlReadCallback(boost::asio::mutable_buffer buffer) = 0;
    virtual bool CurlRewindCallback() = 0;
    virtual ~CurlEasyHandlersInterface() = default;
};

} // namespace rdasiolib
