#include "data/FileTransferCommands.h"

#include "core/FileSystemText.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "session/HelperFuncs.h"

#include <boost/format.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

namespace rddatatransceiver {

namespace {

constexpr std::size_t kLoggedPathLength = 256;

// Record offsets; the partner reads the Windows structure at these.
constexpr std::size_t kOffsetAttributes = 0;
constexpr std::size_t kOffsetCreation = 4;
constexpr std::size_t kOffsetLastAccess = 12;
constexpr std::size_t kOffsetLastWrite = 20;
constexpr std::size_t kOffsetSizeHigh = 28;
constexpr std::size_t kOffsetSizeLow = 32;
constexpr std::size_t kOffsetReserved0 = 36;
constexpr std::size_t kOffsetReserved1 = 40;
constexpr std::size_t kOffsetName = 44;
constexpr std::size_t kOffsetAlternateName = 564;
constexpr std::size_t kAlternateNameUnits = 14;

void Put32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = uint8_t(value >> (8 * i));
}

uint32_t Get32(const uint8_t* in)
{
    return uint32_t(in[0]) | (uint32_t(in[1]) << 8) | (uint32_t(in[2]) << 16) | (uint32_t(in[3]) << 24);
}

void PutTime(uint8_t* out, const rdclientbase::FILETIME& time)
{
    Put32(out, time.dwLowDateTime);
    Put32(out + 4, time.dwHighDateTime);
}

rdclientbase::FILETIME GetTime(const uint8_t* in) { return {Get32(in), Get32(in + 4)}; }

void PutUnits(uint8_t* out, const char16_t* units, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = uint8_t(units[i]);
        out[2 * i + 1] = uint8_t(units[i] >> 8);
    }
}

void GetUnits(const uint8_t* in, char16_t* units, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        units[i] = char16_t(in[2 * i] | (in[2 * i + 1] << 8));
    // A partner's record need not be terminated; every reader of the fields scans for the zero.
    units[count - 1] = 0;
}

// Strict UTF-8 of one item, straight from the list's text: an item is converted without a copy of
// its own, and names are mostly ASCII. False for a surrogate or a value beyond U+10FFFF.
bool ToUtf8(std::wstring_view item, std::string& out)
{
    std::size_t ascii = 0;
    while (ascii < item.size() && uint32_t(item[ascii]) < 0x80)
        ++ascii;
    out.resize(ascii == item.size() ? ascii : ascii + 4 * (item.size() - ascii));
    char* p = out.data();
    for (std::size_t i = 0; i < ascii; ++i)
        *p++ = char(item[i]);
    for (std::size_t i = ascii; i < item.size(); ++i) {
        const uint32_t c = uint32_t(item[i]);
        if (c < 0x80) {
            *p++ = char(c);
        } else if (c < 0x800) {
            *p++ = char(0xC0 | (c >> 6));
            *p++ = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            if (c >= 0xD800 && c <= 0xDFFF)
                return false;
            *p++ = char(0xE0 | (c >> 12));
            *p++ = char(0x80 | ((c >> 6) & 0x3F));
            *p++ = char(0x80 | (c & 0x3F));
        } else if (c <= 0x10FFFF) {
            *p++ = char(0xF0 | (c >> 18));
            *p++ = char(0x80 | ((c >> 12) & 0x3F));
            *p++ = char(0x80 | ((c >> 6) & 0x3F));
            *p++ = char(0x80 | (c & 0x3F));
        } else {
            return false;
        }
    }
    out.resize(std::size_t(p - out.data()));
    return true;
}

const wchar_t* ClientName(uint8_t type)
{
    switch (type) {
    case 200: return L"RDCmdFT_RequestSession";
    case 201: return L"RDCmdFT_RequestGetDir";
    case 202: return L"RDCmdFT_RequestDownload";
    case 203: return L"RDCmdFT_RequestUpload";
    case 204: return L"RDCmdFT_ReplyBeginFileTransfer";
    case 205: return L"RDCmdFT_ReplyNewFile";
    case 206: return L"RDCmdFT_ReceivedFilePackage";
    case 208: return L"RDCmdFT_ReplyNewDirectory";
    case 210: return L"RDCmdFT_ReplyEndFileTransfer";
    case 211: return L"RDCmdFT_RequestNewFolder";
    case 212: return L"RDCmdFT_RequestRename";
    case 213: return L"RDCmdFT_RequestDelete";
    case 233: return L"RDCmdFT_Stop";
    case 253: return L"RDCmdFT_ReplyError";
    case 254: return L"RDCmdFT_Abort";
    case 255: return L"RDCmdFT_EndSession";
    default: return nullptr;
    }
}

const wchar_t* ServerName(uint8_t type)
{
    switch (type) {
    case 200: return L"RDCmdFT_Reply_Session";
    case 201: return L"RDCmdFT_Reply_GetDir";
    case 207: return L"RDCmdFT_ReplyFileCount";
    case 213: return L"RDCmdFT_ReplyDeleteStatus";
    default: return ClientName(type);
    }
}

} // namespace

const wchar_t* FileTransferCommandName(uint8_t type, bool sentByClient)
{
    const wchar_t* name = sentByClient ? ClientName(type) : ServerName(type);
    return name ? name : L"RDCmdFT_Unknown";
}

bool IsValidResumeType(uint32_t value)
{
    switch (value) {
    case ResumeType_Replace:
    case ResumeType_Resume:
    case ResumeType_Skip:
    case ResumeType_SkipAll:
    case ResumeType_Ignore:
        return true;
    default:
        return false;
    }
}

int64_t FileTimeFromUnixTime(int64_t unixSeconds)
{
    return rdclientbase::CFileManager::UnixTimeToFileTime(unixSeconds);
}

int64_t UnixTimeFromFileTime(int64_t fileTime) { return rdclientbase::CFileManager::FileTimeToUnixTime(fileTime); }

rdclientbase::FILETIME RecordFileTime(int64_t unixSeconds)
{
    if (unixSeconds == 0)
        return {};
    const uint64_t value = uint64_t(FileTimeFromUnixTime(unixSeconds));
    return {uint32_t(value), uint32_t(value >> 32)};
}

int64_t FileTimeValue(const rdclientbase::FILETIME& time)
{
    return int64_t(uint64_t(time.dwLowDateTime) | (uint64_t(time.dwHighDateTime) << 32));
}

void WriteFindData(const WIN32_FIND_DATAW& record, uint8_t* out)
{
    Put32(out + kOffsetAttributes, record.dwFileAttributes);
    PutTime(out + kOffsetCreation, record.ftCreationTime);
    PutTime(out + kOffsetLastAccess, record.ftLastAccessTime);
    PutTime(out + kOffsetLastWrite, record.ftLastWriteTime);
    Put32(out + kOffsetSizeHigh, record.nFileSizeHigh);
    Put32(out + kOffsetSizeLow, record.nFileSizeLow);
    Put32(out + kOffsetReserved0, record.dwReserved0);
    Put32(out + kOffsetReserved1, record.dwReserved1);
    PutUnits(out + kOffsetName, record.cFileName, WIN32_FIND_DATAW::kNameUnits);
    PutUnits(out + kOffsetAlternateName, record.cAlternateFileName, kAlternateNameUnits);
}

rdhelper::ByteArrayTuple FindDataToBytes(const WIN32_FIND_DATAW& record)
{
    rdhelper::ByteArrayTuple bytes = rdhelper::ByteArrayTuple::Allocate(uint32_t(kFindDataSize));
    WriteFindData(record, bytes.data.get());
    return bytes;
}

bool ReadFindData(const uint8_t* bytes, std::size_t length, WIN32_FIND_DATAW& record)
{
    if (!bytes || length < kFindDataSize)
        return false;
    WIN32_FIND_DATAW read;
    read.dwFileAttributes = Get32(bytes + kOffsetAttributes);
    read.ftCreationTime = GetTime(bytes + kOffsetCreation);
    read.ftLastAccessTime = GetTime(bytes + kOffsetLastAccess);
    read.ftLastWriteTime = GetTime(bytes + kOffsetLastWrite);
    read.nFileSizeHigh = Get32(bytes + kOffsetSizeHigh);
    read.nFileSizeLow = Get32(bytes + kOffsetSizeLow);
    read.dwReserved0 = Get32(bytes + kOffsetReserved0);
    read.dwReserved1 = Get32(bytes + kOffsetReserved1);
    GetUnits(bytes + kOffsetName, read.cFileName, WIN32_FIND_DATAW::kNameUnits);
    GetUnits(bytes + kOffsetAlternateName, read.cAlternateFileName, kAlternateNameUnits);
    record = read;
    return true;
}

bool ReadFindData(const rdhelper::ByteArrayTuple& bytes, WIN32_FIND_DATAW& record)
{
    return ReadFindData(bytes.data.get(), bytes.length, record);
}

WIN32_FIND_DATAW FindDataParam(const rdhelper::BCommand& command)
{
    WIN32_FIND_DATAW record{};
    const rdhelper::ByteArrayTuple bytes = command.GetParam(FTParam::FindData);
    if (bytes.length != 0) {
        std::vector<uint8_t> padded(kFindDataSize, 0);
        std::memcpy(padded.data(), bytes.data.get(), std::min<std::size_t>(bytes.length, kFindDataSize));
        ReadFindData(padded.data(), padded.size(), record);
    }
    return record;
}

void AddDirectoryListing(rdhelper::BCommand& command, const std::wstring& folder,
                         const std::vector<WIN32_FIND_DATAW>& records, const std::vector<uint32_t>* driveTypes)
{
    command.SetParamString(FTParam::Folder, folder);
    if (!records.empty()) {
        rdhelper::ByteArrayTuple bytes = rdhelper::ByteArrayTuple::Allocate(uint32_t(records.size() * kFindDataSize));
        for (std::size_t i = 0; i < records.size(); ++i)
            WriteFindData(records[i], bytes.data.get() + i * kFindDataSize);
        command.SetParamBuffer(FTParam::Records, std::move(bytes));
    }
    command.SetParamU32(FTParam::Count, uint32_t(records.size()));
    if (driveTypes && !driveTypes->empty()) {
        rdhelper::ByteArrayTuple bytes = rdhelper::ByteArrayTuple::Allocate(uint32_t(driveTypes->size() * 4));
        for (std::size_t i = 0; i < driveTypes->size(); ++i)
            Put32(bytes.data.get() + 4 * i, (*driveTypes)[i]);
        command.SetParamBuffer(FTParam::DriveTypes, std::move(bytes));
    }
}

DirectoryListing GetDirectoryListing(const rdhelper::BCommand& command)
{
    DirectoryListing listing;
    listing.folder = command.GetParamString(FTParam::Folder).value;
    listing.announcedCount = command.GetParamInt32(FTParam::Count).value;
    if (listing.announcedCount < 1) {
        listing.valid = true;
        return listing;
    }
    const rdhelper::ByteArrayTuple records = command.GetParam(FTParam::Records);
    listing.dataSize = records.length;
    const uint64_t count = uint64_t(listing.announcedCount);
    if (records.length == 0 || records.length / kFindDataSize != count)
        return listing;
    listing.valid = true;
    listing.records.resize(count);
    for (uint64_t i = 0; i < count; ++i)
        ReadFindData(records.data.get() + i * kFindDataSize, kFindDataSize, listing.records[i]);
    const rdhelper::ByteArrayTuple drives = command.GetParam(FTParam::DriveTypes);
    if (drives.length / 4 == count) {
        listing.driveTypes.resize(count);
        for (uint64_t i = 0; i < count; ++i)
            listing.driveTypes[i] = Get32(drives.data.get() + 4 * i);
    }
    return listing;
}

std::wstring MakePathList(const std::vector<std::string>& paths, const std::filesystem::path& base)
{
    std::wstring text;
    for (const std::string& path : paths) {
        text += rdhelper::Utf8ToWString(path);
        std::filesystem::path local(path);
        if (!base.empty() && local.is_relative())
            local = base / local;
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(local, error);
        if (error && status.type() != std::filesystem::file_type::not_found) {
            RD_LOG(300, boost::wformat(L"BCommand.AddParamPathList: access to '%1%' denied") %
                            rdclientbase::HelperFuncs::LogField(rdhelper::Utf8ToWString(path), kLoggedPathLength));
        } else if (status.type() == std::filesystem::file_type::directory) {
            text += L'/';
        }
        text += kPathListSeparator;
    }
    text += kPathListTerminator;
    return text;
}

void AddParamPathList(rdhelper::BCommand& command, uint8_t id, const std::vector<std::string>& paths,
                      const std::filesystem::path& base)
{
    command.SetParamString(id, MakePathList(paths, base));
}

std::vector<std::string> ParsePathList(std::wstring_view text, rdhelper::LogRepeatLimiter* limiter)
{
    std::vector<std::string> items;
    const std::size_t end = text.rfind(kPathListTerminator);
    if (end == std::wstring_view::npos)
        return items;
    text = text.substr(0, end);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find(kPathListSeparator, start);
        const std::size_t next = stop == std::wstring_view::npos ? text.size() : stop + kPathListSeparator.size();
        if (stop == std::wstring_view::npos)
            stop = text.size();
        std::string narrow;
        if (ToUtf8(text.substr(start, stop - start), narrow)) {
            items.push_back(std::move(narrow));
        } else {
            RD_LOG_LIMITED_IF(limiter, L"GetParamPathList", 300,
                              boost::wformat(L"GetParamPathList: %1%") %
                                  rdhelper::Utf8ToWString(rdhelper::GetStringConversionErrorCategory().message(1)));
        }
        start = next;
    }
    return items;
}

std::vector<std::string> GetParamPathList(const rdhelper::BCommand& command, uint8_t id,
                                          rdhelper::LogRepeatLimiter* limiter)
{
    return ParsePathList(command.GetParamString(id).value, limiter);
}

void SetFilePackage(rdhelper::BCommand& command, uint32_t fileNumber, const uint8_t* bytes, uint32_t length,
                    const bool* restart)
{
    command.SetParamU32(FTParam::FileNumber, fileNumber);
    if (restart)
        command.SetParamBool(FTParam::Restart, *restart);
    length = std::min(length, kMaxPackageSize);
    if (bytes && length > 0)
        command.SetParam(FTParam::Package, bytes, int32_t(length), true);
}

FilePackage GetFilePackage(const rdhelper::BCommand& command)
{
    FilePackage package;
    package.fileNumber = command.GetParamU32(FTParam::FileNumber).value;
    package.restart = command.GetParamBool(FTParam::Restart).value;
    package.bytes = command.GetParam(FTParam::Package);
    return package;
}

void SetPackageAcknowledgement(rdhelper::BCommand& command, uint64_t fileNumber)
{
    command.SetParamUInt64(FTParam::FileNumber, fileNumber);
}

uint32_t FileTransferSequence::Next()
{
    uint32_t current = m_Counter.load();
    for (;;) {
        const uint32_t following = Following(current);
        if (m_Counter.compare_exchange_weak(current, following))
            return m_Order == Order::IncrementBeforeSend ? following : current;
    }
}

} // namespace rddatatransceiver
