// The signature file of a custom configuration: base64 text of a table of UTF-16LE key and value
// texts. The table's "signature" entry carries the RSA-PSS signature over the configuration's
// files (ConfigurationSigning.h) that the reader verifies.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace rdcustomizable {

class CustomConfigurationJsonSignature {
public:
    // The entry that holds the base64 of the signature bytes.
    static constexpr const wchar_t* kSignatureKey = L"signature";

    bool ReadFromFile(const std::wstring& path);
    bool DeserializeFromString(const std::string& bytes);
    // The table's serialised form (base64 text), for the side that makes signatures.
    static std::string SerializeToString(const std::map<std::wstring, std::wstring>& table);

    const std::map<std::wstring, std::wstring>& GetTable() const { return m_table; }

private:
    std::map<std::wstring, std::wstring> m_table;
};

} // namespace rdcustomizable
