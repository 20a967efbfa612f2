#include "gui/customizable/CustomConfigurationJsonSignature.h"

#include "core/CException.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "gui/customizable/CustomConfigurationFormat.h"
#include "ipc/Base64.h"

#include <boost/format.hpp>


namespace rdcustomizable {

namespace {

constexpr const char* kSignatureShortInput = "not enough data available to parse CustomConfigurationJsonSignature";

class SignatureTableReader {
public:
    explicit SignatureTableReader(const std::string& bytes) : m_bytes(bytes) {}

    uint32_t ReadU32()
    {
        Require(4);
        const auto* p = reinterpret_cast<const uint8_t*>(m_bytes.data() + m_offset);
        m_offset += 4;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }

    std::wstring ReadText()
    {
        const uint32_t length = ReadU32();
        Require(length);
        const auto* p = reinterpret_cast<const uint8_t*>(m_bytes.data() + m_offset);
        m_offset += length;
        return rdhelper::Utf16BufferToWString(p, length, false);
    }

    uint64_t Remaining() const { return m_bytes.size() - m_offset; }

private:
    void Require(uint64_t count) const
    {
        if (count > Remaining())
            throw rdhelper::CException(rdhelper::CException::KindSerialization, kSignatureShortInput);
    }

    const std::string& m_bytes;
    std::size_t m_offset = 0;
};

void AppendTableU32(std::string& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void AppendTableText(std::string& out, const std::wstring& text)
{
    const std::u16string units = rdhelper::WStringToUtf16(text);
    AppendTableU32(out, static_cast<uint32_t>(units.size() * 2));
    for (const char16_t unit : units) {
        out.push_back(static_cast<char>(unit & 0xff));
        out.push_back(static_cast<char>(unit >> 8));
    }
}

} // namespace

bool CustomConfigurationJsonSignature::ReadFromFile(const std::wstring& path)
{
    const ConfigurationFileRead read = ReadConfigurationFile(path, kMaxSignatureFileSize);
    switch (read.status) {
    case ConfigurationFileRead::Status::Absent:
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CustomConfigurationJsonSignature::ReadFromFile: File %1% doesn't exist.") % path);
        return false;
    case ConfigurationFileRead::Status::TooLarge:
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CustomConfigurationJsonSignature::ReadFromFile: File %1% is larger than %2% bytes") % path %
                   kMaxSignatureFileSize);
        return false;
    case ConfigurationFileRead::Status::Read:
        return !read.content.empty() && DeserializeFromString(read.content);
    default:
        return false;
    }
}

bool CustomConfigurationJsonSignature::DeserializeFromString(const std::string& bytes)
{
    if (bytes.empty())
        return false;
    const std::string decoded = rdhelper::Base64Decode(bytes);
    if (decoded.empty()) {
        RD_LOG(rdhelper::LogLevel::Error, L"CustomConfigurationJsonSignature::DeserializeFromString: Couldn't decode base64-input");
        return false;
    }
    try {
        SignatureTableReader reader(decoded);
        const uint32_t count = reader.ReadU32();
        if (uint64_t(count) * 8 > reader.Remaining())
            throw rdhelper::CException(rdhelper::CException::KindSerialization, kSignatureShortInput);
        std::map<std::wstring, std::wstring> table;
        for (uint32_t i = 0; i < count; ++i) {
            std::wstring key = reader.ReadText();
            table[std::move(key)] = reader.ReadText();
        }
        m_table = std::move(table);
        return true;
    } catch (const rdhelper::CException& e) {
        rdhelper::LogException(L"CustomConfigurationJsonSignature::DeserializeFromString. Deserializing failed", e);
        return false;
    }
}

std::string CustomConfigurationJsonSignature::SerializeToString(const std::map<std::wstring, std::wstring>& table)
{
    std::string bytes;
    AppendTableU32(bytes, static_cast<uint32_t>(table.size()));
    for (const auto& [key, value] : table) {
        AppendTableText(bytes, key);
        AppendTableText(bytes, value);
    }
    return rdhelper::Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

} // namespace rdcustomizable
