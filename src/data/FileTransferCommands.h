// The wire of the classic file transfer: its command types (class 4, 200 to 255), parameter
// numbers, value tables and error codes, the path lists, the 592-byte file record, directory
// listings, file packages and the sequence numbers that every sent command carries. Both sides'
// threads build and read their commands through these; nothing here sends or touches a file but
// AddParamPathList, which asks the file system which of its paths are folders.
#pragma once

#include "core/BCommand.h"
#include "session/CFileManager.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace rdhelper {
class LogRepeatLimiter;
}

namespace rddatatransceiver {

using rdclientbase::WIN32_FIND_DATAW;

// Command types. One number keeps its name in both directions, though several mean different
// things depending on the sender (202 asks for files from the client, accepts an upload from the
// server).
enum RDCmdFT : uint8_t {
    RDCmdFT_RequestSession = 200,
    RDCmdFT_Reply_Session = 200,
    RDCmdFT_RequestGetDir = 201,
    RDCmdFT_Reply_GetDir = 201,
    RDCmdFT_RequestDownload = 202,
    RDCmdFT_RequestUpload = 203,
    RDCmdFT_ReplyBeginFileTransfer = 204,
    RDCmdFT_ReplyNewFile = 205,
    RDCmdFT_ReceivedFilePackage = 206,
    RDCmdFT_ReplyFileCount = 207,
    RDCmdFT_ReplyNewDirectory = 208,
    RDCmdFT_ReplyEndFileTransfer = 210,
    RDCmdFT_RequestNewFolder = 211,
    RDCmdFT_RequestRename = 212,
    RDCmdFT_RequestDelete = 213,
    RDCmdFT_ReplyDeleteStatus = 213,
    RDCmdFT_Stop = 233,
    RDCmdFT_ReplyError = 253,
    RDCmdFT_Abort = 254,
    RDCmdFT_EndSession = 255,
};

// The name of a type as the side that sends it uses it ("RDCmdFT_Reply_Session" for 200 from the
// server), for log lines; "RDCmdFT_Unknown" for a number that is no command of the protocol.
const wchar_t* FileTransferCommandName(uint8_t type, bool sentByClient);
// Whether a session command's type lies in the protocol's range.
inline bool IsFileTransferCommandType(uint8_t type) { return type >= 200; }

// Parameter numbers. Several numbers mean different things in different commands; each name
// gives one use and the comments the others.
namespace FTParam {
inline constexpr uint8_t ErrorCode = 0;      // u32, RDFTError_ of RDCmdFT_ReplyError
inline constexpr uint8_t Marker = 1;         // u32, kProtocolMarker
inline constexpr uint8_t Folder = 2;         // string: folder, listed folder, base folder, session request
inline constexpr uint8_t Records = 3;        // bytes: N records of 592 bytes
inline constexpr uint8_t PathList = 4;       // string, a path list
inline constexpr uint8_t SystemError = 5;    // u32: system error number, delete result
inline constexpr uint8_t Rights = 6;         // string, kRightsList
inline constexpr uint8_t Reason = 7;         // u32: end-session reason, enumFTServerActionType, DeleteStatus
inline constexpr uint8_t Count = 8;          // u32: records of a listing, files of a count
inline constexpr uint8_t TotalBytes = 9;     // u64
inline constexpr uint8_t FinalCount = 10;    // byte, 1 for the last file count
inline constexpr uint8_t FilePath = 11;      // string: file path; in a listing the drive-type bytes
inline constexpr uint8_t DriveTypes = 11;    // bytes, N u32 eDriveType values of RDCmdFT_Reply_GetDir
inline constexpr uint8_t Package = 13;       // bytes, at most kMaxPackageSize
inline constexpr uint8_t Size = 15;          // u64
inline constexpr uint8_t Offset = 16;        // u64
inline constexpr uint8_t AbortAll = 17;      // bool
inline constexpr uint8_t FileNumber = 18;    // u32; 8 bytes in a package's acknowledgement
inline constexpr uint8_t ResumeType = 20;    // u32, ResumeType
inline constexpr uint8_t Version = 21;       // u32, optional version value
inline constexpr uint8_t FindData = 22;      // bytes, one 592-byte record
inline constexpr uint8_t TargetPath = 25;    // string
inline constexpr uint8_t SequenceNumber = 26; // u32
inline constexpr uint8_t OldName = 27;       // string
inline constexpr uint8_t NewName = 28;       // string
inline constexpr uint8_t Crc = 29;           // u32, CRC-32
inline constexpr uint8_t Restart = 30;       // bool, a package's restart flag
inline constexpr uint8_t IsFolder = 31;      // bool: a renamed or deleted item is a folder
inline constexpr uint8_t LastWriteTime = 32; // u64 FILETIME
} // namespace FTParam

inline constexpr uint32_t kProtocolMarker = 1001;
// Parameter 245 of the legacy RD6 mode, and of the reply to a session request that has no thread.
inline constexpr uint32_t kLegacyStreamSelector = 7;
inline constexpr uint32_t kSessionFailedSelector = 2;
inline constexpr uint32_t kSendClass = 136;
inline constexpr uint32_t kMaxPackageSize = 81920;
inline constexpr std::size_t kFindDataSize = 592;
inline constexpr uint32_t kMaxSequenceNumber = 99999999;
inline constexpr const wchar_t* kRightsList = L"download,upload,newfolder,newfile,delete,seek";

// Parameter 0 of RDCmdFT_ReplyError.
enum RDFTError : uint32_t {
    RDFTError_CreateFolder = 0,       // 5 system error, 25 path
    RDFTError_BadRequest = 1,         // 5
    RDFTError_Denied = 2,             // 7 enumFTServerActionType
    RDFTError_ListFolder = 3,         // 5
    RDFTError_FileExists = 4,         // upload query: 5 = 0, 20 = 5, 15, 29, 22, 11
    RDFTError_NoBaseFolder = 5,       // 5
    RDFTError_NoFiles = 6,            // 5
    RDFTError_EmptyFolderPath = 7,    // 5 = 5, 25
    RDFTError_ServerError = 8,        // 5 (5 or 123), 25
    RDFTError_Resume = 10,            // none
    RDFTError_FileAccess = 11,        // 5; 11 or 25; in the upload query also 15 and 22
    RDFTError_CreateTargetFolder = 12, // 5
};

// Parameter 7 with RDFTError_Denied: the operation refused.
enum enumFTServerActionType : uint32_t {
    FTServerAction_Session = 1,
    FTServerAction_Download = 2, // sending files to the client
    FTServerAction_Upload = 3,   // receiving files from the client
    FTServerAction_Delete = 4,
    FTServerAction_Rename = 5,
    FTServerAction_NewFolder = 6,
};

// Parameter 20: what to do with a file that exists at the receiver or could not be handled.
enum ResumeType : uint32_t {
    ResumeType_Replace = 1,
    ResumeType_Resume = 3,
    ResumeType_Skip = 5,
    ResumeType_SkipAll = 6,
    ResumeType_Ignore = 7,
};
bool IsValidResumeType(uint32_t value);

// Parameter 7 of RDCmdFT_ReplyDeleteStatus.
enum DeleteStatus : uint32_t {
    DeleteStatus_Started = 4,
    DeleteStatus_Finished = 5,
    DeleteStatus_File = 6,
    DeleteStatus_Folder = 7,
    DeleteStatus_SearchError = 213,
};

// Parameter 7 of RDCmdFT_EndSession.
enum EndSessionReason : uint32_t {
    EndSession_ServerEnded = 1,
    EndSession_ClientEnded = 2,
    EndSession_ClientEndedAlternative = 8,
};

// One value per listed record in parameter 11; passed through unchanged, its values are the
// partner's.
enum eDriveType : uint32_t {
    DriveType_Unknown = 0,
};

// Record attributes.
inline constexpr uint32_t kAttributeFolder = rdclientbase::CFileManager::kAttributeDirectory;
inline constexpr uint32_t kAttributeFile = rdclientbase::CFileManager::kAttributeNormal;
inline constexpr uint32_t kAttributeRoot = rdclientbase::CFileManager::kAttributeVolume;

// ---- FILETIME: 100-nanosecond intervals since 1601-01-01 UTC -----------------------------------

int64_t FileTimeFromUnixTime(int64_t unixSeconds);
// Signed, rounding toward zero.
int64_t UnixTimeFromFileTime(int64_t fileTime);
// The record's form, in which 0 seconds stays 0.
rdclientbase::FILETIME RecordFileTime(int64_t unixSeconds);
int64_t FileTimeValue(const rdclientbase::FILETIME& time);

// ---- The 592-byte record ----------------------------------------------------------------------

// Writes the record little-endian at `out`, which must have room for kFindDataSize bytes.
void WriteFindData(const WIN32_FIND_DATAW& record, uint8_t* out);
rdhelper::ByteArrayTuple FindDataToBytes(const WIN32_FIND_DATAW& record);
// Reads one record from the first kFindDataSize bytes; false (and `record` untouched) when fewer
// are given. Both names come back terminated within their fields, whatever the bytes held.
bool ReadFindData(const uint8_t* bytes, std::size_t length, WIN32_FIND_DATAW& record);
bool ReadFindData(const rdhelper::ByteArrayTuple& bytes, WIN32_FIND_DATAW& record);
// The record of the command's FindData parameter, a shorter one padded with zeros; an empty record
// when the command carries none.
WIN32_FIND_DATAW FindDataParam(const rdhelper::BCommand& command);

// ---- Directory listings (RDCmdFT_Reply_GetDir) --------------------------------------------------

// Parameters 2, 3 (absent without records), 8 and, when given, 11.
void AddDirectoryListing(rdhelper::BCommand& command, const std::wstring& folder,
                         const std::vector<WIN32_FIND_DATAW>& records,
                         const std::vector<uint32_t>* driveTypes = nullptr);

struct DirectoryListing {
    std::wstring folder;
    // Parameter 8 as a signed value, and the length of parameter 3, for the log of a refusal.
    int32_t announcedCount = 0;
    uint32_t dataSize = 0;
    // False when the records' bytes do not match the count; records are then empty.
    bool valid = false;
    std::vector<WIN32_FIND_DATAW> records;
    // Empty unless parameter 11 holds exactly one value per record.
    std::vector<uint32_t> driveTypes;
};
// Parameters 3 and 11 are read only for a count of at least 1. The records are accepted when
// parameter 3 is not empty and its length divided by 592 (rounded down) equals the count; exactly
// count records are used. A count of 0 is a valid empty listing.
DirectoryListing GetDirectoryListing(const rdhelper::BCommand& command);

// ---- Path lists ----------------------------------------------------------------------------------

inline constexpr std::wstring_view kPathListSeparator = L"\x0001\x0001";
inline constexpr std::wstring_view kPathListTerminator = L"CW\x0003\x0001\x0002\x0003";

// Each path, "/" after a folder, the separator; then the terminator. Which paths are folders is
// asked of the file system: relative paths resolve against `base` when it is given, else against
// the current folder. A path whose type cannot be read is logged and gets no "/".
std::wstring MakePathList(const std::vector<std::string>& paths, const std::filesystem::path& base = {});
void AddParamPathList(rdhelper::BCommand& command, uint8_t id, const std::vector<std::string>& paths,
                      const std::filesystem::path& base = {});
// The items before the last terminator, split at each separator, in one pass; no items without a
// terminator. Items come back as UTF-8 paths exactly as sent (a folder's "/" included); an item
// that does not convert is dropped and logged, through `limiter` when one is given.
std::vector<std::string> ParsePathList(std::wstring_view text, rdhelper::LogRepeatLimiter* limiter = nullptr);
std::vector<std::string> GetParamPathList(const rdhelper::BCommand& command, uint8_t id,
                                          rdhelper::LogRepeatLimiter* limiter = nullptr);

// ---- File packages (RDCmdFT_ReceivedFilePackage) -----------------------------------------------

// A package: parameter 18, parameter 30 when `restart` is given (the server's form), parameter 13
// when there are bytes. At most kMaxPackageSize bytes are taken.
void SetFilePackage(rdhelper::BCommand& command, uint32_t fileNumber, const uint8_t* bytes, uint32_t length,
                    const bool* restart = nullptr);
struct FilePackage {
    uint32_t fileNumber = 0;
    bool restart = false;
    rdhelper::ByteArrayTuple bytes;
};
FilePackage GetFilePackage(const rdhelper::BCommand& command);
// The acknowledgement: parameter 18 as 8 bytes.
void SetPackageAcknowledgement(rdhelper::BCommand& command, uint64_t fileNumber);

// ---- Sequence numbers (parameter 26) -------------------------------------------------------------

// The sender's running number, 0 to kMaxSequenceNumber and then 0 again. The client increments
// before each send from 1 (its first command carries 2); the server uses the number and increments
// after (its first carries 0). Safe to draw from any thread.
class FileTransferSequence {
public:
    enum class Order { IncrementBeforeSend, IncrementAfterSend };
    static FileTransferSequence ForClient() { return FileTransferSequence(1, Order::IncrementBeforeSend); }
    static FileTransferSequence ForServer() { return FileTransferSequence(0, Order::IncrementAfterSend); }

    FileTransferSequence(uint32_t start, Order order) : m_Counter(start), m_Order(order) {}
    FileTransferSequence(const FileTransferSequence& other)
        : m_Counter(other.m_Counter.load()), m_Order(other.m_Order)
    {
    }

    // The number for the next command.
    uint32_t Next();
    uint32_t Current() const { return m_Counter.load(); }

    static uint32_t Following(uint32_t value) { return value >= kMaxSequenceNumber ? 0 : value + 1; }

private:
    std::atomic<uint32_t> m_Counter;
    const Order m_Order;
};

} // namespace rddatatransceiver
