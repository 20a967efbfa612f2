// What a custom configuration holds whatever its document's format: its folder, the loaded flag,
// the property definitions, and the file work (paths, Delete, Update) with its retries.
#pragma once

#include "gui/customizable/CustomPropertyDefinition.h"
#include "gui/customizable/ICustomConfiguration.h"

#include <chrono>
#include <functional>
#include <map>

namespace rdcustomizable {

class CustomConfigurationBase : public ICustomConfiguration {
public:
    // File operations are tried this often, with this pause after each failed try.
    static constexpr int kFileOperationTries = 3;
    static constexpr std::chrono::milliseconds kRetryPause{500};

    // How the retries pause: by default a real sleep, or, while a test's manual clock is installed,
    // that clock advanced by the pause; a test may put in its own.
    using PauseFunction = std::function<void(std::chrono::milliseconds)>;
    static void SetPauseFunction(PauseFunction pause);
    static void PauseFor(std::chrono::milliseconds duration);

    explicit CustomConfigurationBase(std::wstring folder);
    CustomConfigurationBase(const CustomConfigurationBase&) = delete;
    CustomConfigurationBase& operator=(const CustomConfigurationBase&) = delete;

    bool Delete() override;
    bool Update(const std::wstring& targetFolder) override;
    std::wstring GetFolder() const override { return m_folder; }
    std::wstring GetLogoPath() const override;
    std::wstring GetDisclaimerPath() const override;

protected:
    std::wstring PathOf(const std::wstring& fileName) const;

    const std::wstring m_folder;
    bool m_loaded = false;
    std::map<int32_t, CustomPropertyDefinitionPtr<bool>> m_boolDefinitions;
    std::map<int32_t, CustomPropertyDefinitionPtr<int32_t>> m_intDefinitions;
    std::map<int32_t, CustomPropertyDefinitionPtr<std::wstring>> m_stringDefinitions;
};

} // namespace rdcustomizable
