// The client thread's upload: once the partner accepts, a sum search counts the chosen names for
// the window's totals and an upload search walks them, offering one file at a time. The search
// waits on the upload event after each offer while this thread answers the partner's questions and
// sends the file's packages, each after the acknowledgement of the one before.
#include "data/FileTransferClientThread.h"

#include "core/BCommand.h"
#include "core/CThread.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "data/FileTransferClientThreadTexts.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "data/RecursiveFindFile.h"
#include "session/CConnectParam.h"
#include "session/HelperFuncs.h"

#include <boost/format.hpp>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rddatatransceiver {

using rdhelper::BCommand;

namespace clientupload {

constexpr std::size_t kLoggedPathLength = 256;
constexpr std::size_t kCrcBlockSize = 64 * 1024;
constexpr int32_t kNoSystemError = -1; // 0xFFFFFFFF on the wire

std::wstring Wide(const std::string& text) { return rdhelper::Utf82WString(text); }

std::wstring Logged(const std::wstring& text) { return rdclientbase::HelperFuncs::LogField(text, kLoggedPathLength); }

// "/" becomes empty, and RemoteFolderOf copes with that: an empty base matches the start of every
// path.
std::string WithoutClosingSlash(std::string folder)
{
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// CRC-32 of the first `length` bytes of the file, or of all of it for 0.
uint32_t CrcOf(int fd, uint64_t length)
{
    std::vector<uint8_t> buffer(kCrcBlockSize);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    uint64_t done = 0;
    while (length == 0 || done < length) {
        // For a length of 100000 the first read asks for 65536 bytes and the second for 34464, so
        // bytes after the limit never enter the sum.
        const std::size_t wanted =
            length == 0 ? buffer.size() : std::size_t(std::min<uint64_t>(buffer.size(), length - done));
        // pread leaves the file position alone. For m_UploadFile that position is the progress of
        // the transfer.
        const ssize_t got = ::pread(fd, buffer.data(), wanted, off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        // A file shorter than `length` ends here too, with the CRC of what it held.
        if (got <= 0)
            break;
        crc = ::crc32(crc, buffer.data(), uInt(got));
        done += uint64_t(got);
    }
    return uint32_t(crc);
}

} // namespace clientupload

bool CFileTransferThreadClient::Upload(const std::wstring&, const std::string& localBaseFolder,
                                       const std::string& partnerTargetFolder, const std::vector<std::string>& names)
{
    // Where the upload code takes both locks, m_CurrentLock comes before StateMutex(); the reverse
    // order could deadlock with the search threads.
    std::lock_guard current(m_CurrentLock);
    std::lock_guard lock(StateMutex());
    if (!MayStartRequest(true))
        return false;
    // Kept for UploadAccepted, which starts the searches from these when the partner's answer
    // arrives.
    m_SourceBaseFolder = localBaseFolder;
    m_TargetBaseFolder = partnerTargetFolder;
    m_Names = names;
    // The state set holds the awaited command beside the mode: here the partner's acceptance,
    // which arrives as RDCmdFT_RequestDownload.
    States().insert({RDCmdFT_RequestDownload, kStateUploading});
    BCommand command = MakeCommand(RDCmdFT_RequestUpload);
    AddParamPathList(command, FTParam::PathList, names, localBaseFolder);
    command.SetParamString(FTParam::TargetPath, clientupload::Wide(partnerTargetFolder));
    if (const auto window = Window())
        window->SetRemoteBusy(true);
    return SendCommand(command);
}

// True means the command was consumed, even if its handler ignored it; false means that no upload
// is running or that the type is not handled here. It is called on the upload search's thread as
// well, from OnFindEnd_UploadThread.
bool CFileTransferThreadClient::ProcessUploadFileTransferCommands(const BCommand& command)
{
    if (!IsInState(kStateUploading))
        return false;
    switch (command.GetType()) {
    case RDCmdFT_RequestDownload:
        UploadAccepted();
        return true;
    case RDCmdFT_ReplyNewFile:
        UploadPartnerReady(command);
        return true;
    case RDCmdFT_ReceivedFilePackage:
        UploadPackageAcknowledged();
        return true;
    case RDCmdFT_ReplyEndFileTransfer:
        UploadEnds();
        return true;
    case RDCmdFT_ReplyError:
        UploadPartnerError(command);
        return true;
    case RDCmdFT_Abort:
        RD_LOG(rdhelper::LogLevel::Warning, L"The command RDCmdFT_Abort was received while uploading. Ignored. ");
        return true;
    default:
        return false;
    }
}

void CFileTransferThreadClient::UploadAccepted()
{
    // The searches of an earlier upload have ended or been stopped; they are joined before the
    // upload event starts afresh, so that none of them takes this upload's steps.
    DropUploadSearches();
    m_UploadEvent->Reset();
    // Taken after DropUploadSearches, which joins threads whose slots need this same lock.
    std::lock_guard current(m_CurrentLock);
    m_CurrentFileNumber = 0;
    m_BytesMoved = 0;
    m_FirstSize = 0;
    m_SecondSize = 0;
    m_UploadTotalBytes = 0;
    m_UploadTotalFiles = 0;
    if (const auto window = Window())
        window->UploadStarted();
    {
        // The acceptance is no longer awaited; from now on answers to file offers are.
        std::lock_guard lock(StateMutex());
        States().erase(RDCmdFT_RequestDownload);
        States().insert(RDCmdFT_ReplyNewFile);
    }

    // The totals have a search of their own because the upload search stands still during each
    // file, while this one runs through without waiting.
    m_SumSearch = std::make_shared<CRecursiveFindFile>(L"CFileTransferThreadClient.FileSumThread");
    m_SumSearch->m_SignalFileFound.connect(
        [this](CRecursiveFindFile&, const std::string&, const uint64_t& size, bool&) { OnFindFile_SumThread(size); });
    m_SumSearch->m_SignalFinished.connect([this](CRecursiveFindFile&, int32_t) { OnFindEnd_SumThread(); });
    // Started after its slots are connected, so that no signal is missed.
    m_SumSearch->Start(m_SourceBaseFolder, m_Names, CRecursiveFindFile::kFlagsFoldersFirst);

    m_UploadSearch = std::make_shared<CRecursiveFindFile>(L"CFileTransferThreadClient.FileUploadThread");
    m_UploadSearch->m_SignalStarted.connect([this](CRecursiveFindFile& search) { OnFindStart_UploadThread(search); });
    m_UploadSearch->m_SignalFileFound.connect(
        [this](CRecursiveFindFile& search, const std::string& path, const uint64_t& size, bool& cancel) {
            OnFileFound_UploadThread(search, path, size, cancel);
        });
    m_UploadSearch->m_SignalDirectory.connect(
        [this](CRecursiveFindFile& search, const std::string& path, bool&) {
            OnDirectoryFound_UploadThread(search, path);
        });
    m_UploadSearch->m_SignalFinished.connect(
        [this](CRecursiveFindFile& search, int32_t) { OnFindEnd_UploadThread(search); });
    m_UploadSearch->m_SignalError.connect([this](CRecursiveFindFile&, int32_t&) {
        AddLog(fttext::Text(L"IDS_FT_MSG_SERVER_ERROR"), MessageType::LogLine, 0);
    });
    // m_CurrentLock is still held, so the first slot of the search waits until this method has
    // finished and m_UploadSearch is set.
    m_UploadSearch->Start(m_SourceBaseFolder, m_Names, CRecursiveFindFile::kFlagsFoldersFirst);
}

// Maps a local folder to the partner's side and closes it with a separator. With the source
// "/home/u/docs" and the target "/srv/in", the folder "/home/u/docs/a/b/" loses the base and its
// leading slash, leaving "a/b/", and becomes "/srv/in/a/b/". The caller holds m_CurrentLock.
std::string CFileTransferThreadClient::RemoteFolderOf(const std::string& localFolder) const
{
    const std::string base = clientupload::WithoutClosingSlash(m_SourceBaseFolder);
    std::string relative;
    // A folder that does not start with the base leaves `relative` empty and so maps to the target
    // folder itself.
    if (localFolder.compare(0, base.size(), base) == 0)
        relative = localFolder.substr(base.size());
    while (!relative.empty() && relative.front() == '/')
        relative.erase(0, 1);
    const bool slashes = m_TargetBaseFolder.find('/') != std::string::npos;
    if (slashes)
        std::replace(relative.begin(), relative.end(), '\\', '/');
    const char separator = slashes ? '/' : '\\';
    std::string remote = m_TargetBaseFolder;
    if (remote.empty() || (remote.back() != '/' && remote.back() != '\\'))
        remote += separator;
    remote += relative;
    if (!relative.empty() && remote.back() != separator)
        remote += separator;
    return remote;
}

void CFileTransferThreadClient::OnFindFile_SumThread(const uint64_t& size)
{
    std::lock_guard current(m_CurrentLock);
    m_UploadTotalBytes += size;
    ++m_UploadTotalFiles;
    // Reports in steps of ten to spare the window; OnFindEnd_SumThread delivers the rest. For 23
    // files the search reports at 10, at 20 and at its end.
    if (m_UploadTotalFiles % 10 == 0)
        ReportUploadTotals();
}

void CFileTransferThreadClient::OnFindEnd_SumThread()
{
    std::lock_guard current(m_CurrentLock);
    ReportUploadTotals();
}

// Called with m_CurrentLock held. The running sums are kept apart from the reported totals because
// UploadPartnerReady also lowers them for resumed files.
void CFileTransferThreadClient::ReportUploadTotals()
{
    m_TotalFiles = m_UploadTotalFiles;
    m_TotalBytes = m_UploadTotalBytes;
    ReportTotals();
}

void CFileTransferThreadClient::OnFindStart_UploadThread(CRecursiveFindFile&)
{
    std::lock_guard current(m_CurrentLock);
    // Numbers the offers, including files that could not be opened. m_CurrentFileNumber instead
    // counts the files the partner was ready to take.
    m_UploadFileCounter = 0;
    m_CurrentFileName.clear();
    m_CurrentLocalFolder.clear();
    m_CurrentRemoteFolder.clear();
    m_LocalRecord = {};
    m_FirstSize = 0;
    m_SecondSize = 0;
    BCommand begin = MakeCommand(RDCmdFT_ReplyBeginFileTransfer);
    if (!SendCommand(begin))
        RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed while sending RDCmdFT_ReplyBeginFileTransfer. ");
}

// Announces a folder and returns at once: unlike a file offer, it waits for no answer.
void CFileTransferThreadClient::OnDirectoryFound_UploadThread(CRecursiveFindFile&, const std::string& path)
{
    if (!Window())
        return;
    std::string remote;
    {
        // Held just for the mapping, which reads the two base folders, and not while sending.
        std::lock_guard current(m_CurrentLock);
        remote = RemoteFolderOf(path);
    }
    // RemoteFolderOf closes the folder with a separator, which is taken off here. A lone "/"
    // stays, since it would become empty.
    if (remote.size() > 1 && (remote.back() == '/' || remote.back() == '\\'))
        remote.pop_back();
    BCommand folder = MakeCommand(RDCmdFT_ReplyNewDirectory);
    folder.SetParamString(FTParam::TargetPath, clientupload::Wide(remote));
    if (SendCommand(folder))
        AddLog(fttext::Format(L"IDS_FT_LOG_CREATE_REMOTE_FOLDER", {clientupload::Wide(remote)}), MessageType::LogLine,
               0);
    else
        RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed while sending RDCmdFT_ReplyNewDirectory. ");
}

// Offers one file and keeps the search's thread here until that file is finished, skipped or
// stopped. Returning is what lets the search go on to the next file, so the m_Current* fields
// describe one file at a time.
void CFileTransferThreadClient::OnFileFound_UploadThread(CRecursiveFindFile& search, const std::string& path,
                                                         const uint64_t& size, bool& cancel)
{
    // Opened before the lock is taken, so that a slow disk does not hold up the client thread.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    const bool opened = file.IsOpen() && ::fstat(file.Get(), &status) == 0;
    // Copied at once, because later calls may change errno. It has a meaning only when `opened` is
    // false.
    const int openError = errno;
    // The search reports a link to a folder as a file; it is not one to send.
    if (opened && S_ISDIR(status.st_mode)) {
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"CFileTransferThreadClient: '%1%' is a link to a folder and is not uploaded") %
                   clientupload::Logged(clientupload::Wide(path)));
        return;
    }
    std::unique_lock current(m_CurrentLock);
    m_UploadFile.Reset();
    ++m_UploadFileCounter;
    m_SecondSize = size;
    // The size the partner is told, and the limit that SendFileChunk and UploadPackageAcknowledged
    // work to.
    m_UploadFileSize = size;
    m_FirstSize = 0;
    // "/home/u/docs/a.txt" splits into "/home/u/docs/" and "a.txt". The folder keeps its slash, so
    // folder + name gives the path again.
    const std::size_t slash = path.rfind('/');
    m_CurrentFileName = slash == std::string::npos ? path : path.substr(slash + 1);
    m_CurrentLocalFolder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const auto window = Window();
    if (!window)
        return;
    m_CurrentRemoteFolder = RemoteFolderOf(m_CurrentLocalFolder);
    m_PartnerRecord = {};

    if (!opened) {
        const int error = openError;
        const std::wstring name = clientupload::Wide(m_CurrentFileName);
        const std::wstring folder = clientupload::Wide(m_CurrentLocalFolder);
        // The question may stay open for long, and the client thread needs the lock meanwhile. The
        // texts were copied before, as the members may change once it is released.
        current.unlock();
        const uint32_t decision = window->AskLocalFileError(IClassicalFileTransferStatusHandlerClient::ReadFailed,
                                                            name, folder, error, true);
        // No offer was made, so there is nothing to wait for: after a skip the slot returns and
        // the search goes on.
        if (decision == ResumeType_Skip) {
            CancelTransfer(Scope::CurrentFile, true);
        } else {
            CancelTransfer(Scope::WholeTransfer, true);
            cancel = true;
        }
        return;
    }
    m_LocalRecord = rdclientbase::CFileManager::MakeFindData(clientupload::Wide(m_CurrentFileName), false, false,
                                                             false, size, int64_t(status.st_mtim.tv_sec));
    m_UploadFile = std::move(file);
    m_UploadPackageInFlight = false;
    {
        // Set again for each file, before the offer that it answers.
        std::lock_guard lock(StateMutex());
        States().insert(RDCmdFT_ReplyNewFile);
    }
    // The event starts afresh for this file: only the answers to this offer may set it. A stop
    // that came before is seen here, one that comes later by the wait.
    m_UploadEvent->Reset();
    const auto thread = search.GetThread();
    if (thread && thread->IsStopRequested())
        return;
    BCommand offer = MakeCommand(RDCmdFT_ReplyNewFile);
    offer.SetParamU32(FTParam::FileNumber, m_UploadFileCounter);
    uint8_t record[kFindDataSize] = {};
    WriteFindData(m_LocalRecord, record);
    offer.SetParam(FTParam::FindData, record, int32_t(kFindDataSize));
    offer.SetParamString(FTParam::FilePath, clientupload::Wide(m_CurrentRemoteFolder + m_CurrentFileName));
    offer.SetParamUInt64(FTParam::Size, size);
    offer.SetParamInt64(FTParam::LastWriteTime, FileTimeFromUnixTime(int64_t(status.st_mtim.tv_sec)));
    // Admits one RDFTError_FileExists question for this offer; the first such question or the
    // partner's readiness clears it.
    m_OfferUnanswered = true;
    if (!SendCommand(offer))
        RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed while sending RDCmdFT_ReplyNewFile. ");
    // The handlers that set the event take m_CurrentLock first, so waiting with it held would
    // never end.
    current.unlock();
    if (m_UploadEvent->Wait(rdhelper::CEvent::NoTimeout) == rdhelper::CEvent::Stopped)
        search.Stop();
}

void CFileTransferThreadClient::OnFindEnd_UploadThread(CRecursiveFindFile& search)
{
    {
        // A search that a new upload replaced ends silently.
        std::lock_guard current(m_CurrentLock);
        // DropUploadSearches moves the pointer out before it stops the search, so a dropped search
        // finds null or its successor here.
        if (m_UploadSearch.get() != &search)
            return;
    }
    BCommand end = MakeCommand(RDCmdFT_ReplyEndFileTransfer);
    if (!SendCommand(end))
        RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed while sending RDCmdFT_ReplyEndFileTransfer. ");
    // The client's own end of the upload, here on the search's thread.
    const BCommand ownEnd = MakeCommand(RDCmdFT_ReplyEndFileTransfer);
    // Taking the same way as the partner's end means nothing happens if the upload state has
    // already been left.
    ProcessUploadFileTransferCommands(ownEnd);
}

// Wakes the file slot of the upload search: Signalled lets it return and go on to the next file,
// Stopped makes it stop the search.
void CFileTransferThreadClient::ReleaseUploadSearch(bool stop)
{
    m_UploadEvent->Set(stop ? rdhelper::CEvent::Stopped : rdhelper::CEvent::Signalled, true);
}

// Stops without joining, because UploadPartnerError calls it with m_CurrentLock held and the slots
// need that lock to finish. Taking the lock again here works because the mutex is recursive.
void CFileTransferThreadClient::StopUploadSearches()
{
    std::lock_guard current(m_CurrentLock);
    if (m_SumSearch)
        m_SumSearch->Stop();
    if (m_UploadSearch)
        m_UploadSearch->Stop();
    // Set after Stop: a slot that resets the event later sees the stop request, and one that
    // already waits is woken.
    ReleaseUploadSearch(true);
}

// Stops both searches and waits for their threads, so it must not be called with m_CurrentLock
// held. Before the first upload both pointers are null.
void CFileTransferThreadClient::DropUploadSearches()
{
    std::shared_ptr<CRecursiveFindFile> sum;
    std::shared_ptr<CRecursiveFindFile> upload;
    {
        std::lock_guard current(m_CurrentLock);
        // Moved out under the lock, so that OnFindEnd_UploadThread of the old search no longer
        // recognises itself and sends no end.
        sum = std::move(m_SumSearch);
        upload = std::move(m_UploadSearch);
    }
    if (sum)
        sum->Stop();
    if (upload)
        upload->Stop();
    // The upload search may be waiting for an answer; without this the join below would not
    // return.
    ReleaseUploadSearch(true);
    // Joined here, outside the locks that their slots take.
    sum.reset();
    upload.reset();
}

// Handles a problem or question the partner raised about the offered file. Wherever the window is
// asked, the lock is released, and the names and lengths shown are copied first.
void CFileTransferThreadClient::UploadPartnerError(const BCommand& command)
{
    std::unique_lock current(m_CurrentLock);
    const uint32_t code = command.GetParamU32(FTParam::ErrorCode).value;
    const auto window = Window();
    // Takes over the partner's view of its file: length, record and folder. m_FirstSize holds the
    // partner's length until the decision is made.
    const auto readPartnerFile = [&] {
        m_FirstSize = command.GetParamUInt64(FTParam::Size).value;
        m_PartnerRecord = FindDataParam(command);
        const std::string target = rdhelper::WStringToUtf8OrEmpty(command.GetParamString(FTParam::FilePath).value);
        // The partner may use either separator: "/srv/in/a.txt" gives "/srv/in/", and
        // "C:\in\a.txt", which has no "/", gives "C:\in\".
        std::size_t slash = target.rfind('/');
        if (slash == std::string::npos)
            slash = target.rfind('\\');
        m_CurrentRemoteFolder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    };
    // The partner takes a cancel of the question as the end of the whole receive.
    const auto act = [&](uint32_t decision) {
        // The partner already has the decision when this runs, hence the false passed to
        // CancelTransfer. A skip also wakes the search for the next file.
        if (decision == ResumeType_Skip) {
            CancelTransfer(Scope::CurrentFile, false);
            ReleaseUploadSearch(false);
        } else {
            CancelTransfer(Scope::WholeTransfer, false);
        }
    };

    switch (code) {
    case RDFTError_Denied:
        if (window)
            window->TransferEnded(IClassicalFileTransferStatusHandlerClient::EndedUpload);
        HandleError(command);
        // Nothing more goes to the partner: the upload search ends instead of waiting for good.
        m_UploadFile.Reset();
        StopUploadSearches();
        return;
    case RDFTError_FileExists: {
        // One question an offer: another would ask the user again, and read the file again.
        if (!m_OfferUnanswered) {
            RD_LOG_LIMITED(PartnerLog(), L"upload question for no offer", rdhelper::LogLevel::Warning,
                           L"CFileTransferThreadClient: the partner asked about a file that is not offered or was "
                           L"answered already; ignored.");
            return;
        }
        // Cleared before the lock is released for the user's question, so a second one arriving
        // meanwhile is ignored.
        m_OfferUnanswered = false;
        readPartnerFile();
        const uint64_t partnerLength = m_FirstSize;
        uint64_t localLength = m_SecondSize;
        struct stat status {};
        const std::string localPath = m_CurrentLocalFolder + m_CurrentFileName;
        // The open descriptor is preferred to the path, which may name another file by now. If
        // neither can be read, the size from the search stands.
        if (m_UploadFile.IsOpen() ? ::fstat(m_UploadFile.Get(), &status) == 0
                                  : ::stat(localPath.c_str(), &status) == 0)
            localLength = uint64_t(status.st_size);
        const auto params = GetOptions() ? GetOptions()->GetConnectParam().lock() : nullptr;
        // For this platform no checksum is compared: equal lengths count as identical, and
        // different ones lead to a resume.
        const bool byLength = params && params->PartnerPlatform1.load() == kPlatformCompareByLength;
        bool same = byLength;
        if (!byLength) {
            uint32_t ownCrc = 0;
            if (m_UploadFile.IsOpen()) {
                // Sums just as many bytes as the partner holds. If it has 400 of 1000 bytes and
                // the sums agree, its file is the beginning of this one and can be resumed at 400;
                // with all 1000 it is identical.
                ownCrc = clientupload::CrcOf(m_UploadFile.Get(), partnerLength);
            } else {
                const UniqueFd file(::open(localPath.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
                ownCrc = file.IsOpen() ? clientupload::CrcOf(file.Get(), 0) : 0;
            }
            const auto partnerCrc = command.GetParamU32(FTParam::Crc);
            if (partnerCrc.length == 0)
                RD_LOG_LIMITED(PartnerLog(), L"upload crc not set", rdhelper::LogLevel::Error,
                               L"CFileTransferThreadClient::ProcessUploadFileTransferCommands: CRC is not set");
            // A missing CRC or one of 0 never counts as a match. An empty file has the CRC 0, so
            // that case goes to the user.
            same = partnerCrc.length != 0 && partnerCrc.value != 0 && partnerCrc.value == ownCrc;
        }
        // Stays a skip for an identical file, and also for a different one when no window is there
        // to ask.
        uint32_t decision = ResumeType_Skip;
        if (same && partnerLength != localLength) {
            decision = ResumeType_Resume;
        } else if (same) {
            AddLog(fttext::Format(L"IDS_FT_LOG_UPLOAD_SKIP_IDENTICAL", {clientupload::Wide(localPath)}),
                   MessageType::LogLine, 0);
        } else if (window) {
            const std::wstring name = clientupload::Wide(m_CurrentFileName);
            const std::wstring partnerDate =
                rdclientbase::CFileManager::FormatFileTime(m_PartnerRecord, rdclientbase::CFileManager::LastWriteTime);
            const std::wstring localDate =
                rdclientbase::CFileManager::FormatFileTime(m_LocalRecord, rdclientbase::CFileManager::LastWriteTime);
            const std::wstring remoteFolder = clientupload::Wide(m_CurrentRemoteFolder);
            const std::wstring localFolder = clientupload::Wide(m_CurrentLocalFolder);
            current.unlock();
            decision = window->AskFileExists(name, partnerLength, localLength, partnerDate, localDate, remoteFolder,
                                             localFolder);
            current.lock();
            // The transfer may have been stopped while the question was open; then no answer goes
            // out.
            if (IsStopRequested())
                return;
        }
        // The partner learns the decision before it is carried out here.
        BCommand answer = MakeCommand(RDCmdFT_ReplyError);
        answer.SetParamU32(FTParam::FileNumber, m_UploadFileCounter);
        answer.SetParamU32(FTParam::ResumeType, decision);
        if (!SendCommand(answer))
            RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed while sending RDCmdFT_ReplyError.");
        switch (decision) {
        case ResumeType_Replace:
            // The search is not released: it waits until UploadPartnerReady has started the file
            // and the last package is acknowledged.
            m_FirstSize = 0;
            return;
        case ResumeType_Resume:
            // Checks that the file can be positioned there. UploadPartnerReady seeks again, to the
            // offset the partner then names.
            if (m_UploadFile.IsOpen() && ::lseek(m_UploadFile.Get(), off_t(partnerLength), SEEK_SET) >= 0)
                return;
            act(ResumeType_Skip);
            return;
        default:
            act(decision);
            return;
        }
    }
    case RDFTError_FileAccess: {
        readPartnerFile();
        // Without a window the file is skipped and the upload goes on.
        uint32_t decision = ResumeType_Skip;
        if (window) {
            const std::wstring name = clientupload::Wide(m_CurrentFileName);
            const std::wstring localFolder = clientupload::Wide(m_CurrentLocalFolder);
            current.unlock();
            decision = window->AskRemoteError(name, localFolder, RDFTError_FileAccess,
                                              command.GetParamU32(FTParam::SystemError).value);
            current.lock();
        }
        BCommand answer = MakeCommand(RDCmdFT_ReplyError);
        answer.SetParamU32(FTParam::ResumeType, decision);
        if (!SendCommand(answer))
            RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed while sending RDCmdFT_ReplyError.");
        act(decision);
        return;
    }
    // No RDCmdFT_ReplyError is sent in this case, so CancelTransfer gets true, where the cases
    // that have already answered pass false.
    case RDFTError_CreateTargetFolder: {
        uint32_t decision = ResumeType_Skip;
        if (window) {
            const std::wstring name = clientupload::Wide(m_CurrentFileName);
            const std::wstring localFolder = clientupload::Wide(m_CurrentLocalFolder);
            current.unlock();
            decision = window->AskLocalFileError(IClassicalFileTransferStatusHandlerClient::WriteFailed, name,
                                                 localFolder, int32_t(command.GetParamU32(FTParam::SystemError).value),
                                                 true);
            current.lock();
            if (IsStopRequested())
                return;
        }
        // Both skip this one file and wake the search for the next.
        if (decision == ResumeType_Skip || decision == ResumeType_Ignore) {
            CancelTransfer(Scope::CurrentFile, true);
            ReleaseUploadSearch(false);
            return;
        }
        // ResumeType_SkipAll is the expected way to end everything. Other values are logged and
        // end the upload too.
        if (decision != ResumeType_SkipAll)
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"The file could not be uploaded because the resume type (%1%) is invalid.") %
                       decision);
        CancelTransfer(Scope::WholeTransfer, true);
        return;
    }
    default:
        return;
    }
}

// The partner accepts the offered file and names the offset to start from; the first package goes
// out at once and the acknowledgements drive the rest.
void CFileTransferThreadClient::UploadPartnerReady(const BCommand& command)
{
    std::unique_lock current(m_CurrentLock);
    // A second readiness during a transfer would move the file position and put two packages in
    // flight.
    if (!m_UploadFile.IsOpen() || m_UploadPackageInFlight) {
        RD_LOG_LIMITED(PartnerLog(), L"upload ready for no file", rdhelper::LogLevel::Error,
                       L"CFileTransferThreadClient: the partner is ready for a file that is not being offered; "
                       L"ignored.");
        return;
    }
    // From here on a question about an existing file comes too late and is ignored.
    m_OfferUnanswered = false;
    const uint64_t offset = command.GetParamUInt64(FTParam::Offset).value;
    m_FirstSize = offset;
    // Kept until the file is done, when the log tells a resumed upload from a full one.
    m_StartOffset = offset;
    // Bytes the partner already holds are not sent, so they leave the total. The counter is
    // unsigned and the sum search may still be counting: 1000 - 300 gives 700, while 200 - 300 is
    // held at 0 instead of wrapping.
    m_UploadTotalBytes -= std::min(m_UploadTotalBytes, offset);
    ++m_CurrentFileNumber;
    // The partner holds `offset` bytes of the file: the rest follows from there.
    ::lseek(m_UploadFile.Get(), off_t(std::min(offset, m_UploadFileSize)), SEEK_SET);
    {
        std::lock_guard lock(StateMutex());
        States().insert(RDCmdFT_ReceivedFilePackage);
    }
    // A package goes out even if nothing is left. An empty file, or an offset at or past the end,
    // gives one package of 0 bytes, and its acknowledgement completes the file.
    if (SendFileChunk()) {
        ReportProgress();
        ReportUploadTotals();
        return;
    }
    RD_LOG(rdhelper::LogLevel::Error, L"S2: RDCmdFT_ReplyNewFile::SendFileChunk failed");
    HandleReadError(current);
}

// Sends the next package or, when the file position has reached the announced size, completes the
// file and lets the search continue.
void CFileTransferThreadClient::UploadPackageAcknowledged()
{
    std::unique_lock current(m_CurrentLock);
    // An acknowledgement with no package in flight would otherwise send one too many and break the
    // one-at-a-time order.
    if (!m_UploadFile.IsOpen() || !m_UploadPackageInFlight) {
        RD_LOG_LIMITED(PartnerLog(), L"upload acknowledgement of no package", rdhelper::LogLevel::Error,
                       L"CFileTransferThreadClient: an acknowledgement of no package in flight; ignored.");
        return;
    }
    m_UploadPackageInFlight = false;
    // The descriptor's own position is the record of progress, so nothing else may move it between
    // packages.
    const off_t position = ::lseek(m_UploadFile.Get(), 0, SEEK_CUR);
    if (position >= 0 && uint64_t(position) < m_UploadFileSize) {
        {
            std::lock_guard lock(StateMutex());
            States().insert(RDCmdFT_ReceivedFilePackage);
        }
        if (!SendFileChunk()) {
            RD_LOG(rdhelper::LogLevel::Error, L"S2: RDCmdFT_ReplyNewFile::SendFileChunk failed");
            HandleReadError(current);
            return;
        }
        ReportProgress();
        return;
    }
    {
        std::lock_guard lock(StateMutex());
        // No further acknowledgement is awaited for this file.
        States().erase(RDCmdFT_ReceivedFilePackage);
    }
    m_UploadFile.Reset();
    const std::wstring local = clientupload::Wide(m_CurrentLocalFolder + m_CurrentFileName);
    const std::wstring remote = clientupload::Wide(m_CurrentRemoteFolder + m_CurrentFileName);
    const std::wstring size = fttext::Size(m_UploadFileSize);
    // A file of 1000 bytes resumed at 400 is logged with 600 sent. The min keeps an offset beyond
    // the size from wrapping.
    const std::wstring sent = fttext::Size(m_UploadFileSize - std::min(m_UploadFileSize, m_StartOffset));
    AddLog(m_StartOffset != 0 ? fttext::Format(L"IDS_FT_LOG_RESUME_UPLOAD", {local, remote, sent, size})
                              : fttext::Format(L"IDS_FT_LOG_UPLOAD_FILE", {local, remote, size}),
           MessageType::LogLine, 0);
    ReportProgress();
    // The search wakes here, but its next file needs m_CurrentLock and so waits until this method
    // returns.
    ReleaseUploadSearch(false);
}

// Reads and sends one package from the current file position. The caller holds m_CurrentLock.
// False means that the read or the send failed.
bool CFileTransferThreadClient::SendFileChunk()
{
    // Allocated at the first package and reused for the later ones.
    if (m_PackageBuffer.size() != kPackageSize)
        m_PackageBuffer.assign(kPackageSize, 0);
    if (!m_UploadFile.IsOpen()) {
        RD_LOG(rdhelper::LogLevel::Error, L"SendFileChunk: Read failed. ");
        return false;
    }
    // The partner was told the size: a file that grew since goes only up to it, and one that
    // shrank fails instead of going as empty packages without end.
    const off_t position = ::lseek(m_UploadFile.Get(), 0, SEEK_CUR);
    // With a size of 1000 and the position at 900, 100 bytes are left; at or past 1000 it is 0,
    // not a wrapped number.
    const uint64_t left = position < 0 ? 0 : m_UploadFileSize - std::min(uint64_t(position), m_UploadFileSize);
    const auto wanted = std::size_t(std::min<uint64_t>(kPackageSize, left));
    ssize_t read = 0;
    // With nothing left the read is skipped and an empty package goes out. A short read is no
    // error either, as the next package starts where this one ended.
    if (wanted != 0) {
        do
            read = ::read(m_UploadFile.Get(), m_PackageBuffer.data(), wanted);
        while (read < 0 && errno == EINTR);
    }
    if (position < 0 || read < 0 || (read == 0 && wanted != 0)) {
        RD_LOG(rdhelper::LogLevel::Error, L"SendFileChunk: Read failed. ");
        return false;
    }
    // m_BytesMoved runs on over the files of the upload and counts sent bytes, while m_FirstSize
    // belongs to this file and starts at the resume offset.
    m_BytesMoved += uint64_t(read);
    m_FirstSize += uint64_t(read);
    BCommand package = MakeCommand(RDCmdFT_ReceivedFilePackage);
    SetFilePackage(package, m_UploadFileCounter, m_PackageBuffer.data(), uint32_t(read));
    m_UploadPackageInFlight = true;
    return SendCommand(package);
}

// Asks the user what to do after a failed package and tells the partner. It takes the caller's
// held lock in order to release it during the question, and returns with it held again, so the
// caller must not rely on members it read before.
void CFileTransferThreadClient::HandleReadError(std::unique_lock<std::recursive_mutex>& current)
{
    uint32_t decision = ResumeType_Skip;
    const std::wstring name = clientupload::Wide(m_CurrentFileName);
    if (const auto window = Window()) {
        current.unlock();
        decision = window->AskLocalFileError(IClassicalFileTransferStatusHandlerClient::ReadFailed, name, L"",
                                             clientupload::kNoSystemError, m_PartnerVersion.load() != kOwnVersion);
        current.lock();
    }
    // The partner is still expecting packages for this file, so it gets the error together with
    // the decision. CancelTransfer is therefore called with false in both branches.
    BCommand error = MakeCommand(RDCmdFT_ReplyError);
    error.SetParamU32(FTParam::ErrorCode, RDFTError_FileAccess);
    error.SetParamU32(FTParam::SystemError, uint32_t(clientupload::kNoSystemError));
    error.SetParamString(FTParam::FilePath, name);
    error.SetParamU32(FTParam::ResumeType, decision);
    if (!SendCommand(error))
        RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed while sending RDCmdFT_ReplyError.");
    if (decision == ResumeType_Skip) {
        CancelTransfer(Scope::CurrentFile, false);
        // The upload search is still waiting on this file and has to be woken for the next one.
        ReleaseUploadSearch(false);
    } else {
        // Anything but a skip ends the upload: the file cannot go on, and the search must not wait.
        CancelTransfer(Scope::WholeTransfer, false);
    }
}

// Reached by the partner's end command and by the client's own when the upload search finishes. In
// the second case it runs on that search's thread, so it must not join the searches;
// DropUploadSearches does that when the next upload is accepted.
void CFileTransferThreadClient::UploadEnds()
{
    std::lock_guard current(m_CurrentLock);
    ResetToIdle();
    m_UploadFile.Reset();
    m_UploadPackageInFlight = false;
    if (const auto window = Window())
        window->TransferEnded(IClassicalFileTransferStatusHandlerClient::EndedUpload);
}

} // namespace rddatatransceiver
