// Sending files and folders of this computer to the partner: the request, the two searches, the
// partner's answers to each offered file and its package acknowledgements.
#include "data/FileTransferServerThread.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "data/RecursiveFindFile.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CFileManager.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <ios>

namespace rddatatransceiver {

namespace {

// A name of a send is an entry of its base folder: the host confirms the names in that folder, so
// none may lead out of it.
bool StaysInBaseFolder(const std::string& name)
{
    if (name.empty() || name.find('\0') != std::string::npos)
        return false;
    const std::filesystem::path path(name);
    if (path.is_absolute() || path.has_root_name())
        return false;
    for (const auto& element : path) {
        if (element == "." || element == "..")
            return false;
    }
    return true;
}

} // namespace

std::vector<std::string> CFileTransferThreadServer::RequestedNames(const rdhelper::BCommand& command)
{
    std::vector<std::string> names = GetParamPathList(command, FTParam::PathList, &PartnerLog());
    if (names.empty()) {
        const int error = errno;
        SetStateNormal();
        SendError(RDFTError_NoFiles, uint32_t(error));
        RD_LOG_LIMITED(PartnerLog(), L"There are no files to be sent.", rdhelper::LogLevel::Error,
                       L"There are no files to be sent. Report RDFTError_NoFiles.");
    }
    return names;
}

void CFileTransferThreadServer::HandleSendFiles(const rdhelper::BCommand& command)
{
    const std::wstring baseText = command.GetParamString(FTParam::Folder).value;
    const std::string base = rdhelper::WStringToUtf8(baseText);
    // Paths of this computer as the partner browsed them: a relative base would depend on this
    // process's working folder.
    if (base.empty() || !std::filesystem::path(base).is_absolute() ||
        rdclientbase::CFileManager::GetPathKind(base) != rdclientbase::CFileManager::PathKindDirectory) {
        const int error = errno;
        SetStateNormal();
        SendError(RDFTError_NoBaseFolder, uint32_t(error));
        AddLogLine(kTextInvalidPath, GetLocalizedWString(kTextInvalidPath) + Field(baseText), kLogInformation);
        return;
    }
    std::vector<std::string> names = RequestedNames(command);
    if (names.empty())
        return;
    // The host confirms what it is shown: a request of more names than a person could look over
    // is refused before the question.
    if (names.size() > kMaxSendNames) {
        SetStateNormal();
        SendError(RDFTError_NoFiles, E2BIG);
        RD_LOG_LIMITED(PartnerLog(), L"CFileTransferThreadServer::HandleSendFiles: too many names",
                       rdhelper::LogLevel::Error,
                       boost::wformat(L"CFileTransferThreadServer::HandleSendFiles: refused a request of %1% names; "
                                      L"at most %2% are taken.") %
                           names.size() % kMaxSendNames);
        return;
    }
    for (const auto& name : names) {
        if (!StaysInBaseFolder(name)) {
            SetStateNormal();
            SendError(RDFTError_NoFiles, EINVAL);
            RD_LOG_LIMITED(PartnerLog(), L"CFileTransferThreadServer::HandleSendFiles: name outside", rdhelper::LogLevel::Error,
                           boost::wformat(L"CFileTransferThreadServer::HandleSendFiles: refused the name '%1%', which "
                                          L"leads out of the base folder.") %
                               Field(rdhelper::Utf8ToWString(name)));
            return;
        }
    }
    m_SendNames = names;

    if (!CheckRights(FTServerAction_Download, [&](IClassicalFileTransferStatusHandlerServer& handler) {
            return handler.ConfirmSendFiles(m_SendNames, baseText);
        })) {
        SetStateNormal();
        return;
    }

    // A send that was left behind (its replies reset by a listing or a new request) still waits on
    // the transfer event: bring it to its end before the event starts afresh.
    DropSumSearch();
    EndDownloadSearch();
    m_TransferEvent->Reset();

    {
        std::lock_guard lock(StateMutex());
        EraseState(RDCmdFT_RequestDownload);
        EraseState(RDCmdFT_RequestUpload);
        InsertState(kStateDownloading);
    }
    rdhelper::BCommand begin = MakeCommand(RDCmdFT_ReplyBeginFileTransfer);
    if (!SendCommand(begin)) {
        SetStateNormal();
        RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed of RDCmdFT_ReplyBeginFileTransfer.");
        return;
    }
    AddLogLine(kTextProcessTransfer, GetLocalizedWString(kTextProcessTransfer), kLogInformation);

    m_SumSearch = std::make_shared<CRecursiveFindFile>(L"TSrv::m_FileSumThread");
    m_SumSearch->m_SignalStarted.connect([this](CRecursiveFindFile& search) { OnFindStart_SumThread(search); });
    m_SumSearch->m_SignalFileFound.connect(
        [this](CRecursiveFindFile& search, const std::string& path, const uint64_t& size, bool& cancel) {
            OnFindFile_SumThread(search, path, size, cancel);
        });
    m_SumSearch->m_SignalFinished.connect(
        [this](CRecursiveFindFile& search, int32_t result) { OnFindEnd_SumThread(search, result); });
    m_SumSearch->Start(base, m_SendNames, CRecursiveFindFile::kFlagsFoldersFirst);

    m_DownloadSearch = std::make_shared<CRecursiveFindFile>(L"TSrv::m_FileDownloadThread");
    m_DownloadSearch->m_SignalStarted.connect([this](CRecursiveFindFile& search) { OnFindStart_DownloadThread(search); });
    m_DownloadSearch->m_SignalFileFound.connect(
        [this](CRecursiveFindFile& search, const std::string& path, const uint64_t& size, bool& cancel) {
            OnFindFile_DownloadThread(search, path, size, cancel);
        });
    m_DownloadSearch->m_SignalDirectory.connect([this](CRecursiveFindFile& search, const std::string& path, bool& cancel) {
        OnDirectoryFound_DownloadThread(search, path, cancel);
    });
    m_DownloadSearch->m_SignalFinished.connect(
        [this](CRecursiveFindFile& search, int32_t result) { OnFindEnd_DownloadThread(search, result); });
    m_DownloadSearch->m_SignalError.connect(
        [this](CRecursiveFindFile& search, int32_t& error) { OnFindError_DownloadThread(search, error); });
    m_DownloadSearch->Start(base, m_SendNames, CRecursiveFindFile::kFlagsFoldersFirst);
}

bool CFileTransferThreadServer::ProcessDownloadFileTransferCommands(const rdhelper::BCommand& command)
{
    if (!IsInState(kStateDownloading))
        return false;
    switch (command.GetType()) {
    case RDCmdFT_ReplyNewFile:
        HandleNewFileAnswer(command);
        return true;
    case RDCmdFT_ReceivedFilePackage:
        HandlePackageAcknowledgement(command);
        return true;
    case RDCmdFT_ReplyError:
        RD_LOG_LIMITED(PartnerLog(), L"Received RDCmdFT_ReplyError", rdhelper::LogLevel::Info,
                       L"Received RDCmdFT_ReplyError");
        return false;
    case RDCmdFT_Abort:
        StopDownload(command.GetParamBool(FTParam::AbortAll).value, true);
        return true;
    default:
        return false;
    }
}

void CFileTransferThreadServer::HandleNewFileAnswer(const rdhelper::BCommand& command)
{
    EraseState(RDCmdFT_ReplyNewFile);
    const uint32_t resume = command.GetParamU32(FTParam::ResumeType).value;
    if (resume != 0 && resume != ResumeType_Replace && resume != ResumeType_Resume && resume != ResumeType_Skip) {
        StopDownload(true, true);
        RD_LOG_LIMITED(PartnerLog(), L"Invalid enumeration type was received", rdhelper::LogLevel::Error,
                       boost::wformat(L"Invalid enumeration type was received: %1%.") % resume);
        return;
    }
    std::lock_guard lock(m_SendLock);
    if (!m_SearchWaiting || !m_File.IsOpen()) {
        RD_LOG_LIMITED(PartnerLog(), L"CFileTransferThreadServer: answer for no file", rdhelper::LogLevel::Error,
                       L"CFileTransferThreadServer::ProcessDownloadFileTransferCommands: an answer to a new file arrived "
                       L"while no file is offered; ignored.");
        return;
    }
    switch (resume) {
    case ResumeType_Replace:
        InsertState(RDCmdFT_ReceivedFilePackage);
        if (!SendFileChunk(false))
            RD_LOG(rdhelper::LogLevel::Error, L"S: S4:ProcessDownloadFileTransferCommands::SendFileChunk failed");
        return;
    case ResumeType_Resume: {
        const uint64_t offset = command.GetParamUInt64(FTParam::Offset).value;
        bool restart = true;
        bool complete = false;
        if (m_FileSize >= offset) {
            m_File.SeekToBegin();
            // CRC32 of 0 bytes covers the whole file, as the partner's 0 offset means.
            const uint32_t crc = m_File.CRC32(offset);
            if (crc == command.GetParamU32(FTParam::Crc).value) {
                restart = false;
                m_File.Seek(int64_t(offset), rdclientbase::CFileHandle::Begin);
                // The partner already holds the whole file: an empty package completes it.
                complete = offset != 0 && offset == m_FileSize;
            }
        }
        if (restart)
            m_File.SeekToBegin();
        InsertState(RDCmdFT_ReceivedFilePackage);
        const bool sent = complete ? SendPackage(false, 0) : SendFileChunk(restart);
        if (!sent)
            RD_LOG(rdhelper::LogLevel::Error, L"S: S3:ProcessDownloadFileTransferCommands::SendFileChunk failed");
        return;
    }
    case ResumeType_Skip:
        ReleaseDownloadSearch(rdhelper::CEvent::Signalled);
        return;
    default:
        // No decision: the search waits until an abort or the end of the session moves it on.
        return;
    }
}

void CFileTransferThreadServer::HandlePackageAcknowledgement(const rdhelper::BCommand& command)
{
    std::lock_guard lock(m_SendLock);
    // The partner names the file it acknowledges: the client zero-extends, the server side
    // sign-extends; either way the low word is the file number.
    const auto acknowledged = command.GetParamInt64(FTParam::FileNumber);
    const bool otherFile = (acknowledged.length != 0) && uint32_t(uint64_t(acknowledged.value)) != m_FileIndex;
    if (!m_SearchWaiting || !m_PackageInFlight || otherFile) {
        RD_LOG_LIMITED(PartnerLog(), L"CFileTransferThreadServer: acknowledgement of no package", rdhelper::LogLevel::Error,
                       boost::wformat(L"CFileTransferThreadServer::ProcessDownloadFileTransferCommands: refused an "
                                      L"acknowledgement of file %1%, of which no package is in flight.") %
                           ((acknowledged.length != 0) ? uint32_t(uint64_t(acknowledged.value)) : m_FileIndex));
        return;
    }
    m_PackageInFlight = false;
    if (m_File.GetPosition() >= 0 && uint64_t(m_File.GetPosition()) < m_FileSize) {
        InsertState(RDCmdFT_ReceivedFilePackage);
        if (!SendFileChunk(false))
            RD_LOG(rdhelper::LogLevel::Error, L"S5:RDCmdFT_ReceivedFilePackage::SendFileChunk failed");
        return;
    }
    AddLogLineFormatted(kTextSendFile, rdhelper::Utf8ToWString(m_FilePath), L"");
    EraseState(RDCmdFT_ReceivedFilePackage);
    ReleaseDownloadSearch(rdhelper::CEvent::Signalled);
}

bool CFileTransferThreadServer::SendFileChunk(bool restart)
{
    // The last package's command may still be held (by the partner's side, or a queue on the
    // way); its bytes are left alone and the next package gets a buffer of its own.
    if (!m_PackageBuffer || m_PackageBuffer.use_count() != 1)
        m_PackageBuffer = std::make_shared_for_overwrite<uint8_t[]>(kPackageSize);
    // Every other holder has let go: what it read of the bytes happened before this reuse.
    std::atomic_thread_fence(std::memory_order_acquire);
    // The partner takes no byte past the size it was offered: a file that grew since goes only up
    // to that size.
    const int64_t position = m_File.GetPosition();
    if (position < 0) {
        SendError(RDFTError_FileAccess, uint32_t(errno));
        return false;
    }
    const uint64_t left = m_FileSize - std::min(uint64_t(position), m_FileSize);
    const auto wanted = uint32_t(std::min<uint64_t>(kPackageSize, left));
    const int64_t read = wanted == 0 ? 0 : m_File.Read(m_PackageBuffer.get(), wanted);
    // Nothing read short of the announced size (a file that shrank to nothing among them) is a
    // failure too: an empty package would be acknowledged and asked for again without end.
    if (read < 0 || (read == 0 && wanted != 0)) {
        SendError(RDFTError_FileAccess, uint32_t(errno));
        return false;
    }
    return SendPackage(restart, uint32_t(read));
}

bool CFileTransferThreadServer::SendPackage(bool restart, uint32_t length)
{
    rdhelper::BCommand package = MakeCommand(RDCmdFT_ReceivedFilePackage);
    SetFilePackage(package, m_FileIndex, nullptr, 0, &restart);
    // The command shares the buffer instead of copying the bytes.
    if (length != 0)
        package.SetParamBuffer(FTParam::Package, rdhelper::ByteArrayTuple(length, m_PackageBuffer));
    m_PackageInFlight = true;
    return SendCommand(package);
}

void CFileTransferThreadServer::StopDownload(bool abortAll, bool log)
{
    {
        std::lock_guard lock(m_SendLock);
        if (m_SearchWaiting)
            m_File.Close();
        m_PackageInFlight = false;
        if (!abortAll) {
            EraseState(RDCmdFT_ReceivedFilePackage);
            if (m_SearchWaiting)
                ReleaseDownloadSearch(rdhelper::CEvent::Signalled);
            return;
        }
        ReleaseDownloadSearch(rdhelper::CEvent::Stopped);
    }
    SetStateNormal();
    DropSumSearch();
    if (log)
        AddLogLine(kTextAbort, GetLocalizedWString(kTextAbort), kLogInformation);
}

bool CFileTransferThreadServer::SendFileSum(uint64_t totalBytes, uint32_t count, bool final)
{
    rdhelper::BCommand sum = MakeCommand(RDCmdFT_ReplyFileCount);
    sum.SetParamU8(FTParam::FinalCount, final ? 1 : 0);
    sum.SetParamU32(FTParam::Count, count);
    sum.SetParamUInt64(FTParam::TotalBytes, totalBytes);
    return SendCommand(sum);
}

void CFileTransferThreadServer::ReleaseDownloadSearch(int32_t value)
{
    // A stop is kept even when the search is busy, so that it ends at its next wait.
    if (m_SearchWaiting || value == rdhelper::CEvent::Stopped) {
        m_SearchWaiting = false;
        m_TransferEvent->Set(value, true);
    }
}

void CFileTransferThreadServer::EndDownloadSearch()
{
    if (!m_DownloadSearch)
        return;
    m_DownloadSearch->Stop();
    m_TransferEvent->Set(rdhelper::CEvent::Stopped, true);
    m_DownloadSearch.reset();
}

void CFileTransferThreadServer::DropSumSearch()
{
    if (m_SumSearch)
        m_SumSearch->Stop();
    m_SumSearch.reset();
}

void CFileTransferThreadServer::OnFindStart_SumThread(CRecursiveFindFile&)
{
    m_TotalSize = 0;
    m_TotalCount = 0;
}

void CFileTransferThreadServer::OnFindFile_SumThread(CRecursiveFindFile&, const std::string&, const uint64_t& size,
                                                     bool&)
{
    m_TotalSize += size;
    ++m_TotalCount;
    if (m_TotalCount % 10 == 0)
        SendFileSum(m_TotalSize, m_TotalCount, false);
}

void CFileTransferThreadServer::OnFindEnd_SumThread(CRecursiveFindFile&, int32_t)
{
    SendFileSum(m_TotalSize, m_TotalCount, true);
}

void CFileTransferThreadServer::OnFindStart_DownloadThread(CRecursiveFindFile&)
{
    std::lock_guard lock(m_SendLock);
    m_FileIndex = 0;
    m_FileSize = 0;
    m_File.Close();
}

void CFileTransferThreadServer::OnDirectoryFound_DownloadThread(CRecursiveFindFile&, const std::string& path, bool&)
{
    rdhelper::BCommand folder = MakeCommand(RDCmdFT_ReplyNewDirectory);
    folder.SetParamString(FTParam::Folder, rdhelper::Utf8ToWString(path));
    if (!SendCommand(folder))
        RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed on sending new Directory in Download state.");
}

void CFileTransferThreadServer::OnFindFile_DownloadThread(CRecursiveFindFile& search, const std::string& path,
                                                          const uint64_t& size, bool&)
{
    // The file is this thread's until it is offered (m_SearchWaiting is false): the server thread
    // leaves it alone while it is opened and summed, so the sum of a large file holds no lock.
    uint32_t index = 0;
    {
        std::lock_guard lock(m_SendLock);
        index = ++m_FileIndex;
    }
    m_File.Close();
    const bool opened = m_File.Open(path, std::ios_base::in | std::ios_base::binary);
    const int openError = errno;
    rdhelper::BCommand offer = MakeCommand(opened ? RDCmdFT_ReplyNewFile : RDCmdFT_ReplyError);
    const std::wstring pathText = rdhelper::Utf8ToWString(path);
    if (opened) {
        m_File.SeekToBegin();
        const uint32_t crc = m_File.CRC32(0);
        m_File.SeekToBegin();
        offer.SetParamU32(FTParam::FileNumber, index);
        offer.SetParamU32(FTParam::Crc, crc);
        offer.SetParamString(FTParam::FilePath, pathText);
        offer.SetParamUInt64(FTParam::Size, size);
        offer.SetParamUInt64(FTParam::LastWriteTime,
                             uint64_t(FileTimeFromUnixTime(rdclientbase::CFileManager::GetFileTime(path))));
    } else {
        offer.SetParamU32(FTParam::ErrorCode, RDFTError_FileAccess);
        offer.SetParamU32(FTParam::SystemError, uint32_t(openError));
        offer.SetParamString(FTParam::FilePath, pathText);
    }

    {
        // Offered only while the send still runs: an abort may have ended it meanwhile.
        std::lock_guard sendLock(m_SendLock);
        std::lock_guard stateLock(StateMutex());
        if (!IsInState(kStateDownloading)) {
            search.Stop();
            return;
        }
        m_FileSize = size;
        m_FilePath = path;
        m_PackageInFlight = false;
        m_SearchWaiting = true;
        if (opened)
            InsertState(RDCmdFT_ReplyNewFile);
    }
    if (!SendCommand(offer) && opened)
        RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed of RDCmdFT_ReplyNewFile.");

    const int32_t next = m_TransferEvent->Wait(rdhelper::CEvent::NoTimeout);
    {
        std::lock_guard lock(m_SendLock);
        m_SearchWaiting = false;
    }
    if (next == rdhelper::CEvent::Stopped)
        search.Stop();
}

void CFileTransferThreadServer::OnFindEnd_DownloadThread(CRecursiveFindFile&, int32_t)
{
    SetStateNormal();
    {
        std::lock_guard lock(m_SendLock);
        m_File.Close();
        m_SearchWaiting = false;
        m_PackageInFlight = false;
    }
    AddLogLine(kTextProcessFinished, GetLocalizedWString(kTextProcessFinished), kLogInformation);
    rdhelper::BCommand end = MakeCommand(RDCmdFT_ReplyEndFileTransfer);
    if (!SendCommand(end))
        RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed of RDCmdFT_ReplyEndFileTransfer.");
}

void CFileTransferThreadServer::OnFindError_DownloadThread(CRecursiveFindFile&, int32_t& error)
{
    SendError(RDFTError_ListFolder, uint32_t(error != 0 ? error : errno));
}

} // namespace rddatatransceiver
