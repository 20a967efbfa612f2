// One custom configuration over one folder, as its users see it: the interface-side holders, the
// start-up and the updater. Queries of a configuration whose load failed answer the defaults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rdcustomizable {

class ICustomConfiguration {
public:
    virtual ~ICustomConfiguration() = default;

    // Reads the document, checks the module and (unless withoutSignature) verifies the signature;
    // the result is also kept as the loaded flag.
    virtual bool Load(const std::vector<std::wstring>& moduleNames, bool withoutSignature) = 0;
    // Reads and verifies the signature file beside the document.
    virtual bool ReadSignature() = 0;
    // Removes the configuration's files (not its folder); three tries, 500 ms apart.
    virtual bool Delete() = 0;
    // Copies the files into an existing target folder, removing there what this one lacks; three
    // tries, 500 ms apart.
    virtual bool Update(const std::wstring& targetFolder) = 0;
    virtual std::wstring GetFolder() const = 0;
    virtual std::wstring GetJsonFilePath() const = 0;
    virtual std::wstring GetLogoPath() const = 0;
    virtual std::wstring GetDisclaimerPath() const = 0;
    virtual std::vector<std::wstring> GetFileNames() const = 0;
    virtual bool GetBool(int32_t id) const = 0;
    virtual int32_t GetInt(int32_t id) const = 0;
    virtual std::wstring GetString(int32_t id) const = 0;
    // The string value decrypted with the stored-data cipher; the default is returned unchanged.
    virtual std::wstring GetEncryptedString(int32_t id) const = 0;
};

} // namespace rdcustomizable
