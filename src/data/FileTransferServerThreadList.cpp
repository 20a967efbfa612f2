// Listing this computer's roots and folders for the partner, folder by folder.
#include "data/FileTransferServerThread.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "platform/FoundationServices.h"
#include "session/CFileManager.h"

#include <boost/format.hpp>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <dirent.h>
#include <sys/stat.h>

namespace rddatatransceiver {

// Named, so that the helper stays apart from those of other files built in the same unit.
namespace serverlist {

bool IsAscii(const char* text)
{
    for (; *text; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80)
            return false;
    return true;
}

// The record of one entry of the open folder: its kind, size and last-write time as its status
// (through a link) gives them, its name precomposed; an entry without a status (a dangling link)
// is a file of size 0 and time 0, as the file manager makes it.
WIN32_FIND_DATAW ListingRecord(int folder, const char* name, rdhelper::LogRepeatLimiter& log)
{
    struct stat status {};
    bool isDirectory = false;
    uint64_t size = 0;
    int64_t time = 0;
    if (::fstatat(folder, name, &status, 0) == 0) {
        isDirectory = S_ISDIR(status.st_mode);
        size = isDirectory ? 0 : uint64_t(status.st_size);
        // Whole seconds toward zero, as a file-clock duration is cut.
        time = int64_t(status.st_mtim.tv_sec);
        if (time < 0 && status.st_mtim.tv_nsec > 0)
            ++time;
    } else {
        RD_LOG_LIMITED(log, L"FileManager.Get_WIN32_FIND_DATA failed", rdhelper::LogLevel::Error,
                       boost::wformat(L"FileManager.Get_WIN32_FIND_DATA: Get_WIN32_FIND_DATA failed with error %1%") %
                           rdhelper::Utf8ToWString(std::generic_category().message(errno)));
    }
    const std::wstring wide = rdhelper::Utf8ToWString(name);
    return rdclientbase::CFileManager::MakeFindData(IsAscii(name) ? wide : rdplatform::PrecomposedWString(wide),
                                                    isDirectory, false, false, size, time);
}

} // namespace serverlist

using serverlist::ListingRecord;

void CFileTransferThreadServer::HandleGetDir(const rdhelper::BCommand& command)
{
    SetStateNormal();
    std::string path = rdhelper::WStringToUtf8(command.GetParamString(FTParam::Folder).value);
    std::vector<WIN32_FIND_DATAW> records;
    uint32_t error = 0;
    // Listing asks the host nothing, but a session whose operations are all refused lists nothing.
    const bool listed = m_OperationsAllowed.load() ? OnTransfer_GetDir(path, records, error) : false;
    const int systemError = m_OperationsAllowed.load() ? errno : EACCES;
    if (!listed && error == 0)
        error = RDFTError_ListFolder;
    const std::wstring shown = path.empty() ? GetLocalizedWString(kTextRoots) : rdhelper::Utf8ToWString(path);

    if (error == 0) {
        rdhelper::BCommand reply = MakeCommand(RDCmdFT_Reply_GetDir);
        AddDirectoryListing(reply, rdhelper::Utf8ToWString(path), records);
        if (SendCommand(reply)) {
            AddLogLineFormatted(kTextFolderChanged, shown, L"");
        } else {
            SetStateNormal();
            RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed while sending RDCmdFT_Reply_GetDir.");
        }
        return;
    }
    if (const auto handler = StatusHandler()) {
        boost::wformat text(GetLocalizedWString(kTextGetFolderError));
        text.exceptions(boost::io::no_error_bits);
        handler->AddLog((text % Field(shown) % L"").str(), kLogInformation, 0, kTextGetFolderError);
    }
    if (!SendError(error, uint32_t(systemError)))
        RD_LOG(rdhelper::LogLevel::Error, L"SendError failed while sending RDFTError_NoError.");
}

bool CFileTransferThreadServer::OnTransfer_GetDir(std::string& path, std::vector<WIN32_FIND_DATAW>& records,
                                                  uint32_t& error)
{
    if (path.empty()) {
        records = rdclientbase::CFileManager::GetRootItems(true);
        return true;
    }
    std::filesystem::path folder(path);
    if (!folder.has_root_name() && !folder.has_root_directory())
        folder = std::filesystem::path(m_CurrentFolder) / folder;
    if (rdclientbase::CFileManager::GetPathKind(folder) != rdclientbase::CFileManager::PathKindDirectory) {
        error = RDFTError_ListFolder;
        return false;
    }
    // One status per entry, taken from the open folder (links followed, as the folder's own path
    // is); a name is normalised only when it is not plain ASCII, which is its own precomposed form.
    bool complete = true;
    int failure = 0;
    DIR* const dir = ::opendir(folder.c_str());
    if (!dir)
        failure = errno;
    // Room for the bound at once spares the copies of a growing block; a block this big is mapped
    // on demand, so a small folder's listing touches only the pages its records fill.
    records.reserve(kMaxListingEntries);
    while (dir) {
        errno = 0;
        const dirent* const entry = ::readdir(dir);
        if (!entry) {
            failure = errno;
            break;
        }
        const char* const name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        // One command holds the listing: a folder beyond the bound is shown cut, not refused.
        if (records.size() == kMaxListingEntries) {
            RD_LOG_LIMITED(PartnerLog(), L"OnTransfer_GetDir: listing cut", rdhelper::LogLevel::Error,
                           boost::wformat(L"OnTransfer_GetDir: the folder %1% holds more than %2% entries; the listing "
                                          L"shows the first %2%.") %
                               Field(rdhelper::Utf8ToWString(folder.string())) % kMaxListingEntries);
            break;
        }
        records.push_back(ListingRecord(::dirfd(dir), name, PartnerLog()));
    }
    if (dir)
        ::closedir(dir);
    if (failure != 0) {
        RD_LOG_LIMITED(PartnerLog(), L"OnTransfer_GetDir failed", rdhelper::LogLevel::Error,
                       boost::wformat(L"OnTransfer_GetDir %1%") %
                           rdhelper::Utf8ToWString(std::generic_category().message(failure)));
        complete = false;
    }
    m_CurrentFolder = folder.string();
    path = m_CurrentFolder;
    return complete;
}

} // namespace rddatatransceiver
