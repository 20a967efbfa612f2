#include "remotesupport/CSendFileModule_Server.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "data/FileInfoList.h"
#include "data/LegacyFileInfo.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CFileManager.h"
#include "session/HelperFuncs.h"
#include "remotesupport/ISendFileModuleUIReceiver.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rdremotesupport {

namespace sendfileserver {

// Partner names in the texts the user sees: no control characters, no screenful.
constexpr std::size_t kShownNameLength = 255;

std::wstring Text(const wchar_t* key, const std::wstring& first, const std::wstring& second = {})
{
    boost::wformat format(GetLocalizedWString(key));
    format.exceptions(boost::io::no_error_bits);
    return (format % rdclientbase::HelperFuncs::LogField(first, kShownNameLength) % second).str();
}

std::optional<uint32_t> U32(const rdhelper::BCommand& command, uint8_t id)
{
    const rdhelper::ByteArrayTuple bytes = command.GetParam(id);
    if (bytes.length == 0)
        return std::nullopt;
    if (bytes.length < 4)
        return 0u;
    return uint32_t(bytes.data[0]) | uint32_t(bytes.data[1]) << 8 | uint32_t(bytes.data[2]) << 16 |
           uint32_t(bytes.data[3]) << 24;
}

std::optional<uint8_t> U8(const rdhelper::BCommand& command, uint8_t id)
{
    const rdhelper::ByteArrayTuple bytes = command.GetParam(id);
    if (bytes.length == 0)
        return std::nullopt;
    return bytes.data[0];
}

bool WriteAll(int fd, const uint8_t* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= size_t(written);
    }
    return true;
}

} // namespace sendfileserver

CSendFileModule_Server::CSendFileModule_Server(uint32_t supportedLow, uint32_t supportedHigh,
                                               std::weak_ptr<RSModuleManager_Base> manager)
    : CSendFileModule_Server(
          supportedLow, supportedHigh, std::move(manager),
          std::filesystem::path(rdhelper::WStringToUtf8(rdclientbase::CFileManager::GetDownloadFolder())))
{
}

CSendFileModule_Server::CSendFileModule_Server(uint32_t supportedLow, uint32_t supportedHigh,
                                               std::weak_ptr<RSModuleManager_Base> manager,
                                               std::filesystem::path downloadFolder)
    : CSendFileModule_Base(supportedLow, supportedHigh, std::move(manager)), m_downloadFolder(std::move(downloadFolder)),
      m_log(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"CSendFileModule_Server"); }))
{
}

CSendFileModule_Server::~CSendFileModule_Server()
{
    RemoveUnfinished();
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

std::optional<std::wstring> CSendFileModule_Server::CheckOfferedFile(const rddatatransceiver::LegacyFileInfo& file)
{
    const std::wstring name = file.GetName();
    if (file.IsDirectory())
        return sendfileserver::Text(L"IDS_SENDFILE_FOLDER_REFUSED", name);
    if (name.empty() || name == L"." || name == L".." ||
        name.find_first_of(std::wstring(L"/\\\0", 3)) != std::wstring::npos ||
        rdhelper::WStringToUtf8OrEmpty(name).empty())
        return sendfileserver::Text(L"IDS_SENDFILE_FILE_NAME_REFUSED", name);
    if (file.GetSize() > kMaxFileSize)
        return sendfileserver::Text(L"IDS_SENDFILE_FILE_TOO_LARGE", name, std::to_wstring(kMaxFileSize));
    return std::nullopt;
}

bool CSendFileModule_Server::ProcessRDCommand(const rdhelper::BCommand& command, const Session&)
{
    Notices notices;
    bool taken = false;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        switch (command.GetType()) {
        case kCmdDataTransceiverInit:
            taken = ReceivedInit(command);
            break;
        case kCmdDataTransceiverInfos:
            taken = ReceivedInfos(command, notices);
            break;
        case kCmdDataTransceiverChunks:
            taken = ReceivedChunk(command, notices);
            break;
        default:
            return false;
        }
    }
    Deliver(notices);
    return taken;
}

bool CSendFileModule_Server::ReceivedInit(const rdhelper::BCommand& command)
{
    const std::optional<uint8_t> feature = sendfileserver::U8(command, kParamFeature);
    if (!feature) {
        RD_LOG_LIMITED(*m_log, L"Malformed Transceiver Init", rdhelper::LogLevel::Error,
                       boost::wformat(L"CSendFileModule_Base::Received_DataTransceiverInitFromRemote: Malformed "
                                      L"Transceiver Init %1%") %
                           int(kParamFeature));
        return false;
    }
    if (*feature != kFeatureSendFile)
        return false;
    const uint32_t id = sendfileserver::U32(command, kParamTransceiverId).value_or(0);
    if (id == 0) {
        RD_LOG_LIMITED(*m_log, L"data transceiver ID invalid", rdhelper::LogLevel::Error,
                       L"CSendFileModule_Base::Received_DataTransceiverInitFromRemote: data transceiver ID invalid!");
        return false;
    }
    m_transceiverId = id;
    return true;
}

bool CSendFileModule_Server::ReceivedInfos(const rdhelper::BCommand& command, Notices& notices)
{
    if (m_transceiverId == 0 || sendfileserver::U32(command, kParamTransceiverId) != m_transceiverId) {
        RD_LOG_LIMITED(*m_log, L"not properly initialized", rdhelper::LogLevel::Error,
                       L"CSendFileModule_Base::ProcessFileInfoCommand: data transceiver not properly initialized!");
        return false;
    }
    const rdhelper::ByteArrayTuple block = command.GetParam(kParamFileList);
    const auto list = rddatatransceiver::ReadFileInfoList(block.begin(), block.length);
    if (!list) {
        RD_LOG_LIMITED(*m_log, L"malformed data entry", rdhelper::LogLevel::Error,
                       L"DT: DataTransceiverRDCommands: malformed data entry");
        return false;
    }
    // One error for the list, however many of its offers are declined.
    uint32_t declined = 0;
    std::wstring firstError;
    for (const rddatatransceiver::LegacyFileInfo& file : list->Records()) {
        const std::optional<std::wstring> error = Offer(file, declined == 0);
        if (!error)
            continue;
        RD_LOG_LIMITED(*m_log, L"offered file declined", rdhelper::LogLevel::Warning,
                       boost::wformat(L"CSendFileModule_Server: offered file %1% declined") % file.GetID());
        if (declined++ == 0)
            firstError = *error;
    }
    if (declined > 0) {
        std::wstring error = firstError;
        if (declined > 1) {
            boost::wformat format(GetLocalizedWString(L"IDS_SENDFILE_FILES_DECLINED"));
            format.exceptions(boost::io::no_error_bits);
            error = (format % declined % firstError).str();
        }
        notices.push_back([error](ISendFileModuleUIReceiver& receiver) { receiver.ShowError(error); });
    }
    return true;
}

std::optional<std::wstring> CSendFileModule_Server::Offer(const rddatatransceiver::LegacyFileInfo& file, bool describe)
{
    const uint32_t id = file.GetID();
    const std::wstring name = file.GetName();
    // ID 0 stands for no file; a file offered again keeps its reception.
    if (id == 0 || m_aborted || m_receptions.count(id))
        return std::nullopt;
    if (auto error = CheckOfferedFile(file))
        return error;
    if (m_receptions.size() >= kMaxHeldOffers)
        return describe ? sendfileserver::Text(L"IDS_SENDFILE_TOO_MANY_FILES", name, std::to_wstring(kMaxHeldOffers))
                        : std::wstring();
    if (!OpenFolder())
        return sendfileserver::Text(L"IDS_SENDFILE_FILE_WRITE_FAILED", name);
    struct stat there {};
    if (::fstatat(m_folderFd, rdhelper::WStringToUtf8OrEmpty(name).c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0)
        return sendfileserver::Text(L"IDS_SENDFILE_FILE_EXISTS", name);
    Reception reception;
    reception.name = name;
    reception.size = file.GetSize();
    m_receptions.emplace(id, std::move(reception));
    return std::nullopt;
}

bool CSendFileModule_Server::OpenFolder()
{
    if (m_folderFd >= 0)
        return true;
    std::error_code ec;
    std::filesystem::create_directories(m_downloadFolder, ec);
    m_folderFd = ::open(m_downloadFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0)
        RD_LOG_LIMITED(*m_log, L"download directory", rdhelper::LogLevel::Error,
                       L"CSendFileModule_Server::RequestAutoDownloadFiles: user download directory could not be "
                       L"determined");
    return m_folderFd >= 0;
}

bool CSendFileModule_Server::ReceivedChunk(const rdhelper::BCommand& command, Notices& notices)
{
    if (m_transceiverId == 0 || sendfileserver::U32(command, kParamTransceiverId) != m_transceiverId)
        return false;
    const auto found = m_receptions.find(sendfileserver::U32(command, kParamFileId).value_or(0));
    if (found == m_receptions.end())
        return true;
    Reception& reception = found->second;
    const rdhelper::ByteArrayTuple data = command.GetParam(kParamData);
    if (data.length > reception.size - reception.written) {
        Fail(reception, sendfileserver::Text(L"IDS_SENDFILE_FILE_INCOMPLETE", reception.name), notices);
    } else if (const AppendResult result = Append(reception, data.begin(), data.length); result != AppendResult::Written) {
        const bool replaced = result == AppendResult::Replaced;
        const bool exists = replaced || (!reception.created && errno == EEXIST);
        Fail(reception,
             sendfileserver::Text(exists ? L"IDS_SENDFILE_FILE_EXISTS" : L"IDS_SENDFILE_FILE_WRITE_FAILED",
                                  reception.name),
             notices);
    } else {
        reception.written += data.length;
        if (sendfileserver::U8(command, kParamEndOfFile)) {
            if (reception.written == reception.size)
                reception.finished = true;
            else
                Fail(reception, sendfileserver::Text(L"IDS_SENDFILE_FILE_INCOMPLETE", reception.name), notices);
        }
    }
    if (reception.finished)
        Settle(found);
    Report(notices);
    return true;
}

bool CSendFileModule_Server::IsCreatedFile(const Reception& reception, const struct stat& found)
{
    // An inode freed by a removal is soon given to the next new file: its size tells the two apart.
    return S_ISREG(found.st_mode) && uint64_t(found.st_dev) == reception.device &&
           uint64_t(found.st_ino) == reception.inode && uint64_t(found.st_size) == reception.written;
}

CSendFileModule_Server::AppendResult CSendFileModule_Server::Append(Reception& reception, const uint8_t* data,
                                                                     size_t length)
{
    // Created by the first chunk, never over a file that is there, never through a link; opened
    // only for each chunk, so that a partner's many offers hold no descriptors. Whatever stands
    // under the name later (a FIFO must not block the open) is written only when it is still the
    // regular file created here.
    const int flags = O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC |
                      (reception.created ? O_APPEND : O_CREAT | O_EXCL);
    const int fd = ::openat(m_folderFd, rdhelper::WStringToUtf8OrEmpty(reception.name).c_str(), flags, 0600);
    if (fd < 0)
        return reception.created && errno == ENXIO ? AppendResult::Replaced : AppendResult::Failed;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        ::close(fd);
        return AppendResult::Failed;
    }
    if (!reception.created) {
        reception.created = true;
        reception.device = uint64_t(opened.st_dev);
        reception.inode = uint64_t(opened.st_ino);
    } else if (!IsCreatedFile(reception, opened)) {
        ::close(fd);
        return AppendResult::Replaced;
    }
    const bool written = sendfileserver::WriteAll(fd, data, length);
    if (!written && ::fstat(fd, &opened) == 0)
        reception.written = uint64_t(opened.st_size); // what removal finds
    ::close(fd);
    return written ? AppendResult::Written : AppendResult::Failed;
}

void CSendFileModule_Server::Fail(Reception& reception, const std::wstring& error, Notices& notices)
{
    Remove(reception);
    notices.push_back([error](ISendFileModuleUIReceiver& receiver) { receiver.ShowError(error); });
}

void CSendFileModule_Server::Remove(Reception& reception)
{
    // Only what this module created, and only while that file still stands under the name.
    if (reception.created) {
        const std::string name = rdhelper::WStringToUtf8OrEmpty(reception.name);
        struct stat there {};
        if (::fstatat(m_folderFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && IsCreatedFile(reception, there))
            ::unlinkat(m_folderFd, name.c_str(), 0);
    }
    reception.created = false;
    reception.finished = reception.failed = true;
}

void CSendFileModule_Server::Report(Notices& notices)
{
    uint64_t total = m_settledBytes, done = m_settledBytes;
    const uint32_t failed = m_failedCount;
    const auto running = m_receptions.size();
    std::wstring last = m_lastReceived;
    for (const auto& [id, reception] : m_receptions) {
        total += reception.size;
        done += reception.written;
        if (reception.written > 0)
            last = reception.name;
    }
    SendFileNotificationInfo info;
    info.targetFolder = rdhelper::Utf8ToWString(m_downloadFolder.string());
    if (!last.empty())
        info.filePath = info.targetFolder + L"/" + last;
    if (running > 0) {
        const int32_t percent = total ? int32_t(done * 100 / total) : 0;
        if (percent == m_reportedPercent)
            return;
        m_reportedPercent = percent;
        info.state = SendFileNotificationInfo::kRunning;
        info.value = percent;
        info.canCancel = true;
        info.message = GetLocalizedWString(L"IDS_SENDFILE_RECV_OPERATION_IN_PROGRESS");
    } else {
        m_reportedPercent = -1;
        info.state = SendFileNotificationInfo::kFinished;
        info.succeeded = failed == 0;
        info.value = 100;
        info.message = failed ? sendfileserver::Text(L"IDS_SENDFILE_ABORT_TRANSFER_MESSAGE", std::to_wstring(failed))
                              : GetLocalizedWString(L"IDS_SENDFILE_RECV_OPERATION_SUCCESSFUL");
    }
    notices.push_back([info](ISendFileModuleUIReceiver& receiver) { receiver.UpdateProgressNotification(info); });
}

void CSendFileModule_Server::AbortInternal()
{
    Notices notices;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_aborted = true;
        const bool unfinished = !m_receptions.empty();
        RemoveUnfinished();
        if (unfinished)
            Report(notices);
    }
    Deliver(notices);
}

bool CSendFileModule_Server::OnStarted(const Session&)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    m_aborted = false;
    m_receptions.clear();
    m_settledBytes = 0;
    m_failedCount = 0;
    m_lastReceived.clear();
    m_reportedPercent = -1;
    return true;
}

void CSendFileModule_Server::OnStopped()
{
    const std::lock_guard<std::mutex> lock(m_lock);
    m_aborted = true;
    RemoveUnfinished();
}

void CSendFileModule_Server::RemoveUnfinished()
{
    while (!m_receptions.empty()) {
        Remove(m_receptions.begin()->second);
        Settle(m_receptions.begin());
    }
}

void CSendFileModule_Server::Settle(std::map<uint32_t, Reception>::iterator entry)
{
    const Reception& reception = entry->second;
    m_settledBytes += reception.size;
    if (reception.failed)
        ++m_failedCount;
    else if (reception.written > 0)
        m_lastReceived = reception.name;
    m_receptions.erase(entry);
}

void CSendFileModule_Server::Deliver(const Notices& notices) const
{
    if (notices.empty())
        return;
    const std::shared_ptr<ISendFileModuleUIReceiver> receiver = GetUIReceiver();
    if (!receiver) {
        RD_LOG_LIMITED(*m_log, L"receiver is NULL", rdhelper::LogLevel::Error, L"CSendFileModule_Server: receiver is NULL");
        return;
    }
    for (const auto& notice : notices)
        notice(*receiver);
}

} // namespace rdremotesupport
