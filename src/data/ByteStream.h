// A data source over one block of memory, shared with whoever made it. It is read in chunks of
// the length that its first read asks for, from the first byte again after Close.
#pragma once

#include "data/ITransmissionData.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace rddatatransceiver {

class ByteStream : public ITransmissionData {
public:
    using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

    explicit ByteStream(Bytes bytes) : m_bytes(std::move(bytes)) {}

    void Begin() override {}
    void End() override {}
    void SelectItem(uint32_t) override {}
    uint32_t ItemCount() override { return 0; }
    // Writes the whole block to a temporary file beside the path and renames it over the path, so
    // that the path holds either its old content or all of the block.
    bool SaveToFile(const std::wstring& path) override;
    uint64_t TotalSize() override { return 0; }
    uint64_t ItemSize() override { return kUnknownSize; }
    LegacyFileInfo FileInfo() override { return {}; }
    void Close() override;
    ReadResult Read(uint8_t* buffer, uint32_t length, uint32_t& bytesRead) override;
    bool SupportsBundling() override { return false; }

private:
    const Bytes m_bytes;
    bool m_started = false; // a read has happened since construction or Close
    size_t m_position = 0;
    size_t m_chunkLength = 0;
};

} // namespace rddatatransceiver
