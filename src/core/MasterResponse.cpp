#include "core/MasterResponse.h"

#include <cstring>
#include <string_view>

namespace rdhelper {

MasterResponse::MasterResponse(const MasterResponse& other)
    : code(other.code), text(other.text), m_parts(other.m_parts)
{
    SetData(other.data.get(), other.dataLength);
}

MasterResponse& MasterResponse::operator=(const MasterResponse& other)
{
    if (this != &other) {
        code = other.code;
        text = other.text;
        m_parts = other.m_parts;
        SetData(other.data.get(), other.dataLength);
    }
    return *this;
}

void MasterResponse::SetData(const uint8_t* bytes, uint32_t length)
{
    dataLength = bytes ? length : 0;
    data.reset();
    if (dataLength == 0)
        return;
    data = std::make_unique<uint8_t[]>(dataLength);
    std::memcpy(data.get(), bytes, dataLength);
}

std::wstring MasterResponse::GetPart(uint32_t n) const
{
    if (m_parts.empty())
        SplitParts();
    if (n == 0 || n > m_parts.size())
        return {};
    return m_parts[n - 1];
}

void MasterResponse::SplitParts() const
{
    const std::wstring_view escape(kEscapedSeparator);
    std::wstring field;
    auto finishField = [&] {
        std::wstring resolved;
        resolved.reserve(field.size());
        for (size_t i = 0; i < field.size();) {
            if (std::wstring_view(field).substr(i, escape.size()) == escape) {
                resolved += kFieldSeparator;
                i += escape.size();
            } else {
                resolved += field[i++];
            }
        }
        m_parts.push_back(std::move(resolved));
        field.clear();
    };
    for (const wchar_t c : text) {
        if (c == kFieldSeparator)
            finishField();
        else
            field += c;
    }
    finishField();
}

} // namespace rdhelper
