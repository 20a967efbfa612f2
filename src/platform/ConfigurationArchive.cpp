#include "platform/ConfigurationArchive.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>

namespace rdplatform {

namespace {

namespace fs = std::filesystem;

// A Unix file type in the upper half of the external attributes; MS-DOS marks folders with 0x10.
constexpr uint32_t kDosDirectoryAttribute = 0x10;

struct ZipArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

bool PlainFile(zip_t* archive, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return false;
    if (system == ZIP_OPSYS_UNIX) {
        const mode_t type = (attributes >> 16) & S_IFMT;
        return type == 0 || type == S_IFREG;
    }
    return (attributes & kDosDirectoryAttribute) == 0;
}

// The entry's bytes, read no further than the bound; false when it holds more than its header
// says, more than the bound, or fails its checksum.
bool ReadEntry(zip_t* archive, zip_uint64_t index, uint64_t declared, uint64_t bound, std::string& bytes)
{
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
    if (!file)
        return false;
    char buffer[16384];
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (uint64_t(n) > bound - bytes.size())
            return false;
        bytes.append(buffer, size_t(n));
    }
    return bytes.size() == declared;
}

bool WriteExclusive(const fs::path& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += size_t(n);
    }
    return ::close(fd) == 0 && written == bytes.size();
}

} // namespace

bool ReadConfigurationArchive(const std::string& archiveBytes, const ArchiveLimits& limits,
                              std::vector<ArchiveEntry>& entries, std::string& reason)
{
    if (archiveBytes.size() > limits.maxArchiveBytes) {
        reason = "the archive is larger than " + std::to_string(limits.maxArchiveBytes) + " bytes";
        return false;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archiveBytes.data(), archiveBytes.size(), 0, &error);
    if (!source) {
        reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        return false;
    }
    std::unique_ptr<zip_t, ZipArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        zip_source_free(source);
        reason = std::string("not a readable zip archive: ") + zip_error_strerror(&error);
        zip_error_fini(&error);
        return false;
    }
    zip_error_fini(&error);

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0 || uint64_t(count) > limits.maxBytesByName.size()) {
        reason = "the archive holds " + std::to_string(count) + " entries";
        return false;
    }
    std::vector<ArchiveEntry> read;
    for (zip_uint64_t index = 0; index < zip_uint64_t(count); ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        constexpr zip_uint64_t kNeeded = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || (stat.valid & kNeeded) != kNeeded || !stat.name) {
            reason = "entry " + std::to_string(index) + " cannot be read";
            return false;
        }
        const std::string name = stat.name;
        const auto bound = limits.maxBytesByName.find(name);
        if (bound == limits.maxBytesByName.end()) {
            reason = "entry \"" + name + "\" is not a file of a configuration";
            return false;
        }
        if (std::any_of(read.begin(), read.end(), [&](const ArchiveEntry& entry) { return entry.name == name; })) {
            reason = "entry \"" + name + "\" comes twice";
            return false;
        }
        if (!PlainFile(archive.get(), index)) {
            reason = "entry \"" + name + "\" is not a plain file";
            return false;
        }
        if (stat.encryption_method != ZIP_EM_NONE || !zip_compression_method_supported(stat.comp_method, 0)) {
            reason = "entry \"" + name + "\" is encrypted or packed in an unknown way";
            return false;
        }
        if (stat.size > bound->second) {
            reason = "entry \"" + name + "\" is larger than " + std::to_string(bound->second) + " bytes";
            return false;
        }
        ArchiveEntry entry{name, {}};
        if (!ReadEntry(archive.get(), index, stat.size, bound->second, entry.bytes)) {
            reason = "entry \"" + name + "\" is damaged or larger than it says";
            return false;
        }
        read.push_back(std::move(entry));
    }
    entries = std::move(read);
    return true;
}

bool UnpackConfigurationArchive(const fs::path& archivePath, const fs::path& folderTemplate, const ArchiveLimits& limits,
                                fs::path& folder, std::vector<std::string>& names, std::string& reason)
{
    std::error_code error;
    const auto size = fs::file_size(archivePath, error);
    if (error) {
        reason = "the archive cannot be read: " + error.message();
        return false;
    }
    if (size > limits.maxArchiveBytes) {
        reason = "the archive is larger than " + std::to_string(limits.maxArchiveBytes) + " bytes";
        return false;
    }
    std::string bytes(size_t(size), '\0');
    std::ifstream in(archivePath, std::ios::binary);
    if (!in.read(bytes.data(), std::streamsize(bytes.size()))) {
        reason = "the archive cannot be read";
        return false;
    }
    std::vector<ArchiveEntry> entries;
    if (!ReadConfigurationArchive(bytes, limits, entries, reason))
        return false;

    std::string made = folderTemplate.string();
    if (!::mkdtemp(made.data())) {
        reason = "no folder for the unpacked files: " + std::error_code(errno, std::generic_category()).message();
        return false;
    }
    std::vector<std::string> written;
    for (const ArchiveEntry& entry : entries) {
        if (!WriteExclusive(fs::path(made) / entry.name, entry.bytes)) {
            reason = "\"" + entry.name + "\" cannot be written";
            fs::remove_all(made, error);
            return false;
        }
        written.push_back(entry.name);
    }
    folder = made;
    names = std::move(written);
    return true;
}

} // namespace rdplatform
