#include "settings/CountryPhoneData.h"

#include "core/Logging.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace rdhelper {

namespace {

void PutU16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void PutI32(std::vector<uint8_t>& out, int32_t value)
{
    const uint32_t u = uint32_t(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t(u >> shift));
}

// Reads from a byte range; every read either succeeds completely or leaves its target alone.
class Reader {
public:
    Reader(const uint8_t* data, uint32_t length) : m_data(data), m_left(data ? length : 0) {}

    bool ReadI32(int32_t& value)
    {
        if (m_left < 4)
            return false;
        uint32_t u = 0;
        for (int i = 0; i < 4; ++i)
            u |= uint32_t(m_data[i]) << (8 * i);
        Skip(4);
        value = int32_t(u);
        return true;
    }

    bool ReadText(std::wstring& text)
    {
        if (m_left < 2)
            return false;
        const uint32_t count = uint32_t(m_data[0]) | uint32_t(m_data[1]) << 8;
        if (m_left - 2 < count * 2)
            return false;
        Skip(2);
        std::wstring result(count, L'\0');
        for (uint32_t i = 0; i < count; ++i)
            result[i] = wchar_t(uint32_t(m_data[2 * i]) | uint32_t(m_data[2 * i + 1]) << 8);
        Skip(count * 2);
        text = std::move(result);
        return true;
    }

private:
    void Skip(uint32_t n)
    {
        m_data += n;
        m_left -= n;
    }

    const uint8_t* m_data;
    uint32_t m_left;
};

} // namespace

ByteArrayTuple SerializeCountryPhoneData(const CountryPhoneData& record)
{
    std::vector<uint8_t> out;
    PutI32(out, record.firstNumber);
    for (const std::wstring& text : record.texts) {
        const size_t count = std::min<size_t>(text.size(), 0xffff);
        if (count < text.size())
            RD_LOG(LogLevel::Error, L"SerializeCountryPhoneData: text cut to 65535 characters");
        PutU16(out, uint16_t(count));
        for (size_t i = 0; i < count; ++i)
            PutU16(out, uint16_t(uint32_t(text[i]) & 0xffff));
    }
    PutI32(out, record.lastNumber);

    ByteArrayTuple result = ByteArrayTuple::Allocate(uint32_t(out.size()));
    std::memcpy(result.data.get(), out.data(), out.size());
    return result;
}

CountryPhoneData DeserializeCountryPhoneData(const ByteArrayTuple& bytes)
{
    CountryPhoneData record;
    Reader reader(bytes.data.get(), bytes.length);
    if (!reader.ReadI32(record.firstNumber))
        return record;
    for (std::wstring& text : record.texts)
        if (!reader.ReadText(text))
            return record;
    reader.ReadI32(record.lastNumber);
    return record;
}

} // namespace rdhelper
