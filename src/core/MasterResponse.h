// The answer of a master server: a numeric code, an answer text whose fields are separated by
// "_", and an optional block of bytes. The master-connection handler fills it; the request
// handlers read the fields through GetPart.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rdhelper {

class MasterResponse {
public:
    static constexpr wchar_t kFieldSeparator = L'_';
    // Stands for a literal "_" inside a field.
    static constexpr const wchar_t* kEscapedSeparator = L"@-@";

    MasterResponse() = default;
    MasterResponse(const MasterResponse& other);
    MasterResponse& operator=(const MasterResponse& other);
    MasterResponse(MasterResponse&&) noexcept = default;
    MasterResponse& operator=(MasterResponse&&) noexcept = default;
    ~MasterResponse() = default;

    // Field n of the text, counted from 1, with the escapes resolved; empty for 0 or beyond the
    // last field. The text is split on the first call; later changes to it are not seen.
    std::wstring GetPart(uint32_t n) const;

    // Copies the bytes; a length of 0 leaves no data.
    void SetData(const uint8_t* bytes, uint32_t length);

    int32_t code = 0;
    std::wstring text;
    uint32_t dataLength = 0;
    std::unique_ptr<uint8_t[]> data;

private:
    void SplitParts() const;

    mutable std::vector<std::wstring> m_parts;
};

} // namespace rdhelper
