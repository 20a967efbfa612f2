/*
 * Holds the rules for a configuration's files: their names, the size bound of each, how they are
 * read and where they are downloaded from. ReadConfigurationFile does not know the names; its
 * caller picks the bound, usually through MaxConfigurationFileSize, and gets a status that tells
 * an absent file from an unusable one.
 */
#include "gui/customizable/CustomConfigurationFormat.h"

#include "core/PercentEncoding.h"
#include "core/TextConversion.h"
#include "gui/customizable/CustomConfigurationPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace rdcustomizable {

std::vector<std::wstring> ConfigurationFileNames()
{
    return {kJsonFileName, kDisclaimerFileName, kLogoFileName, kLogo2xFileName, kSignatureFileName};
}

// `fileName` must be relative: joining an absolute path would discard the folder.
std::wstring CustomConfigurationFilePath(const std::wstring& folder, const std::wstring& fileName)
{
    const std::filesystem::path joined =
        std::filesystem::path(rdhelper::WStringToUtf8(folder)) / rdhelper::WStringToUtf8(fileName);
    return rdhelper::Utf8ToWString(joined.string());
}

// An unknown name gets 0, a bound under which only an empty file can be read.
uint64_t MaxConfigurationFileSize(const std::wstring& fileName)
{
    if (fileName == kJsonFileName)
        return kMaxJsonFileSize;
    if (fileName == kDisclaimerFileName)
        return kMaxDisclaimerFileSize;
    if (fileName == kLogoFileName || fileName == kLogo2xFileName)
        return kMaxLogoFileSize;
    if (fileName == kSignatureFileName)
        return kMaxSignatureFileSize;
    return 0;
}

ConfigurationFileRead ReadConfigurationFile(const std::wstring& path, uint64_t bound)
{
    ConfigurationFileRead result;
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer. Type and size are
    // then asked of the descriptor, so they describe the very file that is read, even if the path
    // changes meanwhile.
    const int fd = ::open(rdhelper::WStringToUtf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Only ENOENT means absent; a file that exists but may not be opened is Failed.
        result.status = errno == ENOENT ? ConfigurationFileRead::Status::Absent : ConfigurationFileRead::Status::Failed;
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result.status = ConfigurationFileRead::Status::Failed;
    } else if (!S_ISREG(info.st_mode)) {
        result.status = ConfigurationFileRead::Status::NotAFile;
    } else if (static_cast<uint64_t>(info.st_size) > bound) {
        result.status = ConfigurationFileRead::Status::TooLarge;
    } else {
        // One byte more than the size tells a file that grew past its bound while it was read.
        result.content.resize(static_cast<std::size_t>(info.st_size) + 1);
        // For a 10-byte file the buffer has 11: one read brings 10 bytes, the next brings 0 and
        // ends the loop. If 11 arrive and the bound is 10, the result is TooLarge. An interrupted
        // read adds nothing and is repeated.
        std::size_t filled = 0;
        ssize_t got = 0;
        while (filled < result.content.size() &&
               ((got = ::read(fd, result.content.data() + filled, result.content.size() - filled)) > 0 ||
                (got < 0 && errno == EINTR)))
            filled += got > 0 ? static_cast<std::size_t>(got) : 0;
        result.content.resize(filled);
        result.status = got < 0              ? ConfigurationFileRead::Status::Failed
                        : filled > bound     ? ConfigurationFileRead::Status::TooLarge
                                             : ConfigurationFileRead::Status::Read;
        // No partial content goes out with a failure status.
        if (result.status != ConfigurationFileRead::Status::Read)
            result.content.clear();
    }
    ::close(fd);
    return result;
}

// An ID that fails the check gives an empty string, which the caller must test for. For an ID x
// the revision is at base + "/rev/x.txt", any other resource at base + "/configs/x.zip".
std::string ConfigurationResourceUrl(const std::string& base, ConfigurationResource resource, const std::wstring& id)
{
    if (!IsValidConfigurationId(id))
        return {};
    const bool revision = resource == ConfigurationResource::Revision;
    return base + (revision ? "/rev/" : "/configs/") + rdhelper::PercentEncode(rdhelper::WStringToUtf8(id)) +
           (revision ? ".txt" : ".zip");
}

} // namespace rdcustomizable
