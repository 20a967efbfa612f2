// The jitter buffer's trace of every get and put for offline analysis: three trace files in the
// log folder (GetEnd, PutStart, PutEnd), named after the trace name.
#pragma once

#include "media/stats/MatlabTraceFile.h"

#include <cstdint>
#include <string>

namespace rdmultimedia {

class JitterBufferObserver {
public:
    static constexpr wchar_t kDefaultTraceName[] = L"std";

    // One row per get: the gets so far, the result, the frame stamp, deletions since the last
    // get, the target size, the latency and the buffered packets.
    using GetEndFile = MatlabTraceFile<7>;
    // One row at the start and one at the end of each put.
    using PutFile = MatlabTraceFile<5>;

    JitterBufferObserver();

    // Opens the three files and writes their heads; false when GetEnd could not be opened.
    bool Start(const std::wstring& traceName = kDefaultTraceName);
    void OnGet(int result, int32_t frameStamp, uint32_t deletedSinceLastGet, uint32_t targetSize, double latency,
               uint32_t bufferedCount);
    void OnPutStart(int32_t frameStamp, uint32_t targetSize, double latency, uint32_t bufferedCount);
    void OnPutEnd(int32_t frameStamp, uint32_t targetSize, double latency, uint32_t bufferedCount);

    const GetEndFile& GetEnd() const { return m_getEnd; }
    const PutFile& PutStart() const { return m_putStart; }
    const PutFile& PutEnd() const { return m_putEnd; }

private:
    static int32_t Rounded(double latency);
    static int32_t Clamped(uint32_t value);
    void WriteResultValueMapping();

    GetEndFile m_getEnd;
    PutFile m_putStart;
    PutFile m_putEnd;
    int32_t m_gets = 0;
};

} // namespace rdmultimedia
