// Receiving files and folders from the partner: the request, the data phase's new folders and
// files, their packages and the questions about files that exist here.
//
// The host confirms one folder for the receive. The partner names every folder and file with a
// full path of its own choosing, so each one must lie below that folder: it is reached from the
// folder's descriptor one level at a time without following links ("." and ".." refused), and a
// path that leads elsewhere is refused as denied while the receive goes on. A new file never
// replaces what is there unless the partner answered the question about it.
#include "data/FileTransferServerThread.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CFileManager.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace rddatatransceiver {

namespace serverreceive {

// Keys of the localized log texts. The same key also names the kind of line when it is handed to
// the log.
constexpr const wchar_t* kTextWriteFile = L"IDS_FT_SRV_MSG_WRITE_FILE";
constexpr const wchar_t* kTextResumeFile = L"IDS_FT_SRV_MSG_RESUME_FILE";
constexpr const wchar_t* kTextSkip = L"IDS_FT_SRV_MSG_SKIP";
constexpr const wchar_t* kTextSkipAll = L"IDS_FT_SRV_MSG_SKIPALL";
constexpr const wchar_t* kTextFolderCreated = L"IDS_FT_SRV_MSG_FOLDER_CREATED";
constexpr const wchar_t* kTextErrorGetFile = L"IDS_FT_SRV_MSG_ERROR_GET_FILE";

// A path of the partner with "/" separators: one that has none is read as written with "\".
std::string Normalised(const std::wstring& path)
{
    std::string text = rdhelper::WStringToUtf8OrEmpty(path);
    // A backslash is a legal character in a file name here, so it is only taken as a separator
    // when the path has no "/" at all: "a\b" becomes "a/b", but "/x/a\b" stays as it is.
    if (text.find('/') == std::string::npos)
        std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The folder without its closing "/"; the root becomes empty, so that "/" + rest is below it.
std::string WithoutClosingSlash(std::string folder)
{
    // A loop, since several slashes may close the path: "/home/u//" becomes "/home/u".
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// The part of `path` after `base` and its "/"; none when the path does not begin so. The base
// itself gives an empty part when `allowBase`.
std::optional<std::string> Below(const std::string& path, const std::string& base, bool allowBase)
{
    if (allowBase && WithoutClosingSlash(path) == base)
        return std::string();
    // The character after the base must be "/", or a sibling with the same beginning would pass.
    // With base "/home/u", "/home/u/a/b" gives "a/b", while "/home/u2/b" gives none. A base
    // emptied from the root works too: "/a" gives "a". The size test comes first, so that the
    // index stays inside the path and the part is not empty.
    if (path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 || path[base.size()] != '/')
        return std::nullopt;
    return path.substr(base.size() + 1);
}

void SetRecord(rdhelper::BCommand& command, const WIN32_FIND_DATAW* record)
{
    // Without a record the parameter is still sent, at its full size and filled with zeros.
    uint8_t bytes[kFindDataSize] = {};
    if (record)
        WriteFindData(*record, bytes);
    command.SetParam(FTParam::FindData, bytes, int32_t(kFindDataSize));
}

// After the folder refused to open `relative`: whether a link stands on the way (or the result lies
// elsewhere), as against a plain file in the way of a folder to be made, which is an error of the
// file system (errno ENOTDIR then).
bool LeadsElsewhere(DownloadTargetFolder& folder, const std::string& relative)
{
    const auto parts = DownloadTargetFolder::SplitRelative(relative);
    if (!parts)
        return true;
    std::string prefix;
    for (const std::string& part : *parts) {
        // Each round reopens the way down to the parent without creating anything, then looks at
        // the next part by name without following it. For "a/b/", the first round looks at "a" in
        // the folder itself and the second at "b" in "a/". A part that can't be looked at counts
        // as leading elsewhere.
        const UniqueFd parent = folder.OpenFolder(prefix, false);
        struct stat own {};
        if (!parent.IsOpen() || ::fstatat(parent.Get(), part.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISLNK(own.st_mode))
            return true;
        if (!S_ISDIR(own.st_mode)) {
            // The callers send errno to the partner right after a false result, so it has to be
            // set here; the calls above may have left another value in it.
            errno = ENOTDIR;
            return false;
        }
        prefix += part + "/";
    }
    return true;
}

} // namespace serverreceive

// Prepares an upload: checks the target folder and the chosen names, asks for the right to upload,
// opens the folder and tells the partner to begin. The checks come before the question, so the
// host is not asked about a request that would be refused anyway. The uploading state is entered
// at the start, which is why each refusal below has to return to the normal state.
void CFileTransferThreadServer::HandleReceiveFiles(const rdhelper::BCommand& command)
{
    {
        std::lock_guard lock(StateMutex());
        InsertState(kStateUploading);
        InsertState(RDCmdFT_ReplyBeginFileTransfer);
    }
    // A file or folder still open from an earlier upload is let go first. The file is closed
    // without the partner's time, as it was not finished in the regular way.
    CloseReceivedFile(false);
    m_ReceiveFolder.Close();
    const std::vector<std::string> names = GetParamPathList(command, FTParam::PathList, &PartnerLog());
    const std::wstring folderText = command.GetParamString(FTParam::TargetPath).value;
    const std::string folder = rdhelper::WStringToUtf8OrEmpty(folderText);

    // Ends the attempt in three steps: normal state, a denied reply to the partner, a line in the
    // process log. `why` is the limiter's key, so repeated refusals of one kind share one
    // allowance whatever path their lines show.
    const auto refuse = [&](const wchar_t* why, const std::wstring& line) {
        SetStateNormal();
        rdhelper::BCommand refusal = MakeCommand(RDCmdFT_ReplyError);
        refusal.SetParamU32(FTParam::ErrorCode, RDFTError_Denied);
        refusal.SetParamU32(FTParam::Reason, FTServerAction_Upload);
        SendCommand(refusal);
        RD_LOG_LIMITED(PartnerLog(), why, rdhelper::LogLevel::Error, line);
    };
    const auto noFolder = [&] {
        refuse(L"CFileTransferThreadServer::HandleReceiveFiles: no folder",
               (boost::wformat(L"CFileTransferThreadServer::HandleReceiveFiles: refused the upload into '%1%', "
                               L"which is no folder of this computer.") %
                Field(folderText))
                   .str());
    };
    // Every file is checked against this folder: it must be one that the host can be shown.
    if (folder.empty() || folder.front() != '/' ||
        rdclientbase::CFileManager::GetPathKind(folder) != rdclientbase::CFileManager::PathKindDirectory) {
        noFolder();
        return;
    }
    // And against the names the host is shown: the items chosen in one folder, each a plain name.
    m_ReceiveNames.clear();
    // The loop works on copies, so `names` keeps the closing "/" of folders for the host's
    // question, while the set holds bare names: "docs/" is stored as "docs". One bad name, such as
    // "a/b", empties the set and so refuses the whole upload. An empty list from the partner ends
    // the same way.
    for (std::string name : names) {
        // A folder's name comes with its "/".
        if (!name.empty() && name.back() == '/')
            name.pop_back();
        if (!DownloadTargetFolder::IsPlainName(name)) {
            m_ReceiveNames.clear();
            break;
        }
        m_ReceiveNames.insert(std::move(name));
    }
    if (m_ReceiveNames.empty()) {
        refuse(L"CFileTransferThreadServer::HandleReceiveFiles: names",
               L"CFileTransferThreadServer::HandleReceiveFiles: refused an upload whose names are not plain names "
               L"of one folder.");
        return;
    }
    if (!CheckRights(FTServerAction_Upload, [&](IClassicalFileTransferStatusHandlerServer& handler) {
            return handler.ConfirmReceiveFiles(names, folderText);
        })) {
        SetStateNormal();
        return;
    }
    // The folder may have gone or changed while the host was being asked, so opening it can fail
    // although the check above passed. From here on paths are resolved from this open folder and
    // no longer from its name.
    if (!m_ReceiveFolder.Open(folder)) {
        noFolder();
        return;
    }
    // Kept in the partner's own spelling, because the paths of the data phase are compared with it
    // first; the folder's resolved path is the second choice.
    m_ReceiveBase = serverreceive::WithoutClosingSlash(folder);
    rdhelper::BCommand goAhead = MakeCommand(RDCmdFT_RequestDownload);
    if (!SendCommand(goAhead))
        RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed while sending RDCmdFT_RequestDownload.");
}

// Takes the commands of a running upload and returns whether the command was one of them. Outside
// the uploading state nothing is touched, so the caller can treat the command in another way.
bool CFileTransferThreadServer::ProcessUploadFileTransferCommands(const rdhelper::BCommand& command)
{
    if (!IsInState(kStateUploading))
        return false;
    switch (command.GetType()) {
    case RDCmdFT_ReplyBeginFileTransfer: {
        CloseReceivedFile(false);
        {
            // One lock covers the whole change, so another thread that takes it can't see the
            // begin state gone and the states of the data phase not yet there.
            std::lock_guard lock(StateMutex());
            InsertState(RDCmdFT_ReplyNewFile);
            EraseState(RDCmdFT_ReplyBeginFileTransfer);
            InsertState(RDCmdFT_ReplyEndFileTransfer);
            InsertState(RDCmdFT_ReplyNewDirectory);
        }
        AddLogLine(kTextProcessTransfer, GetLocalizedWString(kTextProcessTransfer), kLogInformation);
        return true;
    }
    case RDCmdFT_ReplyNewFile:
        ReceiveNewFile(command);
        return true;
    case RDCmdFT_ReceivedFilePackage:
        ReceivePackage(command);
        return true;
    case RDCmdFT_ReplyNewDirectory:
        ReceiveFolder(command);
        return true;
    case RDCmdFT_ReplyEndFileTransfer:
        SetStateNormal();
        // The last file has no successor whose announcement would close it, so the end of the
        // transfer does, and gives it the partner's time.
        CloseReceivedFile(true);
        m_ReceiveFolder.Close();
        AddLogLine(kTextProcessFinished, GetLocalizedWString(kTextProcessFinished), kLogInformation);
        return true;
    case RDCmdFT_ReplyError:
        ReceivePartnerError(command);
        return true;
    case RDCmdFT_Abort:
        // The flag decides the reach: true ends the upload, false gives up only the file being
        // received.
        StopUpload(command.GetParamBool(FTParam::AbortAll).value, true);
        return true;
    default:
        RD_LOG_LIMITED(PartnerLog(), L"A branch in ProcessUploadFileTransferCommands was executed.",
                       rdhelper::LogLevel::Warning,
                       L"A branch in ProcessUploadFileTransferCommands was executed. But it is invalid!");
        return false;
    }
}

// Splits a path of the partner into the folder part, relative to the upload's folder, and the file
// name; none means refuse. With base "/home/u" and the chosen name "docs", "/home/u/docs/x/a.txt"
// gives "docs/x/" and "a.txt". With `folderOnly` the whole rest is the first part and the second
// stays empty.
std::optional<std::pair<std::string, std::string>>
CFileTransferThreadServer::ReceivedPathParts(const std::wstring& path, bool folderOnly) const
{
    const std::string text = serverreceive::Normalised(path);
    // A zero character would end the name early in the system calls, which would then act on
    // another path than the one checked here.
    if (text.empty() || text.find('\0') != std::string::npos || !m_ReceiveFolder.IsOpen())
        return std::nullopt;
    // As the partner named the folder, or as it is after its links.
    std::optional<std::string> rest = serverreceive::Below(text, m_ReceiveBase, folderOnly);
    if (!rest)
        rest = serverreceive::Below(text, serverreceive::WithoutClosingSlash(m_ReceiveFolder.Path()), folderOnly);
    if (!rest || !DownloadTargetFolder::SplitRelative(*rest))
        return std::nullopt;
    // Only below the names the host was shown (or the folder itself): anything else in the folder
    // is not the upload's.
    if (!(folderOnly && rest->empty()) && !m_ReceiveNames.count(rest->substr(0, rest->find('/'))))
        return std::nullopt;
    if (folderOnly)
        return std::make_pair(*rest, std::string());
    const std::size_t slash = rest->rfind('/');
    std::string name = slash == std::string::npos ? *rest : rest->substr(slash + 1);
    std::string parent = slash == std::string::npos ? std::string() : rest->substr(0, slash + 1);
    if (!DownloadTargetFolder::IsPlainName(name))
        return std::nullopt;
    return std::make_pair(std::move(parent), std::move(name));
}

// Refuses a single path while the upload goes on: the folder stays open and the state returns to
// waiting for the next file.
void CFileTransferThreadServer::RefuseReceivedPath(const std::wstring& path)
{
    AwaitNewFile();
    rdhelper::BCommand refusal = MakeCommand(RDCmdFT_ReplyError);
    refusal.SetParamU32(FTParam::ErrorCode, RDFTError_Denied);
    refusal.SetParamU32(FTParam::Reason, FTServerAction_Upload);
    if (!SendCommand(refusal))
        RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed while sending RDCmdFT_ReplyError.");
    RD_LOG_LIMITED(PartnerLog(), L"CFileTransferThreadServer: received path outside", rdhelper::LogLevel::Error,
                   boost::wformat(L"CFileTransferThreadServer::ProcessUploadFileTransferCommands: refused the path "
                                  L"'%1%', which does not lie below the folder of the upload.") %
                       Field(path));
}

// Closes the current file. The partner's time is set only on a file that ended regularly; the
// paths that give a file up pass false.
void CFileTransferThreadServer::CloseReceivedFile(bool setTime)
{
    if (setTime)
        m_ReceiveFile.CloseWithTime(m_UploadFileTime);
    else
        m_ReceiveFile.Close();
}

// Opens the target for an announced file, in this order: close the previous file, check the path,
// reach its folder, ask about a file already there, open. On success the partner gets the offset
// from which to send.
void CFileTransferThreadServer::ReceiveNewFile(const rdhelper::BCommand& command)
{
    // This has to come before m_UploadFileTime is overwritten below, or the previous file would be
    // closed with the new file's time.
    CloseReceivedFile(true);
    // Only a whole 8-byte time is the partner's; anything else leaves the file the time of now.
    const auto lastWrite = command.GetParamInt64(FTParam::LastWriteTime);
    m_UploadFileTime = lastWrite.length != 0 ? UnixTimeFromFileTime(lastWrite.value) : int64_t(std::time(nullptr));
    m_ReceivePath = command.GetParamString(FTParam::FilePath).value;
    m_ReceiveSize = command.GetParamUInt64(FTParam::Size).value;
    // Counts the bytes the file holds so far. ReceivePackage measures it against m_ReceiveSize, so
    // both start afresh with each announcement.
    m_ReceiveLength = 0;

    const auto parts = ReceivedPathParts(m_ReceivePath, false);
    if (!parts) {
        RefuseReceivedPath(m_ReceivePath);
        return;
    }
    const auto& [relativeFolder, name] = *parts;
    bool refused = false;
    // Missing levels are created on the way. `refused` separates a path that was turned down from
    // a failed system call, whose errno goes to the partner below.
    const UniqueFd folder = m_ReceiveFolder.OpenFolder(relativeFolder, true, &refused);
    if (!folder.IsOpen()) {
        if (refused && serverreceive::LeadsElsewhere(m_ReceiveFolder, relativeFolder))
            RefuseReceivedPath(m_ReceivePath);
        else
            SendError(RDFTError_CreateTargetFolder, uint32_t(errno));
        return;
    }
    // A link in the target's place is never written through, whatever the partner answers.
    struct stat own {};
    const bool present = ::fstatat(folder.Get(), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0;
    if (present && S_ISLNK(own.st_mode)) {
        RefuseReceivedPath(m_ReceivePath);
        return;
    }
    bool notPlain = false;
    // `existing` stays empty when nothing is there or when Inspect gives no result. In both cases
    // no question is asked and the mode remains CreateNew.
    const auto existing = present ? m_ReceiveFolder.Inspect(folder.Get(), name, true, notPlain) : std::nullopt;
    WIN32_FIND_DATAW record{};
    if (existing)
        record = rdclientbase::CFileManager::MakeFindData(rdhelper::Utf8ToWString(name), false, false, false,
                                                          existing->length, existing->modificationTime);

    // A new file needs no question, so it goes straight into the writing branch below.
    uint32_t answer = ResumeType_Replace;
    if (existing) {
        rdhelper::BCommand query = MakeCommand(RDCmdFT_ReplyError);
        query.SetParamU32(FTParam::ErrorCode, RDFTError_FileExists);
        query.SetParamU32(FTParam::SystemError, 0);
        query.SetParamU32(FTParam::ResumeType, ResumeType_Skip);
        query.SetParamUInt64(FTParam::Size, existing->length);
        query.SetParamU32(FTParam::Crc, existing->crcComplete ? existing->crc : 0);
        serverreceive::SetRecord(query, &record);
        query.SetParamString(FTParam::FilePath, m_ReceivePath);
        // Stands when the question brings no answer, and ends the upload without an abort line.
        answer = ResumeType_Ignore;
        // SendUploadQuery puts the partner's reply in place of the query, so this reads the answer
        // and not the ResumeType_Skip set above.
        if (SendUploadQuery(query))
            answer = query.GetParamU32(FTParam::ResumeType).value;
    }
    AwaitNewFile();

    DownloadTargetFolder::OpenMode mode = DownloadTargetFolder::OpenMode::CreateNew;
    switch (answer) {
    case ResumeType_Replace:
    case ResumeType_Resume: {
        {
            std::lock_guard lock(StateMutex());
            // A file is about to be received, so the state changes from waiting for an
            // announcement to waiting for packages.
            EraseState(RDCmdFT_ReplyNewFile);
            InsertState(RDCmdFT_ReceivedFilePackage);
        }
        const bool resume = answer == ResumeType_Resume;
        AddLogLineFormatted(resume ? serverreceive::kTextResumeFile : serverreceive::kTextWriteFile, m_ReceivePath,
                            L"");
        // Only a file that the question was about may be emptied or added to.
        if (existing)
            mode = resume ? DownloadTargetFolder::OpenMode::KeepContent : DownloadTargetFolder::OpenMode::Truncate;
        break;
    }
    default:
        // Skip, skip all and ignore are dealt with there; no file is opened for them.
        EndFileOnAnswer(answer);
        return;
    }

    if (m_ReceiveFolder.OpenFile(folder.Get(), name, mode, m_ReceiveFile)) {
        const int64_t end = mode == DownloadTargetFolder::OpenMode::KeepContent ? m_ReceiveFile.SeekToEnd() : 0;
        // A resumed file counts what it already holds. With 300 bytes of an announced 1000
        // present, the partner is told offset 300 and may send 700 more. A new or emptied file
        // starts at 0, as does one whose end can't be found.
        m_ReceiveLength = end > 0 ? uint64_t(end) : 0;
        rdhelper::BCommand ready = MakeCommand(RDCmdFT_ReplyNewFile);
        ready.SetParamUInt64(FTParam::Offset, m_ReceiveLength);
        if (!SendCommand(ready))
            RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed while sending RDCmdFT_ReplyNewFile.");
        return;
    }

    // Saved at once, because the calls that build and send the query may change errno.
    const int error = errno;
    rdhelper::BCommand query = MakeCommand(RDCmdFT_ReplyError);
    query.SetParamU32(FTParam::ErrorCode, RDFTError_FileAccess);
    query.SetParamU32(FTParam::SystemError, uint32_t(error));
    query.SetParamUInt64(FTParam::Size, existing ? existing->length : 0);
    serverreceive::SetRecord(query, existing ? &record : nullptr);
    query.SetParamString(FTParam::FilePath, m_ReceivePath);
    {
        std::lock_guard lock(StateMutex());
        // Takes back the state set before the failed opening: no file is open, so no packages are
        // due while the partner is asked what to do.
        EraseState(RDCmdFT_ReceivedFilePackage);
        InsertState(RDCmdFT_ReplyNewFile);
        EraseState(RDCmdFT_ReplyError);
    }
    uint32_t second = ResumeType_Ignore;
    if (SendUploadQuery(query))
        second = query.GetParamU32(FTParam::ResumeType).value;
    AwaitNewFile();
    // The file could not be opened, so only the answers that give it up are acted on here; replace
    // and resume reach the log line below.
    if (EndFileOnAnswer(second))
        return;
    RD_LOG_LIMITED(PartnerLog(), L"Could not open file for upload", rdhelper::LogLevel::Error,
                   L"Could not open file for upload, because the resume type is incorrect. SendUploadQuery "
                   L"returned with invalid result.");
}

void CFileTransferThreadServer::AwaitNewFile()
{
    std::lock_guard lock(StateMutex());
    EraseState(RDCmdFT_ReceivedFilePackage);
    InsertState(RDCmdFT_ReplyNewFile);
}

// Carries out the answers that give up a file and returns whether the answer was one of them. Skip
// drops this file only, skip all ends the upload with log lines, and ignore ends it without one.
bool CFileTransferThreadServer::EndFileOnAnswer(uint32_t answer)
{
    switch (answer) {
    case ResumeType_Skip:
        StopUpload(false, true);
        AddLogLineFormatted(serverreceive::kTextSkip, m_ReceivePath, L"");
        return true;
    case ResumeType_SkipAll:
        StopUpload(true, true);
        AddLogLineFormatted(serverreceive::kTextSkipAll, L"", L"");
        return true;
    case ResumeType_Ignore:
        StopUpload(true, false);
        return true;
    default:
        return false;
    }
}

// Writes one package to the open file and acknowledges it by its number. The size is checked
// before anything is written; a package that is dropped, too large or not written gets no
// acknowledgement.
void CFileTransferThreadServer::ReceivePackage(const rdhelper::BCommand& command)
{
    // The next command may already announce another file, as no separate command marks the end of
    // this one.
    InsertState(RDCmdFT_ReplyNewFile);
    const rdhelper::ByteArrayTuple data = command.GetParam(FTParam::Package);
    const uint32_t number = command.GetParamU32(FTParam::FileNumber).value;
    if (!m_ReceiveFile.IsOpen()) {
        RD_LOG_LIMITED(PartnerLog(), L"CFileTransferThreadServer: package for no file", rdhelper::LogLevel::Error,
                       boost::wformat(L"CFileTransferThreadServer::ProcessUploadFileTransferCommands: a package of "
                                      L"file %1% arrived while no file is being received; dropped.") %
                           number);
        return;
    }
    // The announcement set the size: bytes past it would let the partner grow the file without end.
    const uint64_t room = m_ReceiveSize - std::min(m_ReceiveLength, m_ReceiveSize);
    if (data.length > kMaxPackageSize || data.length > room) {
        CloseReceivedFile(false);
        AwaitNewFile();
        SendError(RDFTError_FileAccess, EFBIG, m_ReceivePath);
        RD_LOG_LIMITED(PartnerLog(), L"CFileTransferThreadServer: package past the announced size",
                       rdhelper::LogLevel::Error,
                       boost::wformat(L"CFileTransferThreadServer::ProcessUploadFileTransferCommands: a package of %1% "
                                      L"bytes would take '%2%' past its announced %3% bytes; the file is dropped.") %
                           data.length % Field(m_ReceivePath) % m_ReceiveSize);
        return;
    }
    // An empty package writes nothing but is acknowledged like the others. Writing it would return
    // 0, which counts as a failure below.
    if (data.length != 0) {
        if (m_ReceiveFile.Write(data.data.get(), data.length) <= 0) {
            // Closing the file may change errno, so the reason of the failed write is kept for the
            // reply.
            const int error = errno;
            CloseReceivedFile(false);
            {
                std::lock_guard lock(StateMutex());
                InsertState(RDCmdFT_ReplyNewFile);
                EraseState(RDCmdFT_ReceivedFilePackage);
            }
            SendError(RDFTError_FileAccess, uint32_t(error));
            return;
        }
        m_ReceiveLength += data.length;
    }
    rdhelper::BCommand acknowledgement = MakeCommand(RDCmdFT_ReceivedFilePackage);
    // The number is widened with its sign: 5 stays 5, while 0xFFFFFFFF becomes 0xFFFFFFFFFFFFFFFF.
    SetPackageAcknowledgement(acknowledgement, uint64_t(int64_t(int32_t(number))));
    if (!SendCommand(acknowledgement))
        RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed while sending RDCmdFT_ReceivedFilePackage.");
}

// Makes a folder of the upload with its missing parents. The path goes through the same checks as
// a file's, except that the upload's folder itself is allowed.
void CFileTransferThreadServer::ReceiveFolder(const rdhelper::BCommand& command)
{
    const std::wstring path = command.GetParamString(FTParam::TargetPath).value;
    const auto parts = ReceivedPathParts(path, true);
    if (!parts) {
        RefuseReceivedPath(path);
        return;
    }
    bool refused = false;
    // The descriptor is a temporary and closes at once; only whether the folder could be opened
    // matters. Later files reach it again from the upload's folder.
    if (m_ReceiveFolder.OpenFolder(parts->first, true, &refused).IsOpen()) {
        AddLogLineFormatted(serverreceive::kTextFolderCreated, path, L"");
        return;
    }
    if (refused && serverreceive::LeadsElsewhere(m_ReceiveFolder, parts->first))
        RefuseReceivedPath(path);
    else
        SendError(RDFTError_CreateTargetFolder, uint32_t(errno));
}

// Handles an error that the partner reports on its own, not as the answer to a question, since
// SendUploadQuery takes those itself. Only skip and skip all change the upload; the error is
// logged in each case.
void CFileTransferThreadServer::ReceivePartnerError(const rdhelper::BCommand& command)
{
    const uint32_t answer = command.GetParamU32(FTParam::ResumeType).value;
    if (answer == ResumeType_SkipAll)
        StopUpload(true, true);
    else if (answer == ResumeType_Skip)
        StopUpload(false, true);
    boost::wformat text(GetLocalizedWString(serverreceive::kTextErrorGetFile));
    text.exceptions(boost::io::no_error_bits);
    AddLogLine(serverreceive::kTextErrorGetFile,
               (text % Field(command.GetParamString(FTParam::FilePath).value)).str(), kLogError);
}

// Sends a question and waits for its reply. On true, `query` holds the partner's reply; on false
// it is still the question, so a caller must not read an answer from it.
bool CFileTransferThreadServer::SendUploadQuery(rdhelper::BCommand& query)
{
    if (!SendCommand(query)) {
        RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed while trying to send a upload query command.");
        return false;
    }
    InsertState(RDCmdFT_ReplyError);
    // The receive loop does not run meanwhile: only the answer is taken here. An abort or the end
    // of the session counts as no answer and is dispatched after the question; anything else is
    // out of turn and dropped.
    for (;;) {
        const std::shared_ptr<rdhelper::BCommand> answer = WaitForCommand(std::nullopt);
        if (!answer)
            return false;
        const uint8_t type = answer->GetType();
        if (type == RDCmdFT_ReplyError) {
            query = *answer;
            return true;
        }
        if (type == RDCmdFT_Abort || type == RDCmdFT_EndSession) {
            // Kept so that the command isn't lost: the question ends unanswered, and the abort or
            // the end of the session still takes effect afterwards.
            m_AfterQuery = answer;
            return false;
        }
        RD_LOG_LIMITED(PartnerLog(), L"CFileTransferThreadServer::SendUploadQuery: out of turn",
                       rdhelper::LogLevel::Error,
                       boost::wformat(L"CFileTransferThreadServer::SendUploadQuery: command %1% arrived while the "
                                      L"answer to a question was awaited; dropped.") %
                           unsigned(type));
    }
}

// With `stop` false only the current file is given up, and the upload waits for the next one. With
// `stop` true the upload is over. `log` matters only in that second case.
void CFileTransferThreadServer::StopUpload(bool stop, bool log)
{
    CloseReceivedFile(false);
    if (!stop) {
        std::lock_guard lock(StateMutex());
        EraseState(RDCmdFT_ReceivedFilePackage);
        InsertState(RDCmdFT_ReplyNewFile);
        return;
    }
    SetStateNormal();
    // With the folder closed, ReceivedPathParts refuses every path until another upload has opened
    // one.
    m_ReceiveFolder.Close();
    if (log)
        AddLogLine(kTextAbort, GetLocalizedWString(kTextAbort), kLogInformation);
}

} // namespace rddatatransceiver
