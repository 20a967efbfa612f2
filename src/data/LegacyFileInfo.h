// The file record of the legacy transfer, as far as the data transceiver's data sources hand it
// out: an ID (0 for an empty record), the file's folder and name, its size and attributes.
#pragma once

#include <cstdint>
#include <string>

namespace rddatatransceiver {

class LegacyFileInfo {
public:
    static constexpr uint32_t kDirectoryAttribute = 0x10;

    LegacyFileInfo() = default;

    uint32_t GetID() const { return m_id; }
    const std::wstring& GetFileName() const { return m_fileName; }
    std::wstring GetFullPath() const
    {
        if (m_folder.empty())
            return m_fileName;
        return m_folder.back() == L'/' ? m_folder + m_fileName : m_folder + L'/' + m_fileName;
    }
    uint64_t GetSize() const { return m_size; }
    bool IsDirectory() const { return (m_attributes & kDirectoryAttribute) != 0; }

    void SetID(uint32_t id) { m_id = id; }
    void SetFolder(std::wstring folder) { m_folder = std::move(folder); }
    void SetFileName(std::wstring name) { m_fileName = std::move(name); }
    void SetSize(uint64_t size) { m_size = size; }
    void SetAttributes(uint32_t attributes) { m_attributes = attributes; }
    void ClearFolder() { m_folder.clear(); }

private:
    uint32_t m_id = 0;
    std::wstring m_folder;
    std::wstring m_fileName;
    uint64_t m_size = 0;
    uint32_t m_attributes = 0;
};

} // namespace rddatatransceiver
