// Writes a recorded session file to an output stream in its order: the header with the first
// block, each block as it is complete, then the end marker, the metadata trailer and the
// metadata offset patched into the header. The session recorder drives it under its own locks;
// the writer itself is not shared between threads.
#pragma once

#include "screen/RecordedSessionFile.h"

#include <cstdint>
#include <ostream>
#include <vector>

namespace rdgui {

class RecordedSessionWriter {
public:
    explicit RecordedSessionWriter(std::ostream& out);

    // The header lines, the metadata offset line with sixteen zeros and "BEGIN"; false when the
    // stream failed.
    bool WriteHeader(const RecordedSessionHeader& header);
    bool HeaderWritten() const { return m_offsetPosition != std::streampos(-1); }

    // One block of records, compressed: "KEY", the two lengths and the zlib stream. Nothing for
    // no records. False when zlib or the stream failed; the scratch buffer is kept for the next.
    bool WriteCompressedBlock(const uint8_t* records, uint32_t size);

    // The end marker, the trailer and the patched offset. False, so that the file is not taken
    // for a finished recording, when the header was never written or the stream failed at any
    // point; the trailer is written all the same as long as the stream takes it.
    bool Finish(const RecordingMetadata& metadata,
                const rdhelper::StoredBytesKey& key = rdhelper::StoredBytesKey::Current());

    // The block form into any stream, with the caller's scratch buffer: what
    // WriteCompressedBlock does, for callers without a writer.
    static bool WriteCompressedBlock(std::ostream& out, const uint8_t* records, uint32_t size,
                                     std::vector<uint8_t>& scratch);

private:
    std::ostream& m_out;
    std::streampos m_offsetPosition{-1};
    std::vector<uint8_t> m_scratch;
};

} // namespace rdgui
