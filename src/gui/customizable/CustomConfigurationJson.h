// The custom configuration read from its JSON document: the document's members flattened into a
// string table and an integer table keyed by slash-separated key paths, the module check, and the
// signature that must verify before the configuration is used.
#pragma once

#include "gui/customizable/CustomConfigurationBase.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rdcustomizable {

class CustomConfigurationJson : public CustomConfigurationBase {
public:
    explicit CustomConfigurationJson(std::wstring folder);

    bool Load(const std::vector<std::wstring>& moduleNames, bool withoutSignature) override;
    bool ReadSignature() override;
    std::wstring GetJsonFilePath() const override;
    std::vector<std::wstring> GetFileNames() const override;
    bool GetBool(int32_t id) const override;
    int32_t GetInt(int32_t id) const override;
    std::wstring GetString(int32_t id) const override;
    std::wstring GetEncryptedString(int32_t id) const override;

    void RegisterPropertyDefinitions();
    bool ParseJsonFile();
    // Parses a document already in memory into the tables (the file reader and the fuzz target).
    bool ParseJsonText(const std::string& text);
    bool CheckModule(const std::vector<std::wstring>& moduleNames, std::wstring& module) const;

    const std::map<std::wstring, std::wstring>& GetStringValues() const { return m_stringValues; }
    const std::map<std::wstring, int32_t>& GetIntValues() const { return m_intValues; }

private:
    // The document's text, or nothing (logged, unless it is absent and that is to be quiet) when
    // it cannot be read.
    std::optional<std::string> ReadJsonFile(bool quietWhenAbsent) const;
    bool VerifySignature(const std::string& document);

    std::map<std::wstring, std::wstring> m_stringValues;
    std::map<std::wstring, int32_t> m_intValues;
};

} // namespace rdcustomizable
