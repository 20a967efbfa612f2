// Copied files as a tree of descriptions: one node per file, folder or symbolic link, with its
// name, extension, attributes, children and the index under which the partner requests the
// file's bytes. The sending snapshot builds the tree from the copied paths, serves files by index
// and sends the tree as a file group descriptor; the receiving side rebuilds the tree from the
// partner's descriptor and creates it, empty, where the files are pasted.
//
// What a partner sends only ever becomes regular files and folders whose names hold no path:
// links are never made from it.
#pragma once

#include "clipboard/ClipboardRecords.h"
#include "core/ByteArrayTuple.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rddatatransceiver {

class PasteboardFileInformation : public std::enable_shared_from_this<PasteboardFileInformation> {
public:
    enum class FileType { Regular, Folder, SymbolicLink, Other };
    using Time = std::chrono::system_clock::time_point;
    // What the file system tells of an item (a missing value is absent); the type is always known.
    struct Attributes {
        FileType type = FileType::Other;
        std::optional<Time> creationDate;
        std::optional<Time> modificationDate;
        std::optional<uint32_t> permissions;
        std::optional<uint64_t> size;
        // Which file it is; only items read from this computer have them.
        std::optional<uint64_t> device;
        std::optional<uint64_t> inode;
    };
    using Ptr = std::shared_ptr<PasteboardFileInformation>;
    using List = std::vector<Ptr>;
    // File index to where the file lies on this computer.
    using FileTable = std::map<uint32_t, std::filesystem::path>;

    // What one walk of copied items may visit, over all its items: a copy of a whole tree is
    // not offered at all rather than in part.
    struct WalkBudget {
        static constexpr uint32_t kMaxNodes = 10000;
        static constexpr uint32_t kMaxDepth = 64;
        uint32_t nodesLeft = kMaxNodes;
        bool exceeded = false;
    };

    PasteboardFileInformation(std::string name, std::string pathExtension, Attributes attributes, uint32_t index);

    // The tree of the item at the path, described as it is (a link is not followed) with a fresh
    // index for each node; a folder's hidden entries are left out. Null when the item cannot be
    // examined or its tree exceeds the budget (which then says so); without a budget, a fresh one.
    static Ptr FileInformationForPath(const std::filesystem::path& path);
    static Ptr FileInformationForPath(const std::filesystem::path& path, WalkBudget& budget);
    // Regular files and folders in pre-order; links, other kinds and all below them are left out.
    static std::shared_ptr<ClipboardFileGroupDescriptor> FileGroupDescriptorFromPasteboardInformation(const List& roots);
    static rdhelper::ByteArrayTuple DataWithPasteboardInformation(const List& roots);
    // The partner's list as trees: entries of another kind, entries whose path holds a name that
    // cannot be a file's, and entries whose folder is not listed before them are dropped.
    static List PasteboardInformationFromFileGroupDescriptor(const ClipboardFileGroupDescriptor& group);
    // Descriptors one partner's list may hold: as many as one paste may take.
    static constexpr uint32_t kMostDescriptors = 100000;
    // Empty when the data is no file group descriptor or lists more than kMostDescriptors.
    static List PasteboardInformationWithData(const rdhelper::ByteArrayTuple& data);

    // A name that can stand for one file in a folder: not empty, ".", "..", nor holding '/' or NUL.
    static bool IsAcceptableName(const std::string& name);
    // "archive.tar.gz" is the name "archive.tar" with the extension "gz".
    static void SplitFileName(const std::string& fileName, std::string& name, std::string& pathExtension);

    const std::string& GetName() const { return m_name; }
    const std::string& GetPathExtension() const { return m_pathExtension; }
    // The name with its extension.
    std::string GetFileName() const;
    const Attributes& GetFileAttributes() const { return m_attributes; }
    const List& GetContents() const { return m_contents; }
    void AddContent(Ptr child);
    // A link's target; only trees read from this computer have one.
    const std::optional<std::string>& GetDestination() const { return m_destination; }
    uint32_t GetIndex() const { return m_index; }
    // The source when sending, the created item when receiving; empty when there is none.
    const std::filesystem::path& GetFileURL() const { return m_fileURL; }

    // The location of the node with the index in this subtree (this node first), else empty.
    std::filesystem::path FileURLForIndex(uint32_t index) const;
    void FillDictionary(FileTable& table) const;
    FileTable FlattenFileStructure() const;

    // The name a file is created under until its bytes have arrived: "a.txt.rddownload".
    std::string TemporaryName() const;
    // Creates the subtree in the folder, empty: each regular file under its temporary name,
    // exclusively and through no link, each folder under a free name; every created file's node
    // is appended to `files`. A node that could not be created, and all below it, keeps no
    // location. Links and other kinds are not created.
    void CreateFileStructureAt(const std::filesystem::path& folder, List& files);

private:
    static Ptr Walk(const std::filesystem::path& path, WalkBudget& budget, uint32_t depth);
    void FillFileDescriptors(ClipboardFileDescriptors& list, bool root, const std::wstring& parentPath) const;

    Attributes m_attributes;
    List m_contents;
    std::string m_name;
    std::string m_pathExtension;
    std::optional<std::string> m_destination;
    uint32_t m_index;
    std::filesystem::path m_fileURL;
};

} // namespace rddatatransceiver
