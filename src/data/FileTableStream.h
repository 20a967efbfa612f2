// A data source over a table of files, each file one item addressed by its index. The current
// item is read through a descriptor opened read-only, a regular file reached through no symbolic
// link (the paths are resolved once, when they are offered). A file that
// cannot be opened or read ends its item with a failed read, so that the partner learns that the
// file could not be sent instead of receiving it empty. A file offered with its identity is read
// only while the same file lies at its path, and never past the size it had when it was offered.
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
    // A file as it was offered (from its lstat).
    struct Identity {
        uint64_t device = 0;
        uint64_t inode = 0;
        uint64_t size = 0;
    };
    using Identities = std::map<uint32_t, Identity>;

    // The paths become the items 0, 1, 2 ... in list order.
    explicit FileTableStream(const std::vector<std::wstring>& paths);
    explicit FileTableStream(Table table, Identities identities = {});
    ~FileTableStream() override;
    FileTableStream(const FileTableStream&) = delete;
    FileTableStream& operator=(const FileTableStream&) = delete;

    void Begin() override {}
    void End() override {}
    // Opens the item's file; an index without a file, a file that cannot be opened, and another
    // file than the one offered leave no descriptor, and reading then fails.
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
    Identities m_identities;
    int m_fd = -1;
    // What may still be read of the current item.
    uint64_t m_left = 0;
};

} // namespace rddatatransceiver
