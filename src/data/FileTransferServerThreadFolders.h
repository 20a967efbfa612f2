// The paths of this computer that a partner's new folder, rename and delete name. The partner
// picks them, so each is checked before anything changes: absolute, without "." or ".."
// components or NUL, its folder resolving (links followed, as the listing follows them) under one
// of the roots that this side lets the partner reach, and never a root itself. The last component
// is then acted on from an open descriptor of its folder, so a link there is changed as a link.
#pragma once

#include "data/FileTransferClientThreadTargetFolder.h"

#include <optional>
#include <string>
#include <vector>

namespace rddatatransceiver::ftfolders {

// "/a/b": absolute, no "." or ".." components, no NUL; a trailing "/" is allowed.
bool IsPlainAbsolute(const std::string& path);
// "a" or "a/b": not empty, not absolute, no ".", ".." or NUL components.
bool IsPlainRelative(const std::string& name);
// The path without trailing "/" (but "/" stays "/").
std::string TrimTrailingSlashes(const std::string& path);

class PartnerRoots {
public:
    // Roots that cannot be resolved are left out.
    explicit PartnerRoots(const std::vector<std::string>& roots);

    // Whether the resolved path is a root or lies below one.
    bool Holds(const std::string& resolved) const;
    bool IsRoot(const std::string& resolved) const;

    // An entry below a root: its folder open, its own last component.
    struct Entry {
        UniqueFd folder;
        std::string leaf;
        // The resolved folder joined with the leaf.
        std::string path;
    };
    // The entry a partner's absolute path names; none with `error` set (EINVAL for a path of the
    // wrong form, EACCES for one outside the roots or a root itself, else the system's error).
    std::optional<Entry> OpenEntry(const std::string& path, int& error) const;
    // An open folder that is a root or lies below one; `resolved` receives its resolved path.
    UniqueFd OpenFolder(const std::string& path, std::string& resolved, int& error) const;
    // Creates the folder with every missing level, each from its parent's descriptor; with
    // `create` false only checks that it could. False with `error` set; EEXIST when the path is
    // already there.
    bool MakeFolders(const std::string& path, int& error, bool create = true) const;

private:
    std::vector<std::string> m_Resolved;
};

// A delete's walk below its base folder: every path the search reports is reached again from
// the base folder's descriptor one component at a time without following links, so that a folder
// swapped for a link during the walk cannot lead the removal elsewhere. Used on the delete
// search's thread only.
class DeleteWalk {
public:
    DeleteWalk(UniqueFd base, std::string resolvedBase);

    const std::string& Base() const { return m_Base; }
    // Removes the file (a link included: the link itself) or the empty folder at the reported path;
    // 0 or the system's error.
    int Remove(const std::string& path, bool folder);

private:
    // The open folder of the relative path, from the last one opened when it is the same.
    int FolderOf(const std::string& relativeFolder, int& error);

    UniqueFd m_BaseFd;
    std::string m_Base;
    std::string m_CachedRelative;
    UniqueFd m_CachedFd;
};

} // namespace rddatatransceiver::ftfolders
