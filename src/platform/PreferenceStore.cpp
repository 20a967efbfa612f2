#include "platform/PreferenceStore.h"

#include "platform/Paths.h"
#include "platform/SystemLog.h"

#include <plist/plist.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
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

// The parser recurses once per element level with no limit of its own, so the nesting is counted
// before it sees the text. The count follows the markup as an XML reader does: comments, CDATA
// sections, processing instructions and the document type are skipped, and open and close tags
// must pair up. Where XML readers could disagree about where a section or a tag ends, the text is
// refused rather than guessed at: no '<' may stand inside a section or a tag (so no tag can hide
// in one, wherever it is taken to end), no '>' or end of a section inside quotes, and the
// document type may have no internal subset.

constexpr size_t kNone = std::string_view::npos;

bool StartsWith(std::string_view xml, size_t at, std::string_view prefix)
{
    return xml.substr(at, prefix.size()) == prefix;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

size_t NameEnd(std::string_view xml, size_t from)
{
    if (from >= xml.size() || !IsNameStart(xml[from]))
        return from;
    while (from < xml.size() && (IsNameStart(xml[from]) || (xml[from] >= '0' && xml[from] <= '9') ||
                                 xml[from] == '-' || xml[from] == '.'))
        ++from;
    return from;
}

// Just past the `terminator` of a section whose text starts at `from`; kNone when it has none or
// holds a '<'. With `quotes`, quoted text may stand in the section, and the terminator counts
// only outside it.
size_t SectionEnd(std::string_view xml, size_t from, std::string_view terminator, bool quotes)
{
    char quote = 0;
    for (size_t i = from; i < xml.size(); ++i) {
        const char c = xml[i];
        if (c == '<')
            return kNone;
        if (quote) {
            if (c == quote)
                quote = 0;
            else if (c == '>')
                return kNone;
        } else if (quotes && (c == '"' || c == '\'')) {
            quote = c;
        } else if (StartsWith(xml, i, terminator)) {
            return i + terminator.size();
        }
    }
    return kNone;
}

// Whether the elements pair up and nest at most `limit` deep.
bool MarkupNestsWithin(std::string_view xml, size_t limit)
{
    std::vector<std::string_view> open;
    for (size_t i = xml.find('<'); i != kNone; i = xml.find('<', i)) {
        size_t end;
        if (StartsWith(xml, i, "<!--")) {
            end = SectionEnd(xml, i + 4, "-->", false);
        } else if (StartsWith(xml, i, "<![CDATA[")) {
            end = SectionEnd(xml, i + 9, "]]>", false);
        } else if (StartsWith(xml, i, "<?")) {
            end = SectionEnd(xml, i + 2, "?>", true);
        } else if (StartsWith(xml, i, "<!DOCTYPE")) {
            end = SectionEnd(xml, i + 9, ">", true);
            if (end != kNone && xml.substr(i, end - i).find('[') != kNone)
                return false;
        } else if (StartsWith(xml, i, "</")) {
            size_t j = NameEnd(xml, i + 2);
            const std::string_view name = xml.substr(i + 2, j - (i + 2));
            while (j < xml.size() && IsSpace(xml[j]))
                ++j;
            if (name.empty() || j == xml.size() || xml[j] != '>' || open.empty() || open.back() != name)
                return false;
            open.pop_back();
            end = j + 1;
        } else {
            const size_t nameEnd = NameEnd(xml, i + 1);
            if (nameEnd == i + 1 || nameEnd == xml.size())
                return false;  // a '<' that starts no markup, or another declaration
            const char next = xml[nameEnd];
            if (!IsSpace(next) && next != '/' && next != '>')
                return false;
            end = SectionEnd(xml, nameEnd, ">", true);
            if (end == kNone)
                return false;
            if (xml[end - 2] != '/') {  // not <name/>
                open.push_back(xml.substr(i + 1, nameEnd - (i + 1)));
                if (open.size() > limit)
                    return false;
            }
        }
        if (end == kNone)
            return false;
        i = end;
    }
    return open.empty();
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
    bool parsed = false;
    PreferenceDictionary dictionary;
};

std::mutex g_mutex;  // guards g_cache and serialises this process's writers

// Messages found under g_mutex go out once it is released: the system log's mirror writes to the
// product's log, whose lock must never be taken inside this one.
std::vector<std::pair<int, std::string>>& PendingReports()
{
    static std::vector<std::pair<int, std::string>> reports;
    return reports;
}

void Report(int priority, std::string text)
{
    PendingReports().emplace_back(priority, std::move(text));
}

// Declared before the lock_guard of g_mutex, so that it runs after the unlock.
struct ReportsAfterUnlock {
    ~ReportsAfterUnlock()
    {
        std::vector<std::pair<int, std::string>> reports;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            reports.swap(PendingReports());
        }
        for (const auto& [priority, text] : reports)
            SystemLog::Write(priority, text);
    }
};

// Files whose unreadable contents were reported; a file is reported again once it was readable.
std::map<std::string, std::string>& ReportedFaults()
{
    static std::map<std::string, std::string> faults;
    return faults;
}

void ReportFault(const fs::path& file, const std::string& fault)
{
    std::string& reported = ReportedFaults()[file.string()];
    if (reported == fault)
        return;
    reported = fault;
    Report(LOG_ERR, "PreferenceStore: " + file.string() + " " + fault + "; the settings in it are not used");
}

std::map<std::string, CachedFile>& Cache()
{
    static std::map<std::string, CachedFile> cache;
    return cache;
}

// Unparsed: the file is there but holds no property list this store reads.
enum class ReadResult { Ok, Missing, Unparsed, Failed };

ReadResult ReadWholeFile(const fs::path& file, std::string& bytes)
{
    bytes.clear();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            ReportedFaults().erase(file.string());
            return ReadResult::Missing;
        }
        ReportFault(file, std::string("cannot be read (") + std::strerror(errno) + ")");
        return ReadResult::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > PreferenceStore::kMaxFileSize) {
        ::close(fd);
        ReportFault(file, S_ISREG(st.st_mode) ? "is larger than " + std::to_string(PreferenceStore::kMaxFileSize) + " bytes"
                                              : std::string("is no regular file"));
        return ReadResult::Failed;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ReportFault(file, std::string("cannot be read (") + std::strerror(errno) + ")");
            ::close(fd);
            return ReadResult::Failed;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
        if (bytes.size() > PreferenceStore::kMaxFileSize) {
            ::close(fd);
            ReportFault(file, "is larger than " + std::to_string(PreferenceStore::kMaxFileSize) + " bytes");
            return ReadResult::Failed;
        }
    }
    ::close(fd);
    return ReadResult::Ok;
}

// The contents of the file as it is on disk now, held in the cache; called with g_mutex held.
// Unparseable contents read as an empty domain; an empty file is one.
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
        std::optional<PreferenceDictionary> parsed =
            bytes.empty() ? PreferenceDictionary() : PreferenceStore::Parse(bytes);
        entry.parsed = parsed.has_value();
        entry.dictionary = std::move(parsed).value_or(PreferenceDictionary());
        entry.bytes = std::move(bytes);
    }
    if (!entry.parsed)
        ReportFault(file, "holds no readable property list");
    else
        ReportedFaults().erase(file.string());
    if (outcome && !entry.parsed)
        *outcome = ReadResult::Unparsed;
    return entry.dictionary;
}

// What Parse accepts back: every top-level value one level below the root dictionary's.
bool FitsTheFile(const PreferenceDictionary& dictionary)
{
    for (const auto& [key, value] : dictionary)
        if (!PreferenceStore::NestsWithin(value, PreferenceStore::kMaxDepth - 1))
            return false;
    return true;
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
    if (bytes.size() > PreferenceStore::kMaxFileSize) {
        // The next read would refuse the file and find the domain empty.
        Report(LOG_ERR, "PreferenceStore: a change of " + file.string() + " makes the file larger than " +
                                      std::to_string(PreferenceStore::kMaxFileSize) + " bytes; it is not written");
        return false;
    }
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
    ReportsAfterUnlock reports;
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
    ReportsAfterUnlock reports;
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
    ReportsAfterUnlock reports;
    std::lock_guard<std::mutex> lock(g_mutex);
    {
        // A change that finds nothing to do is done as of this reading; it needs neither the
        // lock nor a writable folder. Not so in a file that is there but reads as empty.
        ReadResult outcome;
        PreferenceDictionary snapshot = LoadLocked(m_file, &outcome);
        if ((outcome == ReadResult::Ok || outcome == ReadResult::Missing) && !change(snapshot))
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
    if (outcome == ReadResult::Unparsed) {
        // Nor one that does not parse: it may hold settings that a repair recovers.
        Report(LOG_ERR, "PreferenceStore: " + m_file.string() +
                                      " holds no readable property list; it is kept and the change is not written");
        return false;
    }
    if (!change(all))
        return true;
    if (!FitsTheFile(all)) {
        // The next read would refuse the file and find the domain empty.
        Report(LOG_ERR, "PreferenceStore: a change of " + m_file.string() +
                                      " nests deeper than the file may; it is not written");
        return false;
    }
    return WriteLocked(m_file, all);
}

bool PreferenceStore::Synchronize()
{
    if (m_file.empty())
        return false;
    ReportsAfterUnlock reports;
    std::lock_guard<std::mutex> lock(g_mutex);
    Cache().erase(m_file.string());
    return true;
}

bool PreferenceStore::NestsWithin(const PreferenceValue& value, size_t levels)
{
    if (levels == 0)
        return false;
    if (const PreferenceArray* array = value.Get<PreferenceArray>()) {
        for (const PreferenceValue& element : *array)
            if (!NestsWithin(element, levels - 1))
                return false;
    } else if (const PreferenceDictionary* dictionary = value.Get<PreferenceDictionary>()) {
        for (const auto& [key, element] : *dictionary)
            if (!NestsWithin(element, levels - 1))
                return false;
    }
    return true;
}

std::optional<PreferenceDictionary> PreferenceStore::Parse(std::string_view xml)
{
    // The <plist> element adds a level to those of the values.
    if (xml.empty() || xml.size() > kMaxFileSize || !FreeOfNul(xml) || !MarkupNestsWithin(xml, kMaxDepth + 1))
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
