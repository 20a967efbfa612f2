#include "core/ZStream.h"

#include "core/Logging.h"

#include <string>

namespace rdhelper {

// A failed initialisation leaves the record without state; zlib then answers every call with
// Z_STREAM_ERROR, which the owner reports.
ZStreamDeflate::ZStreamDeflate(uint32_t levelSelector)
{
    const DeflateParameters p = ParametersFor(levelSelector);
    const int result =
        deflateInit2(&m_Stream, p.level, Z_DEFLATED, WindowBits, MemoryLevel, p.strategy);
    if (result != Z_OK)
        RD_LOG(LogLevel::Error, L"ZStreamDeflate deflateInit(): " + std::to_wstring(result));
}

ZStreamDeflate::~ZStreamDeflate()
{
    deflateEnd(&m_Stream);
}

ZStreamInflate::ZStreamInflate()
{
    const int result = inflateInit(&m_Stream);
    if (result != Z_OK)
        RD_LOG(LogLevel::Error, L"ZStreamInflate inflateInit(): " + std::to_wstring(result));
}

ZStreamInflate::~ZStreamInflate()
{
    inflateEnd(&m_Stream);
}

} // namespace rdhelper
