/*
 * Supplies the updater's system-dependent steps on Linux: it reserves a private archive name,
 * unpacks the archive beside it under size limits, and passes path questions on to
 * CustomConfigurationPaths with the stored bundle. GetTemporaryZipPath comes first, since the
 * folder of the archive decides where Unzip puts its output. The caller owns the files both leave
 * behind and has to remove them.
 */
#include "gui/customizable/CustomConfigurationUpdaterImplLinux.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "gui/customizable/CustomConfigurationFormat.h"
#include "platform/ConfigurationArchive.h"
#include "platform/PrivateFiles.h"

#include <boost/format.hpp>

#include <stdlib.h>
#include <unistd.h>

namespace rdcustomizable {

namespace {

// mkstemps needs the length of what follows the six X characters; it must change together with the
// suffix in GetTemporaryZipPath.
constexpr int kZipSuffixLength = 4; // ".zip"

// Takes the size limit of each file from the configuration format, and for the archive the same
// limit as the download, so an archive that could be fetched is not refused for its total size.
rdplatform::ArchiveLimits ConfigurationArchiveLimits()
{
    rdplatform::ArchiveLimits limits;
    for (const std::wstring& name : ConfigurationFileNames())
        limits.maxBytesByName[rdhelper::WStringToUtf8(name)] = MaxConfigurationFileSize(name);
    limits.maxArchiveBytes = CustomConfigurationUpdater::kMaxArchiveBytes;
    return limits;
}

} // namespace

CustomConfigurationUpdaterImplLinux::CustomConfigurationUpdaterImplLinux()
    : CustomConfigurationUpdaterImplLinux(ApplicationBundle::Main(), {})
{
}

// An empty temporaryFolder selects the program's private temporary folder, which is looked up at
// each use.
CustomConfigurationUpdaterImplLinux::CustomConfigurationUpdaterImplLinux(ApplicationBundle bundle,
                                                                         std::filesystem::path temporaryFolder)
    : m_bundle(std::move(bundle)), m_temporaryFolder(std::move(temporaryFolder))
{
}

// Never matches the id being updated, which is not empty, so the updater does not get as far as
// RemoveInitialConfigurationId.
std::wstring CustomConfigurationUpdaterImplLinux::GetInitialConfigurationId(bool) { return {}; }

std::shared_ptr<ICustomConfiguration> CustomConfigurationUpdaterImplLinux::FindExistingConfiguration(
    const std::vector<std::wstring>&)
{
    return nullptr;
}

bool CustomConfigurationUpdaterImplLinux::GetTemporaryZipPath(std::wstring& path)
{
    const std::filesystem::path folder =
        m_temporaryFolder.empty() ? rdplatform::PrivateFiles::TemporaryFolder() : m_temporaryFolder;
    if (folder.empty())
        return false;
    std::string name = (folder / "configuration-XXXXXX.zip").string();
    // Creates the file as well as choosing its name, so no other process can take the name before
    // the download is written. The descriptor is not needed: the updater opens the path again and
    // truncates it.
    const int fd = ::mkstemps(name.data(), kZipSuffixLength);
    if (fd < 0)
        return false;
    ::close(fd);
    path = rdhelper::Utf8ToWString(name);
    return true;
}

bool CustomConfigurationUpdaterImplLinux::Unzip(const std::wstring& archive, std::wstring& folder,
                                                std::vector<std::wstring>& fileNames)
{
    const std::filesystem::path archivePath(rdhelper::WStringToUtf8(archive));
    std::filesystem::path unpacked;
    std::vector<std::string> names;
    std::string reason;
    if (!rdplatform::UnpackConfigurationArchive(archivePath, archivePath.parent_path() / "configuration-XXXXXX",
                                                ConfigurationArchiveLimits(), unpacked, names, reason)) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"CustomConfigurationUpdater::Unzip: archive %1% refused: %2%") %
                                              archive % rdhelper::Utf8ToWString(reason));
        return false;
    }
    // The out values are assigned only after unpacking has succeeded; the updater's clean-up
    // relies on that.
    folder = rdhelper::Utf8ToWString(unpacked.string());
    fileNames.clear();
    for (const std::string& name : names)
        fileNames.push_back(rdhelper::Utf8ToWString(name));
    return true;
}

std::vector<std::wstring> CustomConfigurationUpdaterImplLinux::GetConfigurationPaths(const std::wstring& id,
                                                                                     bool writeSafeFolders)
{
    return CustomConfigurationPaths(id, m_bundle, writeSafeFolders);
}

void CustomConfigurationUpdaterImplLinux::RemoveInitialConfigurationId(bool) {}

} // namespace rdcustomizable
