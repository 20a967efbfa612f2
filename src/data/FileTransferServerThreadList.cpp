// Listing this computer's roots and folders for the partner, folder by folder.
#include "data/FileTransferServerThread.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CFileManager.h"

#include <boost/format.hpp>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace rddatatransceiver {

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
    bool complete = true;
    std::error_code failure;
    for (std::filesystem::directory_iterator entry(folder, failure), end; !failure && entry != end;
         entry.increment(failure)) {
        // One command holds the listing: a folder beyond the bound is shown cut, not refused.
        if (records.size() == kMaxListingEntries) {
            RD_LOG_LIMITED(PartnerLog(), L"OnTransfer_GetDir: listing cut", rdhelper::LogLevel::Error,
                           boost::wformat(L"OnTransfer_GetDir: the folder %1% holds more than %2% entries; the listing "
                                          L"shows the first %2%.") %
                               Field(rdhelper::Utf8ToWString(folder.string())) % kMaxListingEntries);
            break;
        }
        records.push_back(rdclientbase::CFileManager::Get_WIN32_FIND_DATA(entry->path()));
    }
    if (failure) {
        RD_LOG_LIMITED(PartnerLog(), L"OnTransfer_GetDir failed", rdhelper::LogLevel::Error,
                       boost::wformat(L"OnTransfer_GetDir %1%") % rdhelper::Utf8ToWString(failure.message()));
        complete = false;
    }
    m_CurrentFolder = folder.string();
    path = m_CurrentFolder;
    return complete;
}

} // namespace rddatatransceiver
