// Feeds arbitrary bytes to the incoming tunnel's request reading: the head parser, the URI's
// unescaping and the query fields. A URI that parses as a tunnel request, written out again
// from its fields, must parse to the same fields.
#include "transport/CHttpConnection.h"
#include "transport/HttpRequestParser.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <string>
#include <tuple>

using rdasiolib::CHttpConnection;

namespace {

auto Key(const CHttpConnection::UriFields& f)
{
    return std::make_tuple(f.pathType, f.sessionId, f.packetNumber, f.clientId, f.fast);
}

void CheckUri(const std::string& uri)
{
    CHttpConnection::UriFields fields;
    if (!CHttpConnection::ParseGetURI(CHttpConnection::UnescapeUri(uri), fields))
        return;
    if (fields.pathType == CHttpConnection::Path_None)
        std::abort();
    if (fields.pathType != CHttpConnection::Path_DataIn && fields.pathType != CHttpConnection::Path_DataOut)
        return;
    std::string again = std::string(fields.pathType == CHttpConnection::Path_DataIn ? "/din.aspx" : "/dout.aspx") +
                        "?s=" + std::to_string(fields.sessionId) + "&p=" + std::to_string(fields.packetNumber);
    if (fields.clientId != 0)
        again += "&id=" + std::to_string(fields.clientId);
    if (fields.fast)
        again += "&m=fast";
    CHttpConnection::UriFields reparsed;
    if (!CHttpConnection::ParseGetURI(again, reparsed) || Key(reparsed) != Key(fields))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckUri(std::string(bytes));

    rdasiolib::HttpRequestHead head;
    uint32_t state = 0;
    if (rdasiolib::HttpRequestParser::Parse(head, state, bytes).result == rdasiolib::HttpRequestParser::Complete)
        CheckUri(head.uri);
    return 0;
}
