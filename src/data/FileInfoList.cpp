#include "data/FileInfoList.h"

#include "core/TextConversion.h"

namespace rddatatransceiver {

namespace fileinfolist {

constexpr size_t kShortFixed = 29;
constexpr size_t kLongFixed = 35;
constexpr uint16_t kMarker = 1;
constexpr uint16_t kPermissions = 0777;

class Cursor {
public:
    Cursor(const uint8_t* data, size_t length) : m_data(data), m_length(length) {}
    bool Has(size_t n) const { return m_length - m_position >= n; }
    uint64_t Number(size_t bytes)
    {
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i)
            value |= uint64_t(m_data[m_position + i]) << (8 * i);
        m_position += bytes;
        return value;
    }
    void Skip(size_t bytes) { m_position += bytes; }
    // A UTF-16LE text of the given byte length whose last two bytes are its terminator.
    std::optional<std::wstring> Text(size_t bytes)
    {
        if (!Has(bytes) || bytes < 2 || bytes % 2 != 0 || m_data[m_position + bytes - 2] != 0 ||
            m_data[m_position + bytes - 1] != 0)
            return std::nullopt;
        std::wstring text = rdhelper::Utf16BufferToWString(m_data + m_position, uint32_t(bytes - 2), false);
        m_position += bytes;
        return text;
    }
    bool AtEnd() const { return m_position == m_length; }

private:
    const uint8_t* m_data;
    size_t m_length;
    size_t m_position = 0;
};

void Put(std::vector<uint8_t>& out, uint64_t value, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

void PutText(std::vector<uint8_t>& out, const std::wstring& text)
{
    const std::u16string utf16 = rdhelper::WStringToUtf16(text);
    Put(out, (utf16.size() + 1) * 2, 2);
    for (const char16_t c : utf16)
        Put(out, uint16_t(c), 2);
    Put(out, 0, 2);
}

} // namespace fileinfolist

std::optional<FileInfoList> FileInfoList::Read(const uint8_t* block, size_t length)
{
    fileinfolist::Cursor in(block, length);
    if (!in.Has(kHeaderSize) || in.Number(4) != length)
        return std::nullopt;
    FileInfoList list;
    list.kind = uint32_t(in.Number(4));
    if (list.kind != kShortRecords && list.kind != kLongRecords)
        return std::nullopt;
    const uint64_t count = in.Number(4);
    const size_t groupNameLength = size_t(in.Number(2));
    if (groupNameLength != 0) {
        auto groupName = in.Text(groupNameLength);
        if (!groupName)
            return std::nullopt;
        list.groupName = std::move(*groupName);
    }
    // Each record takes at least its fixed part: a count the block cannot hold is refused early.
    const size_t fixed = list.kind == kShortRecords ? fileinfolist::kShortFixed : fileinfolist::kLongFixed;
    if (count > length / fixed)
        return std::nullopt;
    for (uint64_t i = 0; i < count; ++i) {
        if (!in.Has(fixed))
            return std::nullopt;
        FileInfoRecord record;
        if (list.kind == kLongRecords) {
            record.id = uint32_t(in.Number(4));
            in.Skip(2);
        }
        record.attributes = uint8_t(in.Number(1));
        in.Skip(8 + 8 + 2);
        record.size = in.Number(8);
        auto name = in.Text(size_t(in.Number(2)));
        if (!name)
            return std::nullopt;
        record.name = std::move(*name);
        if (list.kind == kShortRecords)
            if (const size_t backslash = record.name.rfind(L'\\'); backslash != std::wstring::npos)
                record.name.erase(0, backslash + 1);
        list.records.push_back(std::move(record));
    }
    if (!in.AtEnd())
        return std::nullopt;
    return list;
}

std::vector<uint8_t> FileInfoList::Write() const
{
    std::vector<uint8_t> out;
    fileinfolist::Put(out, 0, 4);
    fileinfolist::Put(out, kind, 4);
    fileinfolist::Put(out, records.size(), 4);
    if (kind == kLongRecords)
        fileinfolist::PutText(out, groupName);
    else
        fileinfolist::Put(out, 0, 2);
    for (const FileInfoRecord& record : records) {
        if (kind == kLongRecords) {
            fileinfolist::Put(out, record.id, 4);
            fileinfolist::Put(out, fileinfolist::kMarker, 2);
        }
        fileinfolist::Put(out, record.attributes, 1);
        out.insert(out.end(), 16, 0); // creation and last write time
        fileinfolist::Put(out, fileinfolist::kPermissions, 2);
        fileinfolist::Put(out, record.size, 8);
        fileinfolist::PutText(out, record.name);
    }
    const size_t total = out.size();
    for (size_t i = 0; i < 4; ++i)
        out[i] = uint8_t(total >> (8 * i));
    return out;
}

} // namespace rddatatransceiver
