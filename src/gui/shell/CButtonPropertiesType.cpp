#include "gui/shell/CButtonPropertiesType.h"

#include "core/CException.h"
#include "core/LittleEndian.h"

#include <algorithm>
#include <string>
#include <vector>

namespace rdhelper {

namespace {

class ElementReader {
public:
    explicit ElementReader(const ByteArrayTuple& element) : m_element(element) {}

    template <class T>
    T Read()
    {
        Need(sizeof(T));
        const T value = ReadLittleEndian<T>(m_element.begin() + m_offset);
        m_offset += sizeof(T);
        return value;
    }

    std::wstring ReadText()
    {
        const uint16_t units = Read<uint16_t>();
        Need(std::size_t(units) * 2);
        std::wstring text;
        text.reserve(units);
        for (uint16_t i = 0; i < units; ++i)
            text.push_back(wchar_t(ReadLittleEndian<uint16_t>(m_element.begin() + m_offset + 2 * i)));
        m_offset += std::size_t(units) * 2;
        return text;
    }

private:
    void Need(std::size_t bytes) const
    {
        if (m_element.length - m_offset < bytes)
            throw CException("button properties element of " + std::to_string(m_element.length) +
                             " bytes ends at offset " + std::to_string(m_offset));
    }

    const ByteArrayTuple& m_element;
    std::size_t m_offset = 0;
};

void AppendText(std::vector<uint8_t>& out, const std::wstring& text)
{
    const uint16_t units = uint16_t(text.size() > 0xFFFF ? 0xFFFF : text.size());
    uint8_t count[2];
    WriteLittleEndian<uint16_t>(count, units);
    out.insert(out.end(), count, count + 2);
    for (uint16_t i = 0; i < units; ++i) {
        uint8_t unit[2];
        WriteLittleEndian<uint16_t>(unit, uint16_t(text[i]));
        out.insert(out.end(), unit, unit + 2);
    }
}

void AppendU32(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t bytes[4];
    WriteLittleEndian<uint32_t>(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

} // namespace

CButtonPropertiesType::ButtonProperties CButtonPropertiesType::Decode(const ByteArrayTuple& element)
{
    ElementReader reader(element);
    ButtonProperties button;
    button.ButtonNumber = reader.Read<uint32_t>();
    button.Value2 = reader.Read<uint32_t>();
    button.Action = reader.Read<uint32_t>();
    button.Text = reader.ReadText();
    button.ActionParameter = reader.ReadText();
    button.TimerSeconds = reader.Read<uint32_t>();
    return button;
}

ByteArrayTuple CButtonPropertiesType::Encode(const ButtonProperties& button)
{
    std::vector<uint8_t> out;
    AppendU32(out, button.ButtonNumber);
    AppendU32(out, button.Value2);
    AppendU32(out, button.Action);
    AppendText(out, button.Text);
    AppendText(out, button.ActionParameter);
    AppendU32(out, button.TimerSeconds);
    ByteArrayTuple bytes = ByteArrayTuple::Allocate(uint32_t(out.size()));
    std::copy(out.begin(), out.end(), bytes.data.get());
    return bytes;
}

} // namespace rdhelper
