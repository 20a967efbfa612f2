// Stateless file and path operations of the client: path kinds, sizes and times, the
// file-information record that file transfer exchanges, the root items of the local file browser,
// folder sizes, deleting, size texts, and opening files and folders with the desktop. Errors of
// the file system never reach the caller: each operation answers with the value it names.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

namespace rdclientbase {

inline constexpr const char* RD_FT_DRAG_AND_DROP_PATH = "RD_FT_DRAG_AND_DROP_PATH";

struct FILETIME {
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;
};

// The Windows record, byte for byte: the partner reads it at these offsets.
struct WIN32_FIND_DATAW {
    static constexpr std::size_t kNameUnits = 260;

    uint32_t dwFileAttributes = 0;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    uint32_t nFileSizeHigh = 0;
    uint32_t nFileSizeLow = 0;
    uint32_t dwReserved0 = 0;
    uint32_t dwReserved1 = 0;
    char16_t cFileName[kNameUnits] = {};
    char16_t cAlternateFileName[14] = {};
};
static_assert(sizeof(WIN32_FIND_DATAW) == 592);
static_assert(offsetof(WIN32_FIND_DATAW, ftLastWriteTime) == 20);
static_assert(offsetof(WIN32_FIND_DATAW, cFileName) == 44);
static_assert(offsetof(WIN32_FIND_DATAW, cAlternateFileName) == 564);
static_assert(std::endian::native == std::endian::little, "the record is sent as it lies in memory");

class CFileManager {
public:
    static constexpr uint32_t kAttributeDirectory = 0x10;
    static constexpr uint32_t kAttributeNormal = 0x80;
    static constexpr uint32_t kAttributeVolume = 0x2000000;
    // 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
    static constexpr int64_t kFileTimeOfUnixEpoch = 116444736000000000;
    static constexpr int64_t kFileTimeUnitsPerSecond = 10000000;
    static constexpr std::size_t kMaxPathLength = 260;
    static constexpr int32_t kAllDigits = 2147483647;

    enum PathKind : int32_t { PathKindError = 0, PathKindDirectory = 1, PathKindOther = 2 };
    enum Readable : int32_t { ReadableError = 0, ReadableYes = 1, ReadableMissing = 2 };
    enum WhichTime : int32_t { CreationTime = 0, LastAccessTime = 1, LastWriteTime = 2 };

    CFileManager() = delete;

    static PathKind GetPathKind(const std::filesystem::path& path);
    static Readable CheckReadable(const std::filesystem::path& path);
    static bool CanAccess(const std::filesystem::path& path);
    static bool IsNetworkPath(const std::filesystem::path& path);
    static bool IsReadWritable(const std::filesystem::path& path);

    static uint64_t GetFileSize(const std::filesystem::path& path);
    // Unix seconds, 64-bit so that times after 2038 survive; the current time on an error.
    static int64_t GetFileTime(const std::filesystem::path& path);
    static void SetFileTime(const std::filesystem::path& path, int64_t unixSeconds);
    static int64_t FileTimeToUnixTime(int64_t fileTime);
    static int64_t UnixTimeToFileTime(int64_t unixSeconds);

    // A name longer than the record holds is cut to 259 units (never inside a surrogate pair).
    static WIN32_FIND_DATAW MakeFindData(const std::wstring& name, bool isDirectory, bool isVolume, bool isHome,
                                         uint64_t size, int64_t modificationTime);
    // The name precomposed as partners expect it; a local table keeps the name as stored, since
    // two files may differ only in their composition and a row must name its own file.
    static WIN32_FIND_DATAW Get_WIN32_FIND_DATA(const std::filesystem::path& path, bool precompose = true);
    static std::vector<WIN32_FIND_DATAW> GetRootItems(bool includeHome);
    static std::wstring GetFindDataName(const WIN32_FIND_DATAW& data);
    static uint64_t GetFindDataSize(const WIN32_FIND_DATAW& data);
    // Short date and short time of the user's locale; empty for another selector or no time.
    static std::wstring FormatFileTime(const WIN32_FIND_DATAW& data, int32_t which);

    static std::filesystem::path GetFileName(const std::filesystem::path& path);
    static std::filesystem::path GetFolder(const std::filesystem::path& path);
    // The full path below the base: the base must be a whole leading part of it, ending at a
    // separator, so "/a/b" is not the base of "/a/bc/d". Empty otherwise.
    static std::filesystem::path GetRelativePath(const std::filesystem::path& base,
                                                 const std::filesystem::path& full);
    static bool ContainsSlash(const std::filesystem::path& path);
    static void ToForwardSlashes(std::filesystem::path& path);
    static std::size_t CountPathElements(const std::filesystem::path& path);

    static uint64_t GetDirectorySize(const std::filesystem::path& path);
    // Deletes each path with everything below it; the list keeps exactly the deleted paths.
    // True when every path was deleted.
    static bool DeleteFiles(std::list<std::filesystem::path>& paths);
    // "1.50 kB": the size in the largest unit (from "Bytes" up to "TB") it reaches, cut, not
    // rounded, to one or two decimals; empty for divisor 0.
    static std::wstring FormatSize(uint64_t size, int32_t minimumUnit, int32_t significantDigits, uint64_t divisor,
                                   bool oneDecimal);

    static std::wstring GetDownloadFolder();
    static void ReencodePath(std::wstring& path);

    // Each hands the desktop's opener one absolute path or file URL as its only argument; true
    // when the opener started.
    static bool OpenWithDefaultApplication(const std::filesystem::path& path);
    static bool OpenFileURL(const std::wstring& path);
    static bool OpenContainingFolder(const std::wstring& path);
};

} // namespace rdclientbase
