#include "ui/files/FileTransferClientMediator.h"

#include "core/TextConversion.h"
#include "session/CFileManager.h"
#include "ui/files/CFileTransferWindowClientInterface.h"
#include "ui/kit/RDFoundation.h"

#include <boost/format.hpp>

#include <filesystem>
#include <list>
#include <system_error>

namespace rdgui {

namespace {

std::string MediatorUtf8(const std::wstring& text) { return rdhelper::WStringToUtf8OrEmpty(text); }

IFileTransferClientWindowOperations::Names PathList(const FileTransferClientMediating::Paths& names)
{
    IFileTransferClientWindowOperations::Names paths;
    paths.reserve(names.size());
    for (const std::wstring& name : names)
        paths.emplace_back(MediatorUtf8(name));
    return paths;
}

} // namespace

void FileTransferClientMediator::Close()
{
    if (const auto client = m_client.lock())
        client->CloseWindow();
}

void FileTransferClientMediator::NavigateToLocalPath(const std::wstring& path)
{
    if (const auto client = m_client.lock())
        client->NavigateToLocalPath(MediatorUtf8(path));
}

void FileTransferClientMediator::NavigateToRemotePath(const std::wstring& path)
{
    if (const auto client = m_client.lock())
        client->NavigateToRemotePath(MediatorUtf8(path));
}

void FileTransferClientMediator::DeleteRemoteFiles(const Paths& names)
{
    if (const auto client = m_client.lock())
        client->DeleteRemoteFiles(client->GetCurrentRemoteDirectory(), PathList(names));
}

void FileTransferClientMediator::UploadFiles(const Paths& names)
{
    if (const auto client = m_client.lock())
        client->UploadFiles(PathList(names));
}

void FileTransferClientMediator::DownloadFiles(const Paths& names)
{
    if (const auto client = m_client.lock())
        client->DownloadFiles(PathList(names));
}

void FileTransferClientMediator::CreateRemoteDirectory(const std::wstring& name)
{
    if (const auto client = m_client.lock())
        client->CreateRemoteDirectory(MediatorUtf8(name));
}

std::wstring FileTransferClientMediator::CurrentLocalDirectory()
{
    const auto client = m_client.lock();
    return client ? rdhelper::Utf8ToWString(client->GetCurrentLocalDirectory()) : std::wstring();
}

std::wstring FileTransferClientMediator::CurrentRemoteDirectory()
{
    const auto client = m_client.lock();
    return client ? rdhelper::Utf8ToWString(client->GetCurrentRemoteDirectory()) : std::wstring();
}

bool FileTransferClientMediator::DeleteLocalFiles(const Paths& paths)
{
    // Asked first: afterwards the paths are gone.
    std::vector<bool> folders;
    folders.reserve(paths.size());
    std::list<std::filesystem::path> deleting;
    for (const std::wstring& path : paths) {
        folders.push_back(IsFileDirectory(path));
        deleting.emplace_back(MediatorUtf8(path));
    }
    const bool deleted = rdclientbase::CFileManager::DeleteFiles(deleting);
    if (!deleted) {
        SendClientErrorMessage(L"IDS_FT_LOG_DELETE_ERROR", {L""});
        return false;
    }
    for (std::size_t i = 0; i < paths.size(); ++i)
        SendClientStatusMessage(folders[i] ? L"IDS_FT_LOG_DELETE_LOCAL_FOLDER" : L"IDS_FT_LOG_DELETE_LOCAL_FILE",
                                {paths[i]});
    return true;
}

bool FileTransferClientMediator::CreateLocalDirectory(const std::wstring& path)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(MediatorUtf8(path)), error);
    return !error;
}

bool FileTransferClientMediator::IsFileDirectory(const std::wstring& path)
{
    return rdclientbase::CFileManager::GetPathKind(std::filesystem::path(MediatorUtf8(path))) ==
           rdclientbase::CFileManager::PathKindDirectory;
}

void FileTransferClientMediator::SendClientStatusMessage(const std::wstring& key,
                                                         const std::vector<std::wstring>& arguments)
{
    if (const auto client = m_client.lock())
        client->WriteToLog(FormatText(key, arguments));
}

void FileTransferClientMediator::SendClientErrorMessage(const std::wstring& key,
                                                        const std::vector<std::wstring>& arguments)
{
    // Errors look like status lines in the log.
    SendClientStatusMessage(key, arguments);
}

std::wstring FileTransferClientMediator::FormatText(const std::wstring& key, const std::vector<std::wstring>& arguments)
{
    const std::wstring text = TLC(key);
    try {
        boost::wformat format(text);
        format.exceptions(boost::io::no_error_bits);
        for (const std::wstring& argument : arguments)
            format % argument;
        return format.str();
    } catch (const boost::io::format_error&) {
        // A text that is no valid format is shown as it is.
        return text;
    }
}

} // namespace rdgui
