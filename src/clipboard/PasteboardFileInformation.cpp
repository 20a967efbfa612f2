#include "clipboard/PasteboardFileInformation.h"

#include "core/CException.h"
#include "core/LittleEndian.h"
#include "core/Logging.h"
#include "core/TextConversion.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rddatatransceiver {

namespace {

constexpr const char* kTemporaryExtension = "rddownload";
// Folders named "name 2" ... up to this before a folder is given up.
constexpr int kMaxFreeNameTries = 10000;
// Partner times beyond about 270 years from 1970 are cut there: the clock's nanoseconds
// would overflow.
constexpr int64_t kMaxSeconds = int64_t(1) << 33;

// Indexes are unique within the process: a table keyed by them never serves one file's bytes
// for another's. The value that requesters send for "no index" is never given.
uint32_t FreshIndex()
{
    static std::atomic<uint32_t> next{1};
    uint32_t index = next.fetch_add(1);
    if (index == 0xFFFFFFFFu)
        index = next.fetch_add(1);
    return index;
}

PasteboardFileInformation::Time TimeOf(const timespec& stamp)
{
    return PasteboardFileInformation::Time(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
}

PasteboardFileInformation::Time TimeOfSeconds(int64_t seconds)
{
    return PasteboardFileInformation::Time(std::chrono::seconds(std::clamp(seconds, -kMaxSeconds, kMaxSeconds)));
}

// Whole seconds since 1970, truncated toward zero; 0 when unknown.
int64_t SecondsOf(const std::optional<PasteboardFileInformation::Time>& time)
{
    if (!time)
        return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(time->time_since_epoch()).count();
}

PasteboardFileInformation::FileType TypeOf(mode_t mode)
{
    if (S_ISREG(mode))
        return PasteboardFileInformation::FileType::Regular;
    if (S_ISDIR(mode))
        return PasteboardFileInformation::FileType::Folder;
    if (S_ISLNK(mode))
        return PasteboardFileInformation::FileType::SymbolicLink;
    return PasteboardFileInformation::FileType::Other;
}

std::optional<std::string> LinkTarget(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error)
        return std::nullopt;
    return target.string();
}

std::vector<std::string> SplitPath(const std::string& path)
{
    std::vector<std::string> components;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        components.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            return components;
        start = slash + 1;
    }
}

std::string JoinPath(const std::vector<std::string>& components, size_t count)
{
    std::string path;
    for (size_t i = 0; i < count; ++i)
        path += (i ? "/" : "") + components[i];
    return path;
}

timespec TimespecOf(const PasteboardFileInformation::Time& time)
{
    const auto since = time.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    timespec stamp{};
    stamp.tv_sec = time_t(seconds.count());
    stamp.tv_nsec = long(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    return stamp;
}

// Makes a folder under the name or, when that is taken, under "name 2", "name 3" ...; empty when
// no folder could be made.
std::filesystem::path MakeFreeFolder(const std::filesystem::path& folder, const std::string& name,
                                     const std::string& pathExtension)
{
    const std::string suffix = pathExtension.empty() ? std::string() : "." + pathExtension;
    for (int attempt = 1; attempt <= kMaxFreeNameTries; ++attempt) {
        const std::filesystem::path candidate =
            folder / (attempt == 1 ? name + suffix : name + " " + std::to_string(attempt) + suffix);
        if (::mkdir(candidate.c_str(), 0777) == 0)
            return candidate;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

} // namespace

PasteboardFileInformation::PasteboardFileInformation(std::string name, std::string pathExtension, Attributes attributes,
                                                     uint32_t index)
    : m_attributes(std::move(attributes)), m_name(std::move(name)), m_pathExtension(std::move(pathExtension)),
      m_index(index)
{
}

bool PasteboardFileInformation::IsAcceptableName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

void PasteboardFileInformation::SplitFileName(const std::string& fileName, std::string& name, std::string& pathExtension)
{
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == fileName.size()) {
        name = fileName;
        pathExtension.clear();
        return;
    }
    name = fileName.substr(0, dot);
    pathExtension = fileName.substr(dot + 1);
}

std::string PasteboardFileInformation::GetFileName() const
{
    return m_pathExtension.empty() ? m_name : m_name + "." + m_pathExtension;
}

void PasteboardFileInformation::AddContent(Ptr child)
{
    if (child)
        m_contents.push_back(std::move(child));
}

PasteboardFileInformation::Ptr PasteboardFileInformation::FileInformationForPath(const std::filesystem::path& path)
{
    WalkBudget budget;
    return FileInformationForPath(path, budget);
}

PasteboardFileInformation::Ptr PasteboardFileInformation::FileInformationForPath(const std::filesystem::path& path,
                                                                                 WalkBudget& budget)
{
    Ptr node = Walk(path, budget, 0);
    return budget.exceeded ? nullptr : node;
}

PasteboardFileInformation::Ptr PasteboardFileInformation::Walk(const std::filesystem::path& path, WalkBudget& budget,
                                                               uint32_t depth)
{
    if (budget.exceeded)
        return nullptr;
    if (budget.nodesLeft == 0 || depth >= WalkBudget::kMaxDepth) {
        budget.exceeded = true;
        return nullptr;
    }
    --budget.nodesLeft;
    std::filesystem::path item = path.lexically_normal();
    if (!item.has_filename())
        item = item.parent_path();
    struct stat status {};
    if (item.empty() || ::lstat(item.c_str(), &status) != 0)
        return nullptr;
    Attributes attributes;
    attributes.type = TypeOf(status.st_mode);
    attributes.modificationDate = TimeOf(status.st_mtim);
    attributes.permissions = uint32_t(status.st_mode & 07777);
    attributes.size = uint64_t(status.st_size);
    attributes.device = uint64_t(status.st_dev);
    attributes.inode = uint64_t(status.st_ino);
    std::string name, pathExtension;
    SplitFileName(item.filename().string(), name, pathExtension);
    auto node = std::make_shared<PasteboardFileInformation>(name, pathExtension, attributes, FreshIndex());
    node->m_fileURL = item;
    if (attributes.type == FileType::SymbolicLink)
        node->m_destination = LinkTarget(item);
    if (attributes.type != FileType::Folder)
        return node;
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(item, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().rfind('.', 0) != 0)
            entries.push_back(it->path());
        // A folder of more entries than the budget has left is not read to its end.
        if (entries.size() > budget.nodesLeft) {
            budget.exceeded = true;
            return nullptr;
        }
    }
    std::sort(entries.begin(), entries.end());
    for (const std::filesystem::path& entry : entries) {
        node->AddContent(Walk(entry, budget, depth + 1));
        if (budget.exceeded)
            return nullptr;
    }
    return node;
}

void PasteboardFileInformation::FillFileDescriptors(ClipboardFileDescriptors& list, bool root,
                                                    const std::wstring& parentPath) const
{
    uint32_t kind = 0;
    if (m_attributes.type == FileType::Regular)
        kind = ClipboardFileDescriptor::kTypeFile;
    else if (m_attributes.type == FileType::Folder)
        kind = ClipboardFileDescriptor::kTypeFolder;
    else
        return;
    const std::wstring fileName = rdhelper::Utf8ToWString(GetFileName());
    const std::wstring path = parentPath.empty() ? fileName : parentPath + L"/" + fileName;
    const int64_t modified = SecondsOf(m_attributes.modificationDate);
    list.push_back(std::make_shared<ClipboardFileDescriptor>(kind, uint8_t(0), root,
                                                             SecondsOf(m_attributes.creationDate), modified, modified,
                                                             path, m_index, m_attributes.size.value_or(0)));
    for (const Ptr& child : m_contents)
        child->FillFileDescriptors(list, false, path);
}

std::shared_ptr<ClipboardFileGroupDescriptor>
PasteboardFileInformation::FileGroupDescriptorFromPasteboardInformation(const List& roots)
{
    ClipboardFileDescriptors list;
    for (const Ptr& root : roots) {
        if (root)
            root->FillFileDescriptors(list, true, std::wstring());
    }
    return std::make_shared<ClipboardFileGroupDescriptor>(std::move(list));
}

rdhelper::ByteArrayTuple PasteboardFileInformation::DataWithPasteboardInformation(const List& roots)
{
    return FileGroupDescriptorFromPasteboardInformation(roots)->ToBuffer();
}

PasteboardFileInformation::List
PasteboardFileInformation::PasteboardInformationFromFileGroupDescriptor(const ClipboardFileGroupDescriptor& group)
{
    List roots;
    std::map<std::string, Ptr> folders;
    for (const std::shared_ptr<ClipboardFileDescriptor>& descriptor : group.GetFileDescriptors()) {
        if (!descriptor)
            continue;
        Attributes attributes;
        if (descriptor->GetType() == ClipboardFileDescriptor::kTypeFile)
            attributes.type = FileType::Regular;
        else if (descriptor->GetType() == ClipboardFileDescriptor::kTypeFolder)
            attributes.type = FileType::Folder;
        else
            continue;
        const std::vector<std::string> components = SplitPath(rdhelper::WStringToUtf8(descriptor->GetPath()));
        if (!std::all_of(components.begin(), components.end(), IsAcceptableName))
            continue;
        attributes.creationDate = TimeOfSeconds(descriptor->GetCreationTime());
        attributes.modificationDate = TimeOfSeconds(descriptor->GetModificationTime());
        attributes.size = descriptor->GetSize();
        std::string name, pathExtension;
        SplitFileName(components.back(), name, pathExtension);
        auto node = std::make_shared<PasteboardFileInformation>(name, pathExtension, attributes, descriptor->GetIndex());
        if (descriptor->IsRoot()) {
            roots.push_back(node);
        } else {
            const auto parent = folders.find(JoinPath(components, components.size() - 1));
            if (parent == folders.end())
                continue;
            parent->second->AddContent(node);
        }
        if (attributes.type == FileType::Folder)
            folders[JoinPath(components, components.size())] = node;
    }
    return roots;
}

PasteboardFileInformation::List PasteboardFileInformation::PasteboardInformationWithData(const rdhelper::ByteArrayTuple& data)
{
    // The count comes first: a list too long for any paste is refused before its entries are held.
    if (data.data && data.length >= 4 && rdhelper::ReadLittleEndian<uint32_t>(data.data.get()) > kMostDescriptors) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"Pasteboard: The partner's list of %1% files is more than one paste may hold") %
                   rdhelper::ReadLittleEndian<uint32_t>(data.data.get()));
        return {};
    }
    try {
        const std::shared_ptr<ClipboardFileGroupDescriptor> group = ClipboardFileGroupDescriptor::FromBuffer(data);
        return group ? PasteboardInformationFromFileGroupDescriptor(*group) : List();
    } catch (const rdhelper::CException&) {
        return {};
    }
}

std::filesystem::path PasteboardFileInformation::FileURLForIndex(uint32_t index) const
{
    if (m_index == index)
        return m_fileURL;
    for (const Ptr& child : m_contents) {
        std::filesystem::path found = child->FileURLForIndex(index);
        if (!found.empty())
            return found;
    }
    return {};
}

void PasteboardFileInformation::FillDictionary(FileTable& table) const
{
    if (!m_fileURL.empty())
        table[m_index] = m_fileURL;
    for (const Ptr& child : m_contents)
        child->FillDictionary(table);
}

PasteboardFileInformation::FileTable PasteboardFileInformation::FlattenFileStructure() const
{
    FileTable table;
    FillDictionary(table);
    return table;
}

std::string PasteboardFileInformation::TemporaryName() const
{
    return GetFileName() + "." + kTemporaryExtension;
}

void PasteboardFileInformation::CreateFileStructureAt(const std::filesystem::path& folder, List& files)
{
    m_fileURL.clear();
    if (!IsAcceptableName(GetFileName()))
        return;
    if (m_attributes.type == FileType::Regular) {
        const std::filesystem::path path = folder / TemporaryName();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return;
        if (m_attributes.modificationDate) {
            const timespec times[2] = {{0, UTIME_OMIT}, TimespecOf(*m_attributes.modificationDate)};
            ::futimens(fd, times);
        }
        ::close(fd);
        m_fileURL = path;
        if (Ptr self = weak_from_this().lock())
            files.push_back(self);
        return;
    }
    if (m_attributes.type != FileType::Folder)
        return;
    m_fileURL = MakeFreeFolder(folder, m_name, m_pathExtension);
    if (m_fileURL.empty())
        return;
    for (const Ptr& child : m_contents)
        child->CreateFileStructureAt(m_fileURL, files);
}

} // namespace rddatatransceiver
