// The updater's system side on Linux: the archive goes to a fresh file in the user's private
// temporary folder and is unpacked, checked entry by entry, into a new folder beside it; the
// candidate folders of an id are those of the installed program. This platform knows no initial
// id and no configuration outside the managed folders: the start-up takes its id from the
// installation.
#pragma once

#include "gui/customizable/CustomConfigurationPaths.h"
#include "gui/customizable/CustomConfigurationUpdater.h"

#include <filesystem>

namespace rdcustomizable {

class CustomConfigurationUpdaterImplLinux : public ICustomConfigurationUpdaterImpl {
public:
    // The running program's installation and the user's private temporary folder.
    CustomConfigurationUpdaterImplLinux();
    CustomConfigurationUpdaterImplLinux(ApplicationBundle bundle, std::filesystem::path temporaryFolder);

    std::wstring GetInitialConfigurationId(bool platformFlag) override;
    std::shared_ptr<ICustomConfiguration> FindExistingConfiguration(const std::vector<std::wstring>& moduleNames) override;
    bool GetTemporaryZipPath(std::wstring& path) override;
    bool Unzip(const std::wstring& archive, std::wstring& folder, std::vector<std::wstring>& fileNames) override;
    std::vector<std::wstring> GetConfigurationPaths(const std::wstring& id, bool writeSafeFolders) override;
    void RemoveInitialConfigurationId(bool platformFlag) override;

private:
    ApplicationBundle m_bundle;
    std::filesystem::path m_temporaryFolder;
};

} // namespace rdcustomizable
