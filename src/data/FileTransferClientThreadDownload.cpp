// The client thread's download: the partner offers folders and files one at a time below the
// base folder that the window named, and every one of them lands below the local target folder.
#include "data/FileTransferClientThread.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "data/FileTransferClientThreadTexts.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "session/CConnectParam.h"
#include "session/HelperFuncs.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

namespace rddatatransceiver {

using rdhelper::BCommand;

namespace clientdownload {

// Answers the partner's download commands by turning each offered folder and file into a path
// below the local target, then writing the incoming packages there. Download opens the target and
// sends the request; ProcessDownloadFileTransferCommands then routes each reply to its handler.
// For a file, DownloadNewFile decides whether and from which offset to receive it, and
// DownloadPackage appends and acknowledges data until the next offer or the end closes the file.
// The handlers share the current file's names, sizes and handle under m_CurrentLock, which is
// taken before StateMutex wherever both are held, and it is released while a question waits for
// the user.
constexpr std::size_t kLoggedPathLength = 256;

std::wstring Wide(const std::string& text) { return rdhelper::Utf82WString(text); }

std::wstring Logged(const std::wstring& text) { return rdclientbase::HelperFuncs::LogField(text, kLoggedPathLength); }

// Partners that write backslashes only: the path is read as if it had slashes.
std::string NormalisedSeparators(std::string path)
{
    // One slash anywhere turns the replacement off, because a backslash is then an ordinary
    // character of a name: "a\b" becomes "a/b", while "x/a\b" stays as it is.
    if (path.find('/') == std::string::npos)
        std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Adds a slash only where one is missing, so "/home/u" and "docs/" give "/home/u/docs/". An empty
// relative folder returns the base unchanged, with or without a slash at its end.
std::string JoinFolder(const std::string& base, const std::string& relative)
{
    if (relative.empty())
        return base;
    return base.empty() || base.back() == '/' ? base + relative : base + "/" + relative;
}

} // namespace clientdownload

bool CFileTransferThreadClient::Download(const std::wstring&, const std::string& partnerBaseFolder,
                                         const std::string& localTargetFolder, const std::vector<std::string>& names)
{
    // This lock comes before StateMutex here and in the handlers below. Taking the two in the
    // opposite order elsewhere could deadlock.
    std::lock_guard current(m_CurrentLock);
    std::lock_guard lock(StateMutex());
    // The folders of a running download stay as they are: a refused request changes nothing.
    if (!MayStartRequest(true))
        return false;
    // Opening the target comes before the folders are stored and the phase is marked, so a target
    // that cannot be opened leaves both as they were.
    if (!m_Target.Open(localTargetFolder))
        return false;
    m_SourceBaseFolder = partnerBaseFolder;
    m_TargetBaseFolder = localTargetFolder;
    m_Names = names;
    // Both marks are set before the request goes out, so even a very quick reply finds the
    // download phase already entered.
    States().insert({RDCmdFT_ReplyBeginFileTransfer, kStateDownloading});
    BCommand command = MakeCommand(RDCmdFT_RequestDownload);
    command.SetParamString(FTParam::Folder, clientdownload::Wide(partnerBaseFolder));
    AddParamPathList(command, FTParam::PathList, names);
    return SendCommand(command);
}

// Returns false both outside a download and for a command type it does not know, so true means
// that a handler was run, not that the handler succeeded.
bool CFileTransferThreadClient::ProcessDownloadFileTransferCommands(const BCommand& command)
{
    if (!IsInState(kStateDownloading))
        return false;
    switch (command.GetType()) {
    case RDCmdFT_ReplyBeginFileTransfer:
        DownloadBegins();
        break;
    case RDCmdFT_ReplyFileCount:
        DownloadFileCount(command);
        break;
    case RDCmdFT_ReplyNewDirectory:
        DownloadNewDirectory(command);
        break;
    case RDCmdFT_ReplyNewFile:
        DownloadNewFile(command);
        break;
    case RDCmdFT_ReceivedFilePackage:
        DownloadPackage(command);
        break;
    case RDCmdFT_ReplyEndFileTransfer:
        DownloadEnds();
        break;
    case RDCmdFT_ReplyError:
        DownloadError(command);
        break;
    case RDCmdFT_Abort:
        DownloadAborted();
        break;
    default:
        RD_LOG_LIMITED(PartnerLog(), L"unrecognised download command", rdhelper::LogLevel::Error,
                       boost::wformat(L"The pClient received a command that could not be recogized. %1%") %
                           unsigned(command.GetType()));
        return false;
    }
    return true;
}

void CFileTransferThreadClient::DownloadBegins()
{
    std::lock_guard current(m_CurrentLock);
    {
        std::lock_guard lock(StateMutex());
        // The begin reply widens the state set instead of replacing it, so kStateDownloading stays
        // and later commands still pass the check at the head of the dispatcher. The inner scope
        // releases StateMutex before the window is called.
        States().insert({RDCmdFT_ReplyFileCount, RDCmdFT_ReplyEndFileTransfer, RDCmdFT_ReplyNewDirectory,
                         RDCmdFT_Abort, RDCmdFT_ReplyError, RDCmdFT_ReplyNewFile});
    }
    m_CurrentFileNumber = 0;
    m_BytesMoved = 0;
    m_FirstSize = 0;
    m_SecondSize = 0;
    if (const auto window = Window())
        window->DownloadStarted();
    ReportProgress();
}

void CFileTransferThreadClient::DownloadFileCount(const BCommand& command)
{
    std::lock_guard current(m_CurrentLock);
    m_TotalFiles = command.GetParamU32(FTParam::Count).value;
    m_TotalBytes = command.GetParamUInt64(FTParam::TotalBytes).value;
    ReportTotals();
}

// Gives the partner's folder relative to the requested base, with a slash after each part. With
// base "C:/Data", the folder "C:/Data/sub/x/" first leaves "/sub/x/", loses its leading slash and
// becomes "sub/x/". No value means refusal, while an empty string means the target folder itself,
// so callers must keep the two apart. The path must already have normalised separators.
std::optional<std::string> CFileTransferThreadClient::RelativeFolderOf(const std::string& partnerFolder) const
{
    // "." and ".." have no place in a partner's path, wherever they stand.
    if (partnerFolder.find('\0') != std::string::npos)
        return std::nullopt;
    // The loop runs up to and including the size so that the part after the last slash is looked
    // at too, even when it is empty. For "a/.." the parts are "a" and "..", and the second one
    // refuses the path. When no slash is left, min turns npos into the end of the string, and the
    // next start then lies past it and ends the loop.
    for (std::size_t start = 0; start <= partnerFolder.size();) {
        const std::size_t end = std::min(partnerFolder.find('/', start), partnerFolder.size());
        const std::string_view part(partnerFolder.data() + start, end - start);
        if (part == "." || part == "..")
            return std::nullopt;
        start = end + 1;
    }
    // The base gets the same separator treatment as the partner's path; otherwise a base typed
    // with backslashes would not match as a prefix.
    const std::string base = clientdownload::NormalisedSeparators(m_SourceBaseFolder);
    // A folder that does not begin with the base is not refused: it maps to the empty relative
    // folder, so its files go directly into the target folder.
    if (partnerFolder.size() < base.size() || partnerFolder.compare(0, base.size(), base) != 0)
        return std::string();
    std::string relative = partnerFolder.substr(base.size());
    // The separator after a base named without its own.
    if (!base.empty() && base.back() != '/' && !relative.empty() && relative.front() == '/')
        relative.erase(0, 1);
    const auto parts = DownloadTargetFolder::SplitRelative(relative);
    if (!parts)
        return std::nullopt;
    std::string joined;
    for (const std::string& part : *parts)
        joined += part + "/";
    return joined;
}

void CFileTransferThreadClient::DownloadNewDirectory(const BCommand& command)
{
    if (!Window())
        return;
    std::lock_guard current(m_CurrentLock);
    const std::wstring partnerPath = command.GetParamString(FTParam::Folder).value;
    // Separators are normalised before the check, because RelativeFolderOf splits at '/' only and
    // would not see a ".." that stands between backslashes.
    const auto relative = RelativeFolderOf(clientdownload::NormalisedSeparators(rdhelper::WStringToUtf8(partnerPath)));
    if (!relative || !m_Target.CreateFolders(*relative)) {
        RD_LOG_LIMITED(PartnerLog(), L"refused folder", rdhelper::LogLevel::Error,
                       boost::wformat(L"CFileTransferThreadClient: the partner's folder '%1%' is not made: it does not "
                                      L"lie below the target folder or cannot be created") %
                           clientdownload::Logged(partnerPath));
        return;
    }
    const std::string local = clientdownload::JoinFolder(m_TargetBaseFolder, *relative);
    AddLog(fttext::Format(L"IDS_FT_LOG_CREATE_LOCAL_FOLDER", {clientdownload::Wide(local)}), MessageType::LogLine, 0);
}

// The modification time is applied only on request, so a caller that gives up a partly received
// file can close it without stamping the partner's time on it.
void CFileTransferThreadClient::CloseCurrentFile(bool setTime)
{
    std::lock_guard current(m_CurrentLock);
    if (setTime)
        m_File.CloseWithTime(m_ModificationTime);
    else
        m_File.Close();
}

// Takes the whole offered size out of the total before cancelling the file. It must run after
// m_FirstSize is set and before any part of this file has been deducted, or bytes would be
// subtracted twice. The min keeps the unsigned total from wrapping: 1000 left and 1200 offered
// gives 0.
void CFileTransferThreadClient::SkipOfferedFile()
{
    m_TotalBytes -= std::min(m_TotalBytes, m_FirstSize);
    ReportTotals();
    CancelTransfer(Scope::CurrentFile, true);
}

// Asks the window what to do with a file that is already there. The caller must hold
// m_CurrentLock; it is released for the question and held again on return, so anything the caller
// read from the members before may have changed. When stopped comes back true, the decision must
// not be acted on. Without a window the file is skipped and the lock is not released.
uint32_t CFileTransferThreadClient::DecideAboutExistingFile(const DownloadTargetFolder::ExistingFile& existing,
                                                            bool& stopped)
{
    const auto window = Window();
    if (!window)
        return ResumeType_Skip;
    // Everything the question needs is copied into locals while the lock is held, since other
    // threads may change the members once it is released.
    const std::wstring name = clientdownload::Wide(m_CurrentFileName);
    const std::wstring partnerDate =
        rdclientbase::CFileManager::FormatFileTime(m_PartnerRecord, rdclientbase::CFileManager::LastWriteTime);
    const std::wstring localDate =
        rdclientbase::CFileManager::FormatFileTime(m_LocalRecord, rdclientbase::CFileManager::LastWriteTime);
    const std::wstring remoteFolder = clientdownload::Wide(m_CurrentRemoteFolder);
    const std::wstring localFolder = clientdownload::Wide(m_CurrentLocalFolder);
    const uint64_t offered = m_FirstSize;
    // The question waits for the user: the window's own requests must get through meanwhile.
    m_CurrentLock.unlock();
    const uint32_t decision =
        window->AskFileExists(name, offered, existing.length, partnerDate, localDate, remoteFolder, localFolder);
    m_CurrentLock.lock();
    stopped = IsStopRequested();
    return decision;
}

void CFileTransferThreadClient::DownloadNewFile(const BCommand& command)
{
    std::unique_lock current(m_CurrentLock);
    // The previous file is closed when the next one is offered. This has to happen before
    // m_ModificationTime is overwritten below, or the old file would receive the new file's time.
    if (m_File.IsOpen())
        m_File.CloseWithTime(m_ModificationTime);
    {
        std::lock_guard lock(StateMutex());
        States().insert(RDCmdFT_ReceivedFilePackage);
    }

    const std::wstring partnerPath = command.GetParamString(FTParam::FilePath).value;
    const std::string path = clientdownload::NormalisedSeparators(rdhelper::WStringToUtf8(partnerPath));
    // The folder part keeps its trailing slash: "docs/a.txt" gives the name "a.txt" and the folder
    // "docs/". A path without a slash is a bare name with an empty folder.
    const std::size_t slash = path.rfind('/');
    m_CurrentFileName = slash == std::string::npos ? path : path.substr(slash + 1);
    m_CurrentRemoteFolder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    m_FirstSize = command.GetParamUInt64(FTParam::Size).value;
    m_CurrentFileNumber = command.GetParamU32(FTParam::FileNumber).value;
    const auto lastWrite = command.GetParamInt64(FTParam::LastWriteTime);
    // Without a time of the right length the file keeps the time of its writing.
    m_ModificationTime = lastWrite.length != 0 ? UnixTimeFromFileTime(lastWrite.value) : std::time(nullptr);
    m_PartnerRecord = FindDataParam(command);
    // The record takes the same time that the file gets on closing, so the date shown in the
    // question about an existing file agrees with the one written to disk.
    m_PartnerRecord.ftLastWriteTime = RecordFileTime(m_ModificationTime);
    const auto relative = RelativeFolderOf(m_CurrentRemoteFolder);
    // A refused folder is replaced by the empty one only so that the progress report has a folder
    // to show. The missing value itself is still tested below, before anything is opened.
    m_CurrentRelativeFolder = relative.value_or(std::string());
    m_CurrentLocalFolder = clientdownload::JoinFolder(m_TargetBaseFolder, m_CurrentRelativeFolder);
    m_SecondSize = 0;
    m_StartOffset = 0;
    m_FileComplete = false;
    ReportProgress();

    // A name or folder that would leave the target folder, or a thing there that is no plain
    // file, is skipped as if the user had chosen so.
    bool refused = !relative || !DownloadTargetFolder::IsPlainName(m_CurrentFileName);
    // This one descriptor serves the inspection and both attempts to open the file, so they work
    // in the same directory even if its path is renamed while the user is being asked.
    UniqueFd folder;
    std::optional<DownloadTargetFolder::ExistingFile> existing;
    // The connection parameters are held weakly and may be gone; the comparison then falls back to
    // the CRC.
    const auto params = GetOptions() ? GetOptions()->GetConnectParam().lock() : nullptr;
    const bool byLength = params && params->PartnerPlatform1.load() == kPlatformCompareByLength;
    if (!refused) {
        // The folder may fail to open without being refused. Nothing is inspected then, the file
        // counts as new, and the open step further down reports the failure to the user.
        folder = m_Target.OpenFolder(m_CurrentRelativeFolder, false, &refused);
        if (folder.IsOpen())
            existing = m_Target.Inspect(folder.Get(), m_CurrentFileName, !byLength, refused);
    }
    if (refused) {
        RD_LOG_LIMITED(PartnerLog(), L"refused file", rdhelper::LogLevel::Error,
                       boost::wformat(L"CFileTransferThreadClient: the partner's file '%1%' is skipped: it does "
                                      L"not lie below the target folder as a plain file") %
                           clientdownload::Logged(partnerPath));
        SkipOfferedFile();
        return;
    }

    // Replace is the starting decision for a file that does not exist here. An existing one starts
    // from Skip, which stays in force if both sides prove identical.
    uint32_t decision = ResumeType_Replace;
    uint32_t ownCrc = 0;
    if (existing) {
        m_LocalRecord = rdclientbase::CFileManager::MakeFindData(clientdownload::Wide(m_CurrentFileName), false,
                                                                 false, false, existing->length,
                                                                 existing->modificationTime);
        m_SecondSize = existing->length;
        m_StartOffset = existing->length;
        decision = ResumeType_Skip;
        bool identical = false;
        if (byLength) {
            // In this mode equal lengths alone count as identical, so two different files of 500
            // bytes each are taken for the same one and the offer is skipped.
            identical = existing->length == m_FirstSize;
        } else {
            // Zero stands for "no usable CRC", both in the comparison and in the answer to the
            // partner. A CRC that was not completed therefore cannot make the files identical, and
            // the user is asked instead.
            ownCrc = existing->crcComplete ? existing->crc : 0;
            const auto partnerCrc = command.GetParamU32(FTParam::Crc);
            if (partnerCrc.length == 0)
                RD_LOG_LIMITED(PartnerLog(), L"no crc", rdhelper::LogLevel::Error,
                               L"CFileTransferThreadClient::ProcessDownloadFileTransferCommands: CRC is not set");
            identical = ownCrc != 0 && ownCrc == partnerCrc.value;
        }
        const std::wstring localPath = clientdownload::Wide(m_CurrentLocalFolder + m_CurrentFileName);
        if (identical) {
            AddLog(fttext::Format(L"IDS_FT_LOG_DOWNLOAD_SKIP_IDENTICAL", {localPath}), MessageType::LogLine, 0);
        } else {
            bool stopped = false;
            decision = DecideAboutExistingFile(*existing, stopped);
            if (stopped)
                return;
        }
    }

    const auto mode =
        existing ? DownloadTargetFolder::OpenMode::KeepContent : DownloadTargetFolder::OpenMode::CreateNew;
    if (decision == ResumeType_Replace || decision == ResumeType_Resume) {
        if (!folder.IsOpen() || !m_Target.OpenFile(folder.Get(), m_CurrentFileName, mode, m_File)) {
            // errno is saved at once, because the conversions and the window's call that follow
            // may overwrite it.
            const int error = errno;
            decision = ResumeType_Skip;
            if (const auto window = Window()) {
                const std::wstring name = clientdownload::Wide(m_CurrentFileName);
                const std::wstring localFolder = clientdownload::Wide(m_CurrentLocalFolder);
                // The lock is released around this question as well, and a stop requested in the
                // meantime ends the handler without an answer to the partner.
                current.unlock();
                decision = window->AskLocalFileError(IClassicalFileTransferStatusHandlerClient::OpenFailed, name,
                                                     localFolder, error, true);
                current.lock();
                if (IsStopRequested())
                    return;
            }
        }
    }

    switch (decision) {
    case ResumeType_Replace:
        // With 300 bytes here and 1000 offered, 300 leave the total and the answer says Resume
        // from offset 300. With 1200 bytes here and 1000 offered, both counters go to zero, the
        // file is truncated below and the answer stays Replace. A new file takes the first path
        // with an offset of 0, so it is answered as Resume too.
        if (m_FirstSize >= m_StartOffset) {
            // The partner compares the leading part by its CRC and sends only what is missing.
            m_TotalBytes -= std::min(m_TotalBytes, m_StartOffset);
            decision = ResumeType_Resume;
        } else {
            m_SecondSize = 0;
            m_StartOffset = 0;
        }
        ReportTotals();
        break;
    case ResumeType_Resume:
        break;
    case ResumeType_Skip:
        SkipOfferedFile();
        return;
    case ResumeType_SkipAll:
        CancelTransfer(Scope::WholeTransfer, true);
        return;
    case ResumeType_Ignore:
        CancelTransfer(Scope::CurrentFile, true);
        return;
    default:
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"The file could not be opened because the resume type (%1%) is invalid.") % decision);
        return;
    }
    // After a failed open the user may have chosen to try again.
    if (!m_File.IsOpen() && (!folder.IsOpen() || !m_Target.OpenFile(folder.Get(), m_CurrentFileName, mode, m_File))) {
        RD_LOG(rdhelper::LogLevel::Error, L"A call to m_File.Open failed.");
        return;
    }
    uint64_t offset = 0;
    // A nonzero m_SecondSize means that the present content is kept and packages are appended, so
    // the position moves to the end and that end becomes the offset. In the other case the file is
    // emptied, which covers new files and those longer than the offer.
    if (m_SecondSize != 0) {
        const int64_t end = m_File.SeekToEnd();
        offset = end > 0 ? uint64_t(end) : 0;
    } else if (!m_File.Truncate()) {
        RD_LOG(rdhelper::LogLevel::Error, L"A call to m_File.Open failed.");
        return;
    }
    // After a file with content, the next offer is not expected until a package has come;
    // DownloadPackage puts the mark back. An empty file may bring no package at all, so
    // RDCmdFT_ReplyNewFile has to stay in the set for it.
    if (m_FirstSize != 0) {
        std::lock_guard lock(StateMutex());
        States().insert(RDCmdFT_ReceivedFilePackage);
        States().erase(RDCmdFT_ReplyNewFile);
    }
    BCommand answer = MakeCommand(RDCmdFT_ReplyNewFile);
    answer.SetParamUInt64(FTParam::Offset, offset);
    answer.SetParamU32(FTParam::ResumeType, decision);
    answer.SetParamU32(FTParam::Crc, ownCrc);
    if (!SendCommand(answer))
        RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed while sending RDCmdFT_ReplyNewFile.");
}

// Checks a package against the current file, its length limit and the announced size, in that
// order, before it changes the file or the counters. A restart empties the file first; then the
// data is written, counted and acknowledged. A package for another file is dropped without
// cancelling anything, while one that is too long cancels the current file.
void CFileTransferThreadClient::DownloadPackage(const BCommand& command)
{
    std::unique_lock current(m_CurrentLock);
    {
        std::lock_guard lock(StateMutex());
        States().insert(RDCmdFT_ReplyNewFile);
    }
    const FilePackage package = GetFilePackage(command);
    // Only the file this side answered, and never more than one package's worth at a time.
    if (!m_File.IsOpen() || package.fileNumber != m_CurrentFileNumber ||
        command.GetParamU32(FTParam::FileNumber).length == 0) {
        RD_LOG_LIMITED(PartnerLog(), L"package not asked for", rdhelper::LogLevel::Error,
                       boost::wformat(L"CFileTransferThreadClient: a package for file %1% is dropped: no such file is "
                                      L"being received") %
                           command.GetParamU32(FTParam::FileNumber).value);
        return;
    }
    const rdhelper::ByteArrayTuple data = command.GetParam(FTParam::Package);
    if (data.length > kMaxPackageSize) {
        RD_LOG_LIMITED(PartnerLog(), L"package too long", rdhelper::LogLevel::Error,
                       boost::wformat(L"CFileTransferThreadClient: a package of %1% bytes is longer than %2%; the file "
                                      L"is skipped") %
                           data.length % kMaxPackageSize);
        CancelTransfer(Scope::CurrentFile, true);
        return;
    }
    // The partner announced the size; bytes past it would let it grow the file without end.
    const uint64_t kept = package.restart ? 0 : m_SecondSize;
    if (data.length > m_FirstSize - std::min(kept, m_FirstSize)) {
        RD_LOG_LIMITED(PartnerLog(), L"package past the announced size", rdhelper::LogLevel::Error,
                       boost::wformat(L"CFileTransferThreadClient: a package of %1% bytes would take the file past its "
                                      L"announced %2% bytes; the file is skipped") %
                           data.length % m_FirstSize);
        CancelTransfer(Scope::CurrentFile, true);
        return;
    }
    if (package.restart) {
        m_File.Truncate();
        // The leading part was taken out of the total when the file was to be resumed. It is sent
        // again now, so its bytes go back in before m_SecondSize is cleared.
        m_TotalBytes += m_SecondSize;
        ReportTotals();
        m_SecondSize = 0;
        m_StartOffset = 0;
    }
    if (data.length != 0) {
        const int64_t written = m_File.Write(data.data.get(), data.length);
        // A write of zero bytes counts as a failure too. The package is then neither counted nor
        // acknowledged, whatever the user decides, so the partner is not told to go on with this
        // file.
        if (written <= 0) {
            const int error = errno;
            const auto window = Window();
            if (!window) {
                CancelTransfer(Scope::CurrentFile, true);
                return;
            }
            const std::wstring name = clientdownload::Wide(m_CurrentFileName);
            const std::wstring localFolder = clientdownload::Wide(m_CurrentLocalFolder);
            current.unlock();
            const uint32_t decision = window->AskLocalFileError(IClassicalFileTransferStatusHandlerClient::WriteFailed,
                                                                name, localFolder, error, true);
            current.lock();
            if (IsStopRequested())
                return;
            if (decision == ResumeType_Ignore || decision == ResumeType_Skip)
                CancelTransfer(Scope::CurrentFile, true);
            else if (decision == ResumeType_SkipAll)
                CancelTransfer(Scope::WholeTransfer, true);
            else
                RD_LOG(rdhelper::LogLevel::Error,
                       boost::wformat(L"The file could not be written because the resume type (%1%) is invalid.") %
                           decision);
            return;
        }
    }
    m_BytesMoved += data.length;
    m_SecondSize += data.length;
    // A file resumed at 300 of 1000 bytes that gets packages of 400 and 300 moves m_SecondSize to
    // 700 and then 1000, and the log names 700 bytes as received. m_FileComplete keeps a further
    // empty package from logging the file twice. The file stays open here; the next offer or
    // DownloadEnds closes it and sets its time.
    if (m_SecondSize >= m_FirstSize && !m_FileComplete) {
        m_FileComplete = true;
        const std::wstring remote = clientdownload::Wide(m_CurrentRemoteFolder + m_CurrentFileName);
        const std::wstring local = clientdownload::Wide(m_CurrentLocalFolder + m_CurrentFileName);
        const std::wstring received = fttext::Size(m_SecondSize - std::min(m_SecondSize, m_StartOffset));
        AddLog(m_StartOffset != 0
                   ? fttext::Format(L"IDS_FT_LOG_RESUME_DOWNLOAD", {remote, local, received, fttext::Size(m_FirstSize)})
                   : fttext::Format(L"IDS_FT_LOG_DOWNLOAD_FILE", {remote, local, received}),
               MessageType::LogLine, 0);
    }
    // The partner waits for the acknowledgement before it reads the next package: it goes out
    // first, and the window hears of the progress while that package is on its way.
    if (!IsStopRequested()) {
        BCommand acknowledgement = MakeCommand(RDCmdFT_ReceivedFilePackage);
        SetPackageAcknowledgement(acknowledgement, m_CurrentFileNumber);
        if (!SendCommand(acknowledgement))
            RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed while sending RDCmdFT_ReceivedFilePackage");
    }
    ReportProgress();
}

void CFileTransferThreadClient::DownloadEnds()
{
    std::lock_guard current(m_CurrentLock);
    ResetToIdle();
    // The last file has no following offer to close it, so it is closed here with its time.
    // DownloadAborted closes without one, as its file may be incomplete.
    m_File.CloseWithTime(m_ModificationTime);
    if (const auto window = Window())
        window->TransferEnded(IClassicalFileTransferStatusHandlerClient::EndedDownload);
}

// A denial ends the whole download, and the window hears of that before HandleError deals with the
// command. Other errors concern one file: the user chooses between giving up that file and giving
// up the transfer, and without a window the file is skipped.
void CFileTransferThreadClient::DownloadError(const BCommand& command)
{
    std::unique_lock current(m_CurrentLock);
    const uint32_t code = command.GetParamU32(FTParam::ErrorCode).value;
    if (code == RDFTError_Denied) {
        if (const auto window = Window())
            window->TransferEnded(IClassicalFileTransferStatusHandlerClient::EndedDownload);
        HandleError(command);
        return;
    }
    uint32_t decision = ResumeType_Skip;
    if (const auto window = Window()) {
        std::wstring path = command.GetParamString(FTParam::FilePath).value;
        // An error that names no path is shown with the name of the current file. The text is
        // built before the lock is released, because that name may change afterwards.
        if (path.empty())
            path = clientdownload::Wide(m_CurrentFileName);
        const std::wstring localFolder = clientdownload::Wide(m_CurrentLocalFolder);
        current.unlock();
        decision = window->AskRemoteError(path, localFolder, code, command.GetParamU32(FTParam::SystemError).value);
        current.lock();
    }
    if (decision == ResumeType_Ignore || decision == ResumeType_Skip)
        CancelTransfer(Scope::CurrentFile, true);
    else if (decision == ResumeType_SkipAll)
        CancelTransfer(Scope::WholeTransfer, true);
    else
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"(RDCmdFT_ReplyError) File download could not be done because the resume type (%1%) is "
                              L"invalid.") %
                   decision);
}

void CFileTransferThreadClient::DownloadAborted()
{
    std::lock_guard current(m_CurrentLock);
    ResetToIdle();
    m_File.Close();
}

// The handlers call this with m_CurrentLock held, so the window gets values that belong together.
// Its implementation must return promptly and must not wait for a thread that needs this lock.
void CFileTransferThreadClient::ReportProgress()
{
    if (const auto window = Window())
        window->UpdateProgress(m_CurrentFileNumber, clientdownload::Wide(m_CurrentFileName), m_FirstSize, m_SecondSize,
                               clientdownload::Wide(m_CurrentLocalFolder), m_BytesMoved);
}

void CFileTransferThreadClient::ReportTotals()
{
    if (const auto window = Window())
        window->UpdateTotals(m_TotalFiles, m_TotalBytes);
}

} // namespace rddatatransceiver
