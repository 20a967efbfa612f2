#include "session/UserDefaultsMigration.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "platform/AtomicFile.h"
#include "platform/FoundationServices.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rdclientbase {

namespace {

namespace fs = std::filesystem;
using rdplatform::PreferenceDictionary;
using rdplatform::PreferenceStore;

void LogError(const std::string& text)
{
    RD_LOG(rdhelper::LogLevel::Error, L"UserDefaultsMigration: " + rdhelper::Utf8ToWString(text));
}

std::string LastComponent(const std::string& name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The file's text, read without following a link planted in its place; nothing when it cannot be
// read or is larger than any preferences file may be. With `ownOrRoot`, also nothing for a file
// that neither this process's user nor root owns: another user must not plant our settings.
std::optional<std::string> ReadPlainFile(const fs::path& path, bool ownOrRoot = false)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> text;
    struct stat status {};
    const bool fstatOk = ::fstat(fd, &status) == 0;
    if (fstatOk && ownOrRoot && status.st_uid != ::geteuid() && status.st_uid != 0) {
        LogError("refused " + path.string() + ", owned by user " + std::to_string(status.st_uid));
    } else if (fstatOk && S_ISREG(status.st_mode) && size_t(status.st_size) <= PreferenceStore::kMaxFileSize) {
        std::string content(size_t(status.st_size), '\0');
        size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = ::read(fd, content.data() + done, content.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        if (done == content.size())
            text = std::move(content);
    }
    ::close(fd);
    return text;
}

} // namespace

UserDefaultsMigration::UserDefaultsMigration(fs::path userDomainsFolder, fs::path applicationSupport)
    : m_userDomains(std::move(userDomainsFolder)), m_applicationSupport(std::move(applicationSupport))
{
}

UserDefaultsMigration UserDefaultsMigration::Standard()
{
    return UserDefaultsMigration(rdplatform::Paths::UserConfigFolder(), rdplatform::applicationSupportPath());
}

PreferenceStore UserDefaultsMigration::StoreOf(const std::string& name) const
{
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos)
        return PreferenceStore(name, m_userDomains);
    return PreferenceStore(name.substr(slash + 1), fs::path(slash == 0 ? "/" : name.substr(0, slash)));
}

// The same names as the domains' own files, so no name can leave the folder.
fs::path UserDefaultsMigration::ExportFile(const std::string& name) const
{
    if (PreferenceStore(name, m_applicationSupport).FilePath().empty())
        return {};
    return m_applicationSupport / name;
}

std::optional<PreferenceDictionary> UserDefaultsMigration::persistentDomainForName(const std::string& name) const
{
    const PreferenceStore store = StoreOf(name);
    if (store.FilePath().empty())
        return std::nullopt;
    const std::optional<std::string> text = ReadPlainFile(store.FilePath());
    if (!text)
        return std::nullopt;
    return PreferenceStore::Parse(*text);
}

bool UserDefaultsMigration::replaceDefaultsInDomainWithDefaultsFromDomain(const std::string& target,
                                                                          const std::string& source) const
{
    return replaceDefaultsInDomainWithDefaults(target, persistentDomainForName(source));
}

bool UserDefaultsMigration::replaceDefaultsInDomainWithDefaults(const std::string& target,
                                                                const std::optional<PreferenceDictionary>& defaults) const
{
    if (!defaults)
        return false;
    const fs::path file = ExportFile(LastComponent(target));
    if (file.empty()) {
        LogError("no file name for the domain " + target);
        return false;
    }
    std::error_code ec;
    fs::create_directories(m_applicationSupport, ec);

    // The reader is whoever owns the folder, which need not be the writer: the file gets the
    // folder's owner before it takes its name, and the folder is not followed if it is a link.
    rdplatform::AtomicFile::Options options;
    options.mode = 0600;
    const int folder = ::open(m_applicationSupport.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (folder < 0) {
        LogError("cannot write into " + m_applicationSupport.string() + ": not a folder of its own");
        return false;
    }
    if (::fstat(folder, &status) == 0) {
        options.owner = status.st_uid;
        options.group = status.st_gid;
    }
    ::close(folder);
    const int error = rdplatform::AtomicFile::Write(file, PreferenceStore::Serialize(*defaults), options);
    if (error) {
        LogError("cannot write " + file.string() + ": " + std::strerror(error));
        return false;
    }
    return true;
}

bool UserDefaultsMigration::importDefaultsWithDomain(const std::string& domain,
                                                     const std::optional<std::string>& libraryPath, bool merge) const
{
    const std::string targetName = libraryPath ? (fs::path(*libraryPath) / domain).string() : domain;
    const fs::path file = ExportFile(domain);
    if (file.empty())
        return false;

    bool stored = false;
    if (const std::optional<std::string> text = ReadPlainFile(file, true)) {
        if (const std::optional<PreferenceDictionary> imported = PreferenceStore::Parse(*text)) {
            PreferenceStore target = StoreOf(targetName);
            stored = target.Update([&](PreferenceDictionary& current) {
                if (!merge)
                    current.clear();
                for (const auto& [key, value] : *imported)
                    current[key] = value;
                return true;
            });
            target.Synchronize();
            if (!stored)
                LogError("cannot store the domain " + targetName);
        }
    }
    ::unlink(file.c_str());
    return stored;
}

void ExportDefaultsDomain(const char* libraryPath, const char* domain, const char* target)
{
    if (!domain || !target)
        return;
    const std::string source = libraryPath ? (fs::path(libraryPath) / domain).string() : std::string(domain);
    UserDefaultsMigration::Standard().replaceDefaultsInDomainWithDefaultsFromDomain(target, source);
}

} // namespace rdclientbase
