// The bytes of one clipboard format as the transmitter sends them, and, when the diagnostic
// dump is on, written to a file of their own: created 0600, exclusively and through no link, so
// that nothing planted at the name is written through and an earlier dump is never replaced.
#pragma once

#include "data/ByteStream.h"

#include <string>

namespace rddatatransceiver {

class ClipboardDumpStream : public ByteStream {
public:
    explicit ClipboardDumpStream(Bytes bytes) : ByteStream(bytes), m_bytes(std::move(bytes)) {}

    bool SaveToFile(const std::wstring& path) override;

private:
    const Bytes m_bytes;
};

} // namespace rddatatransceiver
