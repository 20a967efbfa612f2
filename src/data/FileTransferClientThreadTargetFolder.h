// The local side of a download: the folder the user chose and the files the partner's offers
// create below it. The partner names every folder and file, so each one is reached from the
// chosen folder one component at a time without following links, "." and ".." are refused, and
// the result is checked to lie under the folder; new files never replace what is there unless the
// user confirmed it. Used on one thread only: the client thread's for a download, the server
// thread's for an upload (the folder the host confirmed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rddatatransceiver {

// One open descriptor, closed with the object.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    int Release();
    void Reset();

private:
    int m_fd = -1;
};

// The file being received: written in order from where it was opened.
class DownloadFile {
public:
    bool IsOpen() const { return m_fd.IsOpen(); }
    // The bytes written, or -1 with errno set.
    int64_t Write(const uint8_t* data, uint32_t length);
    // Empties the file and writes from its start again.
    bool Truncate();
    // Moves to the end and returns the position; -1 on an error.
    int64_t SeekToEnd();
    // Sets the last-write time (Unix seconds) and closes; a closed file is left alone.
    void CloseWithTime(int64_t unixSeconds);
    void Close() { m_fd.Reset(); }
    void Adopt(UniqueFd fd) { m_fd = std::move(fd); }

private:
    UniqueFd m_fd;
};

class DownloadTargetFolder {
public:
    enum class OpenMode {
        CreateNew,   // the file must not exist yet
        KeepContent, // an existing file the user chose to replace or resume: kept as it is
        Truncate,    // an existing file the user chose to replace: emptied
    };

    // What an existing local file holds.
    struct ExistingFile {
        uint64_t length = 0;
        int64_t modificationTime = 0;
        // CRC-32 of the whole file; 0 when it was not computed or could not be read.
        uint32_t crc = 0;
        bool crcComplete = false;
    };

    // The folder as the user named it; false when it cannot be opened as a folder.
    bool Open(const std::string& folder);
    void Close();
    bool IsOpen() const { return m_root.IsOpen(); }
    // The canonical form of the chosen folder.
    const std::string& Path() const { return m_canonical; }

    // Splits a relative folder ("a/b/", "" for the folder itself) into its components (empty ones
    // between two separators drop out); none when the text is absolute or holds ".", ".." or a NUL.
    static std::optional<std::vector<std::string>> SplitRelative(const std::string& relative);
    // Whether a file name may be created in a folder: not empty, ".", "..", and no "/" or NUL.
    static bool IsPlainName(const std::string& name);

    // Creates the relative folder with every missing level; false when it is refused or a level
    // cannot be made (an existing link or file on the way counts as refused).
    bool CreateFolders(const std::string& relative);
    // The folder's descriptor below the chosen folder, opened without following links and checked
    // to lie under it; closed when refused or missing. Missing levels are made when `create`.
    // `refused` tells a refusal (a link or a file on the way, a path outside) from a missing level.
    UniqueFd OpenFolder(const std::string& relative, bool create, bool* refused = nullptr);

    // The file `name` in `folder` (a descriptor of OpenFolder): none when nothing is there, or
    // when what is there is not a plain file (then `refused` is set).
    std::optional<ExistingFile> Inspect(int folder, const std::string& name, bool computeCrc, bool& refused) const;
    // Opens the file for writing; errno is kept on failure.
    bool OpenFile(int folder, const std::string& name, OpenMode mode, DownloadFile& file) const;

private:
    bool LiesUnderRoot(int fd) const;

    UniqueFd m_root;
    std::string m_canonical;
};

} // namespace rddatatransceiver
