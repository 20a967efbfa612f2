#include "core/ZStream.h"

#include "core/Logging.h"

#include <algorithm>
#include <string>

namespace rdhelper {

// A failed initialisation leaves the record without state; zlib then answers every call with
// Z_STREAM_ERROR, which the owner reports.
ZStreamDeflate::ZStreamDeflate(uint32_t levelSelector) : m_parameters(ParametersFor(levelSelector))
{
    const DeflateParameters p = m_parameters;
    const int result =
        deflateInit2(&m_Stream, p.level, Z_DEFLATED, WindowBits, MemoryLevel, p.strategy);
    if (result != Z_OK)
        RD_LOG(LogLevel::Error, L"ZStreamDeflate deflateInit(): " + std::to_wstring(result));
}

ZStreamDeflate::~ZStreamDeflate()
{
    deflateEnd(&m_Stream);
}

void ZStreamDeflate::BlockFlushed()
{
    const uint64_t in = m_Stream.total_in;
    const uint64_t out = m_Stream.total_out;
    const uint64_t blockIn = in - m_blockStartIn;
    const uint64_t blockOut = out - m_blockStartOut;
    if (m_parameters.level != 0) {
        if (m_storing) {
            if (in >= m_storeUntil && SwitchTo(m_parameters.level, m_parameters.strategy))
                m_storing = false;
        } else if (blockIn >= JudgedBlockBytes) {
            if (blockOut < blockIn) {
                m_stretch = FirstStoredStretch;
            } else if (SwitchTo(0, Z_DEFAULT_STRATEGY)) {
                m_storing = true;
                m_storeUntil = in + m_stretch;
                m_stretch = std::min(m_stretch * 2, LongestStoredStretch);
            }
        }
    }
    m_blockStartIn = in;
    m_blockStartOut = out;
}

// At a flush point with no input left zlib has nothing to emit for the change, so the call
// cannot fail for want of output room; any other refusal keeps the current level.
bool ZStreamDeflate::SwitchTo(int level, int strategy)
{
    if (m_Stream.avail_in != 0 || m_Stream.next_out == nullptr || m_Stream.avail_out == 0)
        return false;
    return deflateParams(&m_Stream, level, strategy) == Z_OK;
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
