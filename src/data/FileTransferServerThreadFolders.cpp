// The partner's new folder, rename and delete on this computer. New folder and rename run on the
// server thread and answer at once; a delete walks its names on a search thread of its own,
// removes each folder's content before the folder and reports every entry as it goes.
#include "data/FileTransferServerThreadFolders.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "data/FileTransferServerThread.h"
#include "data/RecursiveFindFile.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CFileManager.h"

#include <boost/format.hpp>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rddatatransceiver {

namespace ftfolders {

namespace paths {

// Checks the paths a partner sends and carries out the folder changes on them through open
// directory descriptors rather than path text. Each handler builds a PartnerRoots from the current
// roots, runs the checks, asks the host through CheckRights, and only then changes the disk.
// Rename and delete keep the descriptors opened during the check, while new folder resolves its
// path again after the answer. A state marker per operation makes a handler ignore a repeated
// request while the first is pending, so each refusal or failure must clear it. Delete hands its
// base descriptor to a DeleteWalk, which the callbacks of CRecursiveFindFile share until the
// search is dropped.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The components between the slashes, empty ones left out.
std::vector<std::string> Components(const std::string& path)
{
    // "//a//b/" gives "a" and "b". A missing slash makes find return npos, which min turns into
    // the path's size, so the last part is still taken and the next start lies past the end.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool HasOnlyPlainComponents(const std::string& path)
{
    // The system calls get c_str() and would stop at the first NUL, so they would act on a shorter
    // path than the one checked here.
    if (path.find('\0') != std::string::npos)
        return false;
    for (const std::string& part : Components(path))
        if (part == "." || part == "..")
            return false;
    return true;
}

// The resolved form of an existing path; empty with errno set when it cannot be resolved.
std::string Resolve(const std::string& path)
{
    // realpath allocates the result when given a null buffer, so it has to be freed here. Callers
    // read errno right after an empty result, so nothing that may change errno belongs between.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string Join(const std::string& folder, const std::string& leaf)
{
    // A plain join under "/" would give "//leaf". Holds, IsRoot and DeleteWalk::Remove compare
    // paths as text, so that form would not match.
    return folder == "/" ? "/" + leaf : folder + "/" + leaf;
}

} // namespace paths

using namespace paths;

bool IsPlainAbsolute(const std::string& path)
{
    return !path.empty() && path.front() == '/' && HasOnlyPlainComponents(path);
}

bool IsPlainRelative(const std::string& name)
{
    return !name.empty() && name.front() != '/' && HasOnlyPlainComponents(name) && !Components(name).empty();
}

std::string TrimTrailingSlashes(const std::string& path)
{
    std::string trimmed = path;
    // The size test keeps "/" whole and also keeps back() from being called on an empty string.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    return trimmed;
}

PartnerRoots::PartnerRoots(const std::vector<std::string>& roots)
{
    // The roots are resolved once, when the object is built, so that they compare with resolved
    // paths character by character. If none resolves, Holds is false for every path and the open
    // and create calls end in EACCES.
    for (const std::string& root : roots) {
        std::string resolved = Resolve(TrimTrailingSlashes(root));
        if (!resolved.empty())
            m_Resolved.push_back(std::move(resolved));
    }
}

// Compares text only, so the argument must already be resolved; a link in it would go unnoticed.
bool PartnerRoots::Holds(const std::string& resolved) const
{
    for (const std::string& root : m_Resolved) {
        // The character after the prefix must be a slash: with the root "/home/u", "/home/u/x" is
        // held but "/home/ub" is not. The root "/" needs its own case because its slash is already
        // part of the prefix.
        if (root == "/" || resolved == root ||
            (resolved.size() > root.size() && resolved.compare(0, root.size(), root) == 0 &&
             resolved[root.size()] == '/'))
            return true;
    }
    return false;
}

bool PartnerRoots::IsRoot(const std::string& resolved) const
{
    for (const std::string& root : m_Resolved)
        if (resolved == root)
            return true;
    return false;
}

UniqueFd PartnerRoots::OpenFolder(const std::string& path, std::string& resolved, int& error) const
{
    if (!IsPlainAbsolute(path)) {
        error = EINVAL;
        return {};
    }
    resolved = Resolve(path);
    if (resolved.empty()) {
        error = errno;
        return {};
    }
    // Tested on the resolved path, so a link below a root that leads outside all roots ends in
    // EACCES, although the partner's text looks as if it lay inside.
    if (!Holds(resolved)) {
        error = EACCES;
        return {};
    }
    // Resolve has already followed the links, so O_NOFOLLOW does not turn away a folder reached
    // through one. It makes the open fail if the last component has become a link since then.
    UniqueFd folder(::open(resolved.c_str(), kFolderFlags));
    if (!folder.IsOpen())
        error = errno;
    return folder;
}

// The entry itself need not exist, since only its folder is opened. That lets HandleRename use
// this for the new name as well as the old one.
std::optional<PartnerRoots::Entry> PartnerRoots::OpenEntry(const std::string& path, int& error) const
{
    if (!IsPlainAbsolute(path)) {
        error = EINVAL;
        return std::nullopt;
    }
    const std::string trimmed = TrimTrailingSlashes(path);
    const std::size_t slash = trimmed.rfind('/');
    if (trimmed == "/" || slash == std::string::npos) {
        error = EACCES;
        return std::nullopt;
    }
    Entry entry;
    entry.leaf = trimmed.substr(slash + 1);
    std::string folder;
    // "/srv/a/" is trimmed to "/srv/a" and splits into the folder "/srv" and the leaf "a". For
    // "/a" the last slash is at 0, and the cut would leave an empty folder, so "/" is passed
    // instead.
    entry.folder = OpenFolder(slash == 0 ? "/" : trimmed.substr(0, slash), folder, error);
    if (!entry.folder.IsOpen())
        return std::nullopt;
    entry.path = Join(folder, entry.leaf);
    // The leaf is joined unresolved, so a link that points to a root is not taken for the root;
    // the operation then concerns the link itself. A root nested below another root is caught
    // here, because its folder passes Holds.
    if (IsRoot(entry.path)) {
        error = EACCES;
        return std::nullopt;
    }
    return entry;
}

bool PartnerRoots::MakeFolders(const std::string& path, int& error, bool create) const
{
    if (!IsPlainAbsolute(path)) {
        error = EINVAL;
        return false;
    }
    const std::vector<std::string> parts = Components(path);
    // The deepest level that exists already; "/" always does.
    std::size_t existing = parts.size();
    std::string resolved;
    // Walks up from the full path until a prefix resolves. For "/srv/a/b/c" with only "/srv/a"
    // present it tries 4, 3 and then 2 components, so existing ends at 2 and "b" and "c" remain to
    // be made.
    for (;; --existing) {
        std::string prefix = "/";
        for (std::size_t i = 0; i < existing; ++i)
            prefix = Join(prefix, parts[i]);
        resolved = Resolve(prefix);
        if (!resolved.empty())
            break;
        // Only a missing level lets the walk go on. Any other error, such as a file standing where
        // a folder is needed, ends it with the system's code.
        if (errno != ENOENT || existing == 0) {
            error = errno;
            return false;
        }
    }
    if (existing == parts.size()) {
        error = EEXIST;
        return false;
    }
    // The deepest existing folder decides: the levels still to be made lie below it and contain no
    // "..", so they stay under the same root.
    if (!Holds(resolved)) {
        error = EACCES;
        return false;
    }
    if (!create)
        return true;
    UniqueFd folder(::open(resolved.c_str(), kFolderFlags));
    for (std::size_t i = existing; folder.IsOpen() && i < parts.size(); ++i) {
        // Each level is made relative to its parent's descriptor and then opened without following
        // links, so a link put in its place stops the loop. A dangling link counts as missing in
        // the walk above, but mkdirat then fails on it with EEXIST. Levels made before a failure
        // are left on disk.
        if (::mkdirat(folder.Get(), parts[i].c_str(), 0777) != 0) {
            error = errno;
            return false;
        }
        folder = UniqueFd(::openat(folder.Get(), parts[i].c_str(), kFolderFlags));
    }
    if (!folder.IsOpen()) {
        error = errno;
        return false;
    }
    return true;
}

DeleteWalk::DeleteWalk(UniqueFd base, std::string resolvedBase)
    : m_BaseFd(std::move(base)), m_Base(std::move(resolvedBase))
{
}

// The returned descriptor stays owned by this object: the caller must not close it, and it holds
// only until the next call replaces the cache. An empty path means the base folder itself.
int DeleteWalk::FolderOf(const std::string& relativeFolder, int& error)
{
    if (relativeFolder.empty())
        return m_BaseFd.Get();
    if (m_CachedFd.IsOpen() && relativeFolder == m_CachedRelative)
        return m_CachedFd.Get();
    // Dropped before the new folder is opened, so a failure halfway leaves no cached descriptor
    // that could be paired with the wrong path.
    m_CachedFd.Reset();
    UniqueFd current;
    for (const std::string& part : Components(relativeFolder)) {
        // The first component is opened from the base, each later one from the folder just opened.
        // The parent has to stay open until this call returns, hence the move into current only
        // afterwards.
        UniqueFd next(::openat(current.IsOpen() ? current.Get() : m_BaseFd.Get(), part.c_str(), kFolderFlags));
        if (!next.IsOpen()) {
            error = errno;
            return -1;
        }
        current = std::move(next);
    }
    m_CachedFd = std::move(current);
    m_CachedRelative = relativeFolder;
    return m_CachedFd.Get();
}

int DeleteWalk::Remove(const std::string& path, bool folder)
{
    // With the base "/srv/a" the prefix is "/srv/a/", so "/srv/a/b/c.txt" becomes "b/c.txt", with
    // the folder "b" and the leaf "c.txt". "/srv/ab/c" does not match, and the length test turns
    // away the base itself.
    const std::string prefix = m_Base == "/" ? "/" : m_Base + "/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return EINVAL;
    const std::string relative = TrimTrailingSlashes(path.substr(prefix.size()));
    if (!IsPlainRelative(relative))
        return EINVAL;
    const std::size_t slash = relative.rfind('/');
    const std::string relativeFolder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? relative : relative.substr(slash + 1);
    int error = 0;
    const int fd = FolderOf(relativeFolder, error);
    if (fd < 0)
        return error;
    // AT_REMOVEDIR removes only an empty folder, so the search has to report a folder's content
    // first. Without the flag a link is removed and its target left alone.
    if (::unlinkat(fd, leaf.c_str(), folder ? AT_REMOVEDIR : 0) != 0)
        return errno;
    // A removed folder is never opened from the cache again.
    if (folder && m_CachedFd.IsOpen() &&
        (m_CachedRelative == relative || m_CachedRelative.compare(0, relative.size() + 1, relative + "/") == 0)) {
        // Removing "a" drops a cached "a" or "a/b" but keeps "ab", because the comparison includes
        // the slash. A kept descriptor would go on referring to the removed folder even after a
        // new one took its name.
        m_CachedFd.Reset();
        m_CachedRelative.clear();
    }
    return 0;
}

} // namespace ftfolders

// Named, so that the helpers stay apart from those of other files built in the same unit.
namespace serverfolders {

constexpr const wchar_t* kTextFolderCreated = L"IDS_FT_SRV_MSG_FOLDER_CREATED";
constexpr const wchar_t* kTextObjectRenamed = L"IDS_FT_SRV_MSG_OBJECT_RENAMED";
constexpr const wchar_t* kTextFileDeleted = L"IDS_FT_SRV_MSG_FILE_DELETED";
constexpr const wchar_t* kTextFolderDeleted = L"IDS_FT_SRV_MSG_FOLDER_DELETED";
constexpr const wchar_t* kTextRemoveFailed = L"IDS_FT_ERROR_REMOVE_FOLDER";
// The system error that the protocol gives for a missing path and for one that cannot be formed.
constexpr uint32_t kErrorMissingPath = 5;
constexpr uint32_t kErrorUnformedPath = 123;

// A partner's path as this side's narrow path; false when it does not convert.
bool NarrowPath(const std::wstring& wide, std::string& narrow)
{
    boost::system::error_code failure;
    narrow = rdhelper::WStringToUtf8WithError(wide, failure);
    return !failure;
}

} // namespace serverfolders

using namespace serverfolders;

void CFileTransferThreadServer::SetPartnerRoots(std::vector<std::string> roots)
{
    std::lock_guard lock(m_RootsLock);
    m_PartnerRoots = std::move(roots);
}

// An empty list does not mean that nothing is reachable: it selects the file manager's root items.
// The handlers take a copy for each request, so a change of roots counts from the next request on.
std::vector<std::string> CFileTransferThreadServer::GetPartnerRoots() const
{
    {
        // The inner block ends the lock before the file manager is asked, so its work never holds
        // up SetPartnerRoots.
        std::lock_guard lock(m_RootsLock);
        if (!m_PartnerRoots.empty())
            return m_PartnerRoots;
    }
    std::vector<std::string> roots;
    for (const auto& record : rdclientbase::CFileManager::GetRootItems(true))
        roots.push_back(rdhelper::WStringToUtf8(rdclientbase::CFileManager::GetFindDataName(record)));
    return roots;
}

void CFileTransferThreadServer::RefusePath(uint32_t action, int systemError, const std::wstring& path)
{
    rdhelper::BCommand refusal = MakeCommand(RDCmdFT_ReplyError);
    refusal.SetParamU32(FTParam::ErrorCode, RDFTError_Denied);
    refusal.SetParamU32(FTParam::Reason, action);
    refusal.SetParamU32(FTParam::SystemError, uint32_t(systemError));
    refusal.SetParamString(FTParam::TargetPath, path);
    SendCommand(refusal);
    RD_LOG_LIMITED(PartnerLog(), L"CFileTransferThreadServer: refused a folder operation's path",
                   rdhelper::LogLevel::Error,
                   boost::wformat(L"CFileTransferThreadServer: refused the path '%1%' of operation %2% (error %3%).") %
                       Field(path) % action % systemError);
}

void CFileTransferThreadServer::HandleNewFolder(const rdhelper::BCommand& command)
{
    if (IsInState(kStateNewFolder))
        return;
    {
        // Both changes are made under one lock, so a thread that takes StateMutex() cannot see the
        // moment between them.
        std::lock_guard lock(StateMutex());
        SetStateNormal();
        InsertState(kStateNewFolder);
    }
    const std::wstring wide = command.GetParamString(FTParam::TargetPath).value;
    std::string path;
    if (wide.empty() || !NarrowPath(wide, path)) {
        EraseState(kStateNewFolder);
        SendError(RDFTError_EmptyFolderPath, kErrorMissingPath, wide);
        return;
    }
    // Checked before the host is asked: the host confirms only paths that this side would create.
    const ftfolders::PartnerRoots roots(GetPartnerRoots());
    int error = 0;
    // A dry run that creates nothing. EINVAL and EACCES are refused at once; other errors, such as
    // EEXIST for a folder already there, still go to the host and are reported after the answer.
    const bool possible = roots.MakeFolders(path, error, false);
    if (!possible && (error == EINVAL || error == EACCES)) {
        EraseState(kStateNewFolder);
        RefusePath(FTServerAction_NewFolder, error, wide);
        return;
    }
    if (!CheckRights(FTServerAction_NewFolder, [&](auto& host) { return host.ConfirmNewFolder(wide); })) {
        EraseState(kStateNewFolder);
        return;
    }
    // The path is resolved and checked again, because the disk may have changed while the host was
    // deciding. If the dry run failed, this call is skipped and its error is the one reported.
    const bool made = possible && roots.MakeFolders(path, error);
    EraseState(kStateNewFolder);
    if (!made && error == EACCES) {
        RefusePath(FTServerAction_NewFolder, error, wide);
        return;
    }
    if (!made) {
        SendError(RDFTError_CreateFolder, uint32_t(error), wide);
        return;
    }
    AddLogLineFormatted(kTextFolderCreated, wide, L"");
    rdhelper::BCommand reply = MakeCommand(RDCmdFT_RequestNewFolder);
    reply.SetParamString(FTParam::TargetPath, wide);
    if (!SendCommand(reply))
        RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed while sending RDCmdFT_RequestNewFolder.");
}

void CFileTransferThreadServer::HandleRename(const rdhelper::BCommand& command)
{
    if (IsInState(kStateRename))
        return;
    {
        std::lock_guard lock(StateMutex());
        SetStateNormal();
        InsertState(kStateRename);
    }
    const std::wstring folderText = command.GetParamString(FTParam::Folder).value;
    const std::wstring oldText = command.GetParamString(FTParam::OldName).value;
    const std::wstring newText = command.GetParamString(FTParam::NewName).value;
    std::string folder;
    std::string oldName;
    std::string newName;
    if (!NarrowPath(folderText, folder) || !NarrowPath(oldText, oldName) || !NarrowPath(newText, newName)) {
        EraseState(kStateRename);
        SendError(RDFTError_ServerError, kErrorUnformedPath);
        return;
    }
    // The path operator drops the folder when the name is absolute: "/srv" with "/etc" gives
    // "/etc". Up to the form check below, these strings therefore serve only as text for the error
    // answers.
    const std::string oldPath = (std::filesystem::path(folder) / oldName).string();
    const std::string newPath = (std::filesystem::path(folder) / newName).string();
    const std::wstring oldWide = rdhelper::Utf8ToWString(oldPath);
    const std::wstring newWide = rdhelper::Utf8ToWString(newPath);
    if (oldName.empty()) {
        EraseState(kStateRename);
        SendError(RDFTError_ServerError, kErrorMissingPath, oldWide);
        return;
    }
    // Both names are entries of the folder: none may climb out of it or start anew at "/".
    if (!ftfolders::IsPlainAbsolute(folder) || !ftfolders::IsPlainRelative(oldName) ||
        (!newName.empty() && !ftfolders::IsPlainRelative(newName))) {
        EraseState(kStateRename);
        RefusePath(FTServerAction_Rename, EINVAL, ftfolders::IsPlainRelative(oldName) ? newWide : oldWide);
        return;
    }
    const ftfolders::PartnerRoots roots(GetPartnerRoots());
    int error = 0;
    // Both folders are opened before the host is asked, so the rename works on the folders that
    // were checked, even if their paths lead elsewhere by the time the answer comes.
    auto from = roots.OpenEntry(oldPath, error);
    // The new name is looked up only when the old one succeeded, so error keeps the first failure.
    auto to = from && !newName.empty() ? roots.OpenEntry(newPath, error) : std::nullopt;
    if (from && newName.empty())
        error = EINVAL;
    // Only EACCES is refused before the host is asked. A missing folder or an empty new name goes
    // through the confirmation first and is then answered with RDFTError_FileAccess.
    if ((!from || !to) && error == EACCES) {
        EraseState(kStateRename);
        RefusePath(FTServerAction_Rename, error, from ? newWide : oldWide);
        return;
    }
    if (!CheckRights(FTServerAction_Rename, [&](auto& host) { return host.ConfirmRename(oldWide, newWide); })) {
        EraseState(kStateRename);
        return;
    }
    if (!from || !to) {
        EraseState(kStateRename);
        SendError(RDFTError_FileAccess, uint32_t(error), oldWide);
        return;
    }
    if (::renameat(from->folder.Get(), from->leaf.c_str(), to->folder.Get(), to->leaf.c_str()) != 0) {
        error = errno;
        EraseState(kStateRename);
        SendError(RDFTError_FileAccess, uint32_t(error), oldWide);
        return;
    }
    AddLogLineFormatted(kTextObjectRenamed, oldWide, newWide);
    // The reply tells the partner what kind of entry was renamed. Links are not followed, so a
    // link to a folder is reported as not being a folder, and so is an entry whose status cannot
    // be read.
    struct stat renamed {};
    const bool isFolder =
        ::fstatat(to->folder.Get(), to->leaf.c_str(), &renamed, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(renamed.st_mode);
    EraseState(kStateRename);
    rdhelper::BCommand reply = MakeCommand(RDCmdFT_RequestRename);
    // The folder goes back as the partner wrote it, but OldName and NewName now carry full paths:
    // "/srv" with "a" and "b" is answered with "/srv/a" and "/srv/b".
    reply.SetParamString(FTParam::Folder, folderText);
    reply.SetParamString(FTParam::OldName, oldWide);
    reply.SetParamString(FTParam::NewName, newWide);
    reply.SetParamBool(FTParam::IsFolder, isFolder);
    if (!SendCommand(reply))
        RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed while sending RDCmdFT_RequestRename.");
}

void CFileTransferThreadServer::HandleDelete(const rdhelper::BCommand& command)
{
    if (IsInState(kStateDelete))
        return;
    // The old search ends before the new marker exists, so that its end cannot clear that marker.
    DropDeleteSearch();
    {
        std::lock_guard lock(StateMutex());
        SetStateNormal();
        InsertState(kStateDelete);
    }
    std::vector<std::string> names = RequestedNames(command);
    if (names.empty())
        return;
    const std::wstring baseText = command.GetParamString(FTParam::Folder).value;
    std::string base;
    if (baseText.empty() || !NarrowPath(baseText, base)) {
        EraseState(kStateDelete);
        SendError(RDFTError_ServerError, kErrorMissingPath, baseText);
        return;
    }
    // Each name is an entry below the base folder, never the base or a root itself.
    const ftfolders::PartnerRoots roots(GetPartnerRoots());
    std::string resolvedBase;
    int error = 0;
    UniqueFd baseFd = roots.OpenFolder(base, resolvedBase, error);
    if (!baseFd.IsOpen()) {
        EraseState(kStateDelete);
        RefusePath(FTServerAction_Delete, error, baseText);
        return;
    }
    for (std::string& name : names) {
        // Trimmed in place, so the host and the search get the same form that is checked here. A
        // name of slashes alone becomes "/" and is refused as absolute.
        name = ftfolders::TrimTrailingSlashes(name);
        const std::wstring shown = rdhelper::Utf8ToWString((std::filesystem::path(base) / name).string());
        if (!ftfolders::IsPlainRelative(name)) {
            EraseState(kStateDelete);
            RefusePath(FTServerAction_Delete, EINVAL, shown);
            return;
        }
        // The entry is opened only as a check and closed again at once. It catches a root itself
        // and a name such as "link/x" whose folder leads outside the roots. Other errors, such as
        // a missing entry, do not stop the request here.
        if (!roots.OpenEntry(ftfolders::paths::Join(resolvedBase, name), error) && error == EACCES) {
            EraseState(kStateDelete);
            RefusePath(FTServerAction_Delete, error, shown);
            return;
        }
    }
    // All names have been checked by now: one refused name ends the whole request before the host
    // is asked and before anything is removed.
    if (!CheckRights(FTServerAction_Delete, [&](auto& host) { return host.ConfirmDelete(names, baseText); })) {
        EraseState(kStateDelete);
        return;
    }

    // Shared by the file and the directory callback, so both use one cached folder, and the base
    // descriptor stays open as long as the search holds those callbacks.
    auto walk = std::make_shared<ftfolders::DeleteWalk>(std::move(baseFd), resolvedBase);
    m_DeleteSearch = std::make_shared<CRecursiveFindFile>(L"CS::m_FileDeleteThread");
    m_DeleteSearch->m_SignalStarted.connect([this](CRecursiveFindFile&) { OnFindStart_DeleteThread(); });
    m_DeleteSearch->m_SignalFileFound.connect(
        [this, walk](CRecursiveFindFile&, const std::string& path, const uint64_t&, bool&) {
            OnFindFile_DeleteThread(*walk, path);
        });
    m_DeleteSearch->m_SignalFinished.connect(
        [this](CRecursiveFindFile&, int32_t result) { OnFindEnd_DeleteThread(result); });
    m_DeleteSearch->m_SignalError.connect([this](CRecursiveFindFile&, int32_t& code) { OnFindError_DeleteThread(code); });
    m_DeleteSearch->m_SignalDirectory.connect(
        [this, walk](CRecursiveFindFile&, const std::string& path, bool&) { OnDirectoryFound_DeleteThread(*walk, path); });
    // The search starts after all callbacks are connected, so no event is missed. It gets the
    // resolved base because DeleteWalk::Remove accepts only paths that begin with exactly that
    // text.
    m_DeleteSearch->Start(resolvedBase, names, CRecursiveFindFile::kFlagsFoldersLast);
}

// Must not be called from one of the search's own callbacks, as the thread would then wait for
// itself. The callbacks hold a bare pointer to this object, so the search has to end before the
// object does.
void CFileTransferThreadServer::DropDeleteSearch()
{
    // The search's own destructor stops and joins it.
    m_DeleteSearch.reset();
}

void CFileTransferThreadServer::SendDeleteStatus(uint32_t status, uint32_t code, const std::string* path, bool folder,
                                                 const wchar_t* where)
{
    rdhelper::BCommand reply = MakeCommand(RDCmdFT_ReplyDeleteStatus);
    reply.SetParamU32(FTParam::Reason, status);
    reply.SetParamU32(FTParam::SystemError, code);
    // Without a path the status concerns the search as a whole, and the folder argument is
    // ignored.
    if (path) {
        reply.SetParamString(FTParam::FilePath, rdhelper::Utf8ToWString(*path));
        reply.SetParamBool(FTParam::IsFolder, folder);
    }
    if (!SendCommand(reply))
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"Could not send RDCmdFT_ReplyDeleteStatus. %1%") % where);
}

void CFileTransferThreadServer::OnFindStart_DeleteThread()
{
    // Built by hand because the start status carries no SystemError field, which SendDeleteStatus
    // would add.
    rdhelper::BCommand reply = MakeCommand(RDCmdFT_ReplyDeleteStatus);
    reply.SetParamU32(FTParam::Reason, DeleteStatus_Started);
    if (!SendCommand(reply))
        RD_LOG(rdhelper::LogLevel::Error, L"Could not send RDCmdFT_ReplyDeleteStatus. OnFindFile_DeleteThread");
}

void CFileTransferThreadServer::OnFindFile_DeleteThread(ftfolders::DeleteWalk& walk, const std::string& path)
{
    const std::wstring shown = rdhelper::Utf8ToWString(path);
    // A failure does not stop the search: the entry is reported with its error code and the walk
    // goes on. Its folder is then not empty, so that removal fails later and is reported in its
    // turn.
    const int code = walk.Remove(path, false);
    if (code == 0) {
        AddLogLineFormatted(kTextFileDeleted, shown, L"");
    } else {
        RD_LOG_LIMITED(PartnerLog(), L"Could not remove file", rdhelper::LogLevel::Info,
                       boost::wformat(L"Could not remove file: %1%") % Field(shown));
        AddLogLineFormatted(kTextRemoveFailed, shown, L"");
    }
    SendDeleteStatus(DeleteStatus_File, uint32_t(code), &path, false, L"OnFindFile_DeleteThread");
}

void CFileTransferThreadServer::OnDirectoryFound_DeleteThread(ftfolders::DeleteWalk& walk, const std::string& path)
{
    const std::wstring shown = rdhelper::Utf8ToWString(path);
    const int code = walk.Remove(path, true);
    if (code == 0) {
        AddLogLineFormatted(kTextFolderDeleted, shown, L"");
    } else {
        RD_LOG_LIMITED(PartnerLog(), L"Could not remove directory", rdhelper::LogLevel::Info,
                       boost::wformat(L"Could not remove directory: %1%") % Field(shown));
        AddLogLineFormatted(kTextRemoveFailed, shown, L"");
    }
    SendDeleteStatus(DeleteStatus_Folder, uint32_t(code), &path, true, L"OnDirectoryFound_DeleteThread");
}

void CFileTransferThreadServer::OnFindEnd_DeleteThread(int32_t result)
{
    // Cleared before the final status is sent, so that a partner who answers it with another
    // delete at once does not find the marker still set and the request ignored.
    EraseState(kStateDelete);
    SendDeleteStatus(DeleteStatus_Finished, uint32_t(result), nullptr, false, L"OnFindEnd_DeleteThread");
}

void CFileTransferThreadServer::OnFindError_DeleteThread(int32_t error)
{
    // The marker stays set, since an error does not by itself end the delete;
    // OnFindEnd_DeleteThread clears it. The code arrives here by value, so the search's own copy
    // is left as it was.
    SendDeleteStatus(DeleteStatus_SearchError, uint32_t(error), nullptr, false, L"OnFindEnd_DeleteThread");
}

} // namespace rddatatransceiver
