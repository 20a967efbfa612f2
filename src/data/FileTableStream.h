// A data source over a table of files, each file one item addressed by its index. The current
// item is read through a descriptor opened read-only, a regular file reached through no symbolic
// link (the paths are resolved once, when they are offered). A file that
// cannot be opened or read ends its item with a failed read, so that the partner learns that the
// file could not be sent instead of receiving it empty.
#pragma once

#include "data/ITransmissionData.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace rddatatransceiver {

class FileTableStream : public ITransmissionData {
public:
    using Table = std::map<uint32_t, std::filesystem::path>;

    // The paths become the items 0, 1, 2 ... in list order.
    explicit FileTableStream(const std::vector<std::wstring>& paths);
    explicit FileTableStream(Table table);
    ~FileTableStream() override;
    FileTableStream(const FileTableStream&) = delete;
    FileTableStream& operator=(const FileTableStream&) = delete;

    void Begin() override {}
    void End() override {}
    // Opens the item's file; an index without a file, or a file that cannot be opened, leaves no
    // descriptor, and reading then fails.
    void SelectItem(uint32_t index) override;
    uint32_t ItemCount() override { return 0; }
    bool SaveToFile(const std::wstring&) override { return false; }
    uint64_t TotalSize() override { return 0; }
    uint64_t ItemSize() override { return kUnknownSize; }
    LegacyFileInfo FileInfo() override { return {}; }
    void Close() override;
    ReadResult Read(uint8_t* buffer, uint32_t length, uint32_t& bytesRead) override;
    bool SupportsBundling() override { return false; }

private:
    Table m_table;
    int m_fd = -1;
};

} // namespace rddatatransceiver
