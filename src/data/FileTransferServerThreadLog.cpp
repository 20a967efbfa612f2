/*
 * Puts the server's questions about a partner's operations to an asker and writes its log lines to
 * the process log and, when one is given, to a window. The questions about files, folders and
 * renames turn their values into cleaned fields, choose a text key and pass through Ask, which
 * builds the sentence, calls the asker under a lock and turns the pressed button into an answer. A
 * missing asker or an unknown button refuses, so permission needs an explicit press.
 */
#include "data/FileTransferServerThreadLog.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/HelperFuncs.h"

#include <boost/format.hpp>

#include <algorithm>
#include <ctime>
#include <cwchar>
#include <utility>

namespace rddatatransceiver {

FileTransferServerLog::FileTransferServerLog(Asker asker, WindowSink window)
    : m_asker(std::move(asker)), m_window(std::move(window)),
      m_processLog([] { return std::wstring(L"FileTransferServerLog"); })
{
}

void FileTransferServerLog::AddLog(const std::wstring& text, int, int, std::wstring_view key)
{
    RD_LOG_LIMITED(m_processLog, key, rdhelper::LogLevel::Info, text);
    if (!m_window)
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    wchar_t stamp[16];
    // The size passed is a count of wide characters, not bytes, hence the division. A stamp such
    // as "09:14:02 " takes nine of them and the closing zero.
    std::swprintf(stamp, sizeof stamp / sizeof stamp[0], L"%02d:%02d:%02d ", local.tm_hour, local.tm_min, local.tm_sec);
    m_window(stamp + text + L"\n");
}

// The session itself is decided by the access control, never put to the host from here.
int FileTransferServerLog::ConfirmSession()
{
    return AnswerRefuse;
}

// The keys are named from the partner's side: its upload is what this computer receives.
int FileTransferServerLog::ConfirmReceiveFiles(const std::vector<std::string>& names, const std::wstring& folder)
{
    return AskAboutNames(L"IDS_FT_SERVER_UPLOAD_DENIED", names, folder);
}

int FileTransferServerLog::ConfirmSendFiles(const std::vector<std::string>& names, const std::wstring& folder)
{
    return AskAboutNames(L"IDS_FT_SERVER_DOWNLOAD_DENIED", names, folder);
}

int FileTransferServerLog::ConfirmDelete(const std::vector<std::string>& names, const std::wstring& folder)
{
    return AskAboutNames(L"IDS_FT_SERVER_DELETE_DENIED", names, folder);
}

int FileTransferServerLog::AskAboutNames(const std::wstring& key, const std::vector<std::string>& names,
                                         const std::wstring& folder)
{
    // The order fixes what the localized text can use: %1% is the count, %2% the folder, %3% the
    // names with a closing line break.
    return Ask(key, std::to_wstring(names.size()), Field(folder), JoinNames(names) + L"\n");
}

int FileTransferServerLog::ConfirmRename(const std::wstring& oldPath, const std::wstring& newPath)
{
    return Ask(L"IDS_FT_SERVER_RENAME_DENIED", Field(oldPath), Field(newPath));
}

int FileTransferServerLog::ConfirmNewFolder(const std::wstring& path)
{
    return Ask(L"IDS_FT_SERVER_NEW_FOLDER_DENIED", Field(path), L"");
}

std::wstring FileTransferServerLog::QuestionText(const std::wstring& key, const std::wstring& first,
                                                 const std::wstring& second, const std::wstring& third)
{
    boost::wformat format(GetLocalizedWString(key));
    // A translated text may use fewer values than the three fed in, as a new folder's question
    // does; with the error bits off that gives a sentence instead of an exception.
    format.exceptions(boost::io::no_error_bits);
    return (format % first % second % third).str();
}

std::wstring FileTransferServerLog::Field(const std::wstring& text)
{
    return rdclientbase::HelperFuncs::LogField(text, kMaxFieldLength);
}

std::wstring FileTransferServerLog::JoinNames(const std::vector<std::string>& names)
{
    std::wstring joined;
    const std::size_t shown = std::min(names.size(), kMaxNamesShown);
    for (std::size_t i = 0; i < shown; ++i) {
        if (!joined.empty())
            joined += L", ";
        joined += Field(rdhelper::Utf8ToWString(names[i]));
    }
    if (shown == names.size())
        return joined;
    // With 8 names, six are joined and this text receives them as %1% and the remaining 2 as %2%.
    boost::wformat more(GetLocalizedWString(L"IDS_FT_SERVER_MORE_NAMES"));
    more.exceptions(boost::io::no_error_bits);
    return (more % joined % (names.size() - shown)).str();
}

int FileTransferServerLog::Ask(const std::wstring& key, const std::wstring& first, const std::wstring& second,
                               const std::wstring& third)
{
    if (!m_asker)
        return AnswerRefuse;
    // The texts are built before the lock is taken, so it is held only while the asker runs.
    const Question question{GetLocalizedWString(L"IDS_CONFIRMATION"), QuestionText(key, first, second, third)};
    int button = 0;
    {
        std::lock_guard lock(m_askLock);
        button = m_asker(question);
    }
    // The dialog's buttons: allow, refuse, allow all.
    switch (button) {
    // Buttons and answers number differently: button 3 becomes AnswerAllowAll, which is 2, while
    // button 2 falls to the default and becomes AnswerRefuse, which is 3.
    case 1:
        return AnswerAllow;
    case 3:
        return AnswerAllowAll;
    default:
        return AnswerRefuse;
    }
}

} // namespace rddatatransceiver
