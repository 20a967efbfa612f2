#include "platform/PreferenceStore.h"

#include "platform/Paths.h"

#include <plist/plist.h>

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rdplatform {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFileMode = 0600;

bool IsValidDomainName(const std::string& domain)
{
    if (domain.empty() || domain[0] == '.' || domain.size() > 200)
        return false;
    for (char c : domain) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// ---- libplist <-> PreferenceValue

struct PlistNode {
    plist_t node = nullptr;
    explicit PlistNode(plist_t n) : node(n) {}
    ~PlistNode()
    {
        if (node)
            plist_free(node);
    }
    PlistNode(const PlistNode&) = delete;
    PlistNode& operator=(const PlistNode&) = delete;
};

bool FromPlist(plist_t node, size_t depth, PreferenceValue& out);

bool DictionaryFromPlist(plist_t node, size_t depth, PreferenceDictionary& out)
{
    if (depth > PreferenceStore::kMaxDepth)
        return false;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    if (!it)
        return true;
    bool ok = true;
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (!item) {
            std::free(key);
            break;
        }
        PreferenceValue value;
        if (!FromPlist(item, depth + 1, value))
            ok = false;
        else if (key)
            out.insert_or_assign(key, std::move(value));
        std::free(key);
        if (!ok)
            break;
    }
    std::free(it);
    return ok;
}

// False for nodes that are no values (keys) and for nesting beyond the limit.
bool FromPlist(plist_t node, size_t depth, PreferenceValue& out)
{
    if (depth > PreferenceStore::kMaxDepth)
        return false;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        out.value = b != 0;
        return true;
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        out.value = static_cast<int64_t>(v);
        return true;
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        out.value = d;
        return true;
    }
    case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        out.value = std::string(s ? s : "");
        std::free(s);
        return true;
    }
    case PLIST_DATA: {
        char* data = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &data, &length);
        const auto* bytes = reinterpret_cast<const uint8_t*>(data);
        out.value = PreferenceData(bytes, bytes + (data ? length : 0));
        std::free(data);
        return true;
    }
    case PLIST_DATE: {
        int32_t seconds = 0, microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        out.value = PreferenceDate{seconds + microseconds / 1e6};
        return true;
    }
    case PLIST_ARRAY: {
        PreferenceArray array;
        const uint32_t size = plist_array_get_size(node);
        array.resize(size);
        for (uint32_t i = 0; i < size; ++i)
            if (!FromPlist(plist_array_get_item(node, i), depth + 1, array[i]))
                return false;
        out.value = std::move(array);
        return true;
    }
    case PLIST_DICT: {
        PreferenceDictionary dictionary;
        if (!DictionaryFromPlist(node, depth, dictionary))
            return false;
        out.value = std::move(dictionary);
        return true;
    }
    case PLIST_UID: {
        // The parser turns the XML form of a UID into this node; keep that form.
        uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        out.value = PreferenceDictionary{{"CF$UID", PreferenceValue(static_cast<int64_t>(uid))}};
        return true;
    }
    default:
        return false;
    }
}

plist_t ToPlist(const PreferenceValue& value);

plist_t DictionaryToPlist(const PreferenceDictionary& dictionary)
{
    plist_t dict = plist_new_dict();
    for (const auto& [key, value] : dictionary)
        plist_dict_set_item(dict, key.c_str(), ToPlist(value));
    return dict;
}

plist_t ToPlist(const PreferenceValue& value)
{
    struct Visitor {
        plist_t operator()(bool b) const { return plist_new_bool(b ? 1 : 0); }
        plist_t operator()(int64_t v) const { return plist_new_uint(static_cast<uint64_t>(v)); }
        plist_t operator()(double d) const { return plist_new_real(d); }
        plist_t operator()(const std::string& s) const { return plist_new_string(s.c_str()); }
        plist_t operator()(const PreferenceData& d) const
        {
            return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
        }
        plist_t operator()(const PreferenceDate& d) const
        {
            double seconds = std::floor(d.secondsSinceReference);
            if (!(seconds >= INT32_MIN && seconds <= INT32_MAX))
                seconds = seconds > 0 ? INT32_MAX : INT32_MIN;
            const double micro = std::isfinite(d.secondsSinceReference) ? (d.secondsSinceReference - seconds) * 1e6 : 0;
            return plist_new_date(static_cast<int32_t>(seconds), static_cast<int32_t>(micro));
        }
        plist_t operator()(const PreferenceArray& a) const
        {
            plist_t array = plist_new_array();
            for (const PreferenceValue& element : a)
                plist_array_append_item(array, ToPlist(element));
            return array;
        }
        plist_t operator()(const PreferenceDictionary& d) const { return DictionaryToPlist(d); }
    };
    return std::visit(Visitor{}, value.value);
}

// The nesting of <array> and <dict> elements, counted before the parser (which recurses) sees
// the text. Comments and strings may make it count too many, never too few.
bool NestingWithin(std::string_view xml, size_t limit)
{
    size_t depth = 0;
    for (size_t i = xml.find('<'); i != std::string_view::npos; i = xml.find('<', i + 1)) {
        const bool closing = i + 1 < xml.size() && xml[i + 1] == '/';
        const size_t nameStart = i + (closing ? 2 : 1);
        size_t nameEnd = nameStart;
        while (nameEnd < xml.size() && std::isalpha(static_cast<unsigned char>(xml[nameEnd])))
            ++nameEnd;
        const std::string_view name = xml.substr(nameStart, nameEnd - nameStart);
        if (name != "array" && name != "dict" && name != "plist")
            continue;
        if (closing) {
            if (depth > 0)
                --depth;
            continue;
        }
        const size_t close = xml.find('>', nameEnd);
        if (close != std::string_view::npos && close > nameEnd && xml[close - 1] == '/')
            continue;  // <dict/>
        if (++depth > limit)
            return false;
    }
    return true;
}

// XML has no NUL character, and the parser would hand one on inside a string or key, which
// its own accessors then refuse by aborting. So a raw NUL, or a character reference to NUL or to
// no character at all, makes the file unreadable.
bool FreeOfNul(std::string_view xml)
{
    if (xml.find('\0') != std::string_view::npos)
        return false;
    for (size_t i = xml.find("&#"); i != std::string_view::npos; i = xml.find("&#", i + 2)) {
        size_t j = i + 2;
        const bool hex = j < xml.size() && (xml[j] == 'x' || xml[j] == 'X');
        if (hex)
            ++j;
        uint64_t value = 0;
        size_t digits = 0;
        for (; j < xml.size(); ++j, ++digits) {
            const char c = xml[j];
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                break;
            value = std::min<uint64_t>(value * (hex ? 16 : 10) + digit, 0x110000);
        }
        if (digits > 0 && (value == 0 || value > 0x10FFFF))
            return false;
    }
    return true;
}

// ---- files

struct CachedFile {
    std::string bytes;
    PreferenceDictionary dictionary;
};

std::mutex g_mutex;  // guards g_cache and serialises this process's writers

std::map<std::string, CachedFile>& Cache()
{
    static std::map<std::string, CachedFile> cache;
    return cache;
}

enum class ReadResult { Ok, Missing, Failed };

ReadResult ReadWholeFile(const fs::path& file, std::string& bytes)
{
    bytes.clear();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > PreferenceStore::kMaxFileSize) {
        ::close(fd);
        return ReadResult::Failed;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return ReadResult::Failed;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
        if (bytes.size() > PreferenceStore::kMaxFileSize) {
            ::close(fd);
            return ReadResult::Failed;
        }
    }
    ::close(fd);
    return ReadResult::Ok;
}

// The contents of the file as it is on disk now, held in the cache; called with g_mutex held.
// Unparseable contents read as an empty domain.
const PreferenceDictionary& LoadLocked(const fs::path& file, ReadResult* outcome = nullptr)
{
    static const PreferenceDictionary empty;
    std::string bytes;
    const ReadResult result = ReadWholeFile(file, bytes);
    if (outcome)
        *outcome = result;
    auto& cache = Cache();
    if (result != ReadResult::Ok) {
        cache.erase(file.string());
        return empty;
    }
    CachedFile& entry = cache[file.string()];
    if (entry.bytes.empty() || entry.bytes != bytes) {
        entry.dictionary = PreferenceStore::Parse(bytes).value_or(PreferenceDictionary());
        entry.bytes = std::move(bytes);
    }
    return entry.dictionary;
}

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces the file in one rename, so a reader or a crash sees the old or the new contents.
bool WriteLocked(const fs::path& file, const PreferenceDictionary& dictionary)
{
    const std::string bytes = PreferenceStore::Serialize(dictionary);
    std::string temp = file.string() + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::fchmod(fd, kFileMode) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    Cache().erase(file.string());  // the next read sees what the file holds, not what was meant
    return true;
}

// An exclusive advisory lock on "<file>.lock", a file that is never replaced, for as long as
// the object lives.
class FileLock {
public:
    explicit FileLock(const fs::path& file)
    {
        const std::string path = file.string() + ".lock";
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
        if (m_fd < 0)
            return;
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);  // releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

bool EnsureFolder(const fs::path& folder)
{
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return true;
    fs::create_directories(folder, ec);  // the folder may hold others' files; ours are 0600
    return !ec && fs::is_directory(folder, ec);
}

fs::path FolderOf(PreferenceStore::Scope scope)
{
    return scope == PreferenceStore::Scope::Machine ? Paths::MachineConfigFolder() : Paths::UserConfigFolder();
}

} // namespace

PreferenceStore::PreferenceStore(std::string domain, Scope scope) : PreferenceStore(std::move(domain), FolderOf(scope))
{
}

PreferenceStore::PreferenceStore(std::string domain, fs::path folder) : m_domain(std::move(domain))
{
    if (IsValidDomainName(m_domain))
        m_file = folder / (m_domain + ".plist");
}

std::optional<PreferenceValue> PreferenceStore::CopyValue(const std::string& key) const
{
    if (m_file.empty())
        return std::nullopt;
    std::lock_guard<std::mutex> lock(g_mutex);
    const PreferenceDictionary& all = LoadLocked(m_file);
    auto found = all.find(key);
    if (found == all.end())
        return std::nullopt;
    return found->second;
}

std::vector<std::string> PreferenceStore::CopyKeyList() const
{
    std::vector<std::string> keys;
    for (auto& [key, value] : CopyAll())
        keys.push_back(key);
    return keys;
}

PreferenceDictionary PreferenceStore::CopyAll() const
{
    if (m_file.empty())
        return {};
    std::lock_guard<std::mutex> lock(g_mutex);
    return LoadLocked(m_file);
}

bool PreferenceStore::SetValue(const std::string& key, const std::optional<PreferenceValue>& value)
{
    return Update([&](PreferenceDictionary& all) {
        if (value) {
            all.insert_or_assign(key, *value);
            return true;
        }
        return all.erase(key) != 0;
    });
}

bool PreferenceStore::Update(const std::function<bool(PreferenceDictionary&)>& change)
{
    if (m_file.empty())
        return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    {
        // A change that finds nothing to do is done as of this reading; it needs neither the
        // lock nor a writable folder.
        ReadResult outcome;
        PreferenceDictionary snapshot = LoadLocked(m_file, &outcome);
        if (outcome != ReadResult::Failed && !change(snapshot))
            return true;
    }
    if (!EnsureFolder(m_file.parent_path()))
        return false;
    FileLock fileLock(m_file);
    if (!fileLock.Held())
        return false;
    ReadResult outcome;
    PreferenceDictionary all = LoadLocked(m_file, &outcome);
    if (outcome == ReadResult::Failed)
        return false;  // a file that exists but cannot be read is not overwritten
    if (!change(all))
        return true;
    return WriteLocked(m_file, all);
}

bool PreferenceStore::Synchronize()
{
    if (m_file.empty())
        return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    Cache().erase(m_file.string());
    return true;
}

std::optional<PreferenceDictionary> PreferenceStore::Parse(std::string_view xml)
{
    if (xml.empty() || xml.size() > kMaxFileSize || !FreeOfNul(xml) || !NestingWithin(xml, kMaxDepth))
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    PlistNode owner(root);
    PreferenceDictionary dictionary;
    if (!root || plist_get_node_type(root) != PLIST_DICT || !DictionaryFromPlist(root, 1, dictionary))
        return std::nullopt;
    return dictionary;
}

std::string PreferenceStore::Serialize(const PreferenceDictionary& dictionary)
{
    PlistNode root(DictionaryToPlist(dictionary));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.node, &xml, &length);
    std::string result(xml ? xml : "", xml ? length : 0);
    if (xml)
        plist_to_xml_free(xml);
    return result;
}

} // namespace rdplatform
