#include "gui/host/FileTransferServerLog.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "gui/host/FiletransferLogController.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CIPCMessageBox.h"
#include "session/HelperFuncs.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/CMessageBoxImpl.h"

#include <boost/format.hpp>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <cwchar>
#include <optional>
#include <utility>

namespace rdgui {

namespace {

using rdshared::IMessageBox;
using Handler = rddatatransceiver::IClassicalFileTransferStatusHandlerServer;

// The longest text of a process-log line from here.
constexpr std::size_t kMaxProcessLogLine = 1024;
// Past the box's own count-down, a question that the main thread never answers (it is ending)
// gives up after this much more.
constexpr std::chrono::seconds kAnswerGrace{60};
constexpr std::chrono::milliseconds kAnswerPoll{100};

bool Escaped(wchar_t c)
{
    const auto u = static_cast<uint32_t>(c);
    return u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x061c || (u >= 0x200b && u <= 0x200f) ||
           (u >= 0x2028 && u <= 0x202e) || (u >= 0x2060 && u <= 0x2069) || u == 0xfeff || (u >= 0xd800 && u <= 0xdfff) ||
           u > 0x10ffff;
}

void AppendEscape(std::wstring& out, wchar_t c)
{
    switch (c) {
    case L'\\': out += L"\\\\"; return;
    case L'\n': out += L"\\n"; return;
    case L'\r': out += L"\\r"; return;
    case L'\t': out += L"\\t"; return;
    default: break;
    }
    const auto u = static_cast<uint32_t>(c);
    wchar_t code[16];
    if (u < 0x100)
        std::swprintf(code, sizeof code / sizeof code[0], L"\\x%02x", u);
    else if (u <= 0xffff)
        std::swprintf(code, sizeof code / sizeof code[0], L"\\u%04x", u);
    else
        std::swprintf(code, sizeof code / sizeof code[0], L"\\U%08x", u);
    out += code;
}

std::wstring Formatted(const std::wstring& key, const std::vector<std::wstring>& values)
{
    boost::wformat format(GetLocalizedWString(key));
    format.exceptions(boost::io::no_error_bits);
    for (const std::wstring& value : values)
        format % value;
    return format.str();
}

// The boxes of the questions now open, of every log.
std::mutex g_openLock;
std::vector<std::weak_ptr<IMessageBox>> g_open;

void Opened(const std::shared_ptr<IMessageBox>& box)
{
    std::lock_guard lock(g_openLock);
    std::erase_if(g_open, [](const std::weak_ptr<IMessageBox>& open) { return open.expired(); });
    g_open.push_back(box);
}

void Answered(const std::shared_ptr<IMessageBox>& box)
{
    std::lock_guard lock(g_openLock);
    std::erase_if(g_open, [&](const std::weak_ptr<IMessageBox>& open) {
        const auto shown = open.lock();
        return !shown || shown == box;
    });
}

int AnswerOf(int button)
{
    switch (button) {
    case IMessageBox::DefaultButton:
        return Handler::AnswerAllow;
    case IMessageBox::OtherButton:
        return Handler::AnswerAllowAll;
    default:
        return Handler::AnswerRefuse;
    }
}

} // namespace

FileTransferServerLog::FileTransferServerLog()
    : m_processLog([] { return std::wstring(L"FileTransferServerLog"); })
{
}

FileTransferServerLog::~FileTransferServerLog()
{
    if (m_controller)
        CMainThreadCall::RunOrPost([controller = std::move(m_controller)]() mutable { controller.reset(); });
}

void FileTransferServerLog::AddLog(const std::wstring& text, int, int, std::wstring_view key)
{
    RD_LOG_LIMITED(m_processLog, key, rdhelper::LogLevel::Info, rdclientbase::HelperFuncs::LogField(text, kMaxProcessLogLine));
    RunOnMainThread([this, text] { WriteLogLine(text); });
}

void FileTransferServerLog::TransferStopped()
{
    RunOnMainThread({});
}

void FileTransferServerLog::RunOnMainThread(std::function<void()> function)
{
    // The queued call holds the log until it has run.
    CMainThreadCall::RunOrPost([self = shared_from_this(), function = std::move(function)] {
        if (function)
            function();
    });
}

void FileTransferServerLog::WriteLogLine(const std::wstring& text)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    GetLogWindow().WriteToLog(LogLine(text, local.tm_hour, local.tm_min, local.tm_sec));
}

FiletransferLogController& FileTransferServerLog::GetLogWindow()
{
    if (!m_controller)
        m_controller = FiletransferLogController::Create();
    m_controller->ShowWindowUnlessMinimized();
    return *m_controller;
}

std::wstring FileTransferServerLog::LogLine(const std::wstring& text, int hour, int minute, int second)
{
    wchar_t prefix[10];
    std::swprintf(prefix, sizeof prefix / sizeof prefix[0], L"%02d:%02d:%02d ", hour, minute, second);
    return prefix + ShownText(text) + L"\n";
}

std::wstring FileTransferServerLog::ShownText(const std::wstring& text)
{
    std::wstring shown;
    shown.reserve(std::min(text.size(), kMaxShownPath));
    for (const wchar_t c : text) {
        if (shown.size() >= kMaxShownPath) {
            shown += L"...";
            break;
        }
        if (c == L'\\' || Escaped(c))
            AppendEscape(shown, c);
        else
            shown += c;
    }
    return shown;
}

std::wstring FileTransferServerLog::FileListText(const std::vector<std::wstring>& paths)
{
    std::wstring list;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i == kListedPaths) {
            list += L"  ...\n";
            break;
        }
        list += L"  " + ShownText(paths[i]) + L"\n";
    }
    return list;
}

std::wstring FileTransferServerLog::ListQuestion(const std::wstring& key, const std::vector<std::string>& names,
                                                 const std::wstring& folder)
{
    std::vector<std::wstring> paths;
    paths.reserve(std::min(names.size(), kListedPaths + 1));
    for (std::size_t i = 0; i < names.size() && i <= kListedPaths; ++i)
        paths.push_back(rdhelper::Utf8ToWString(names[i]));
    return Formatted(key, {std::to_wstring(names.size()), ShownText(folder), FileListText(paths)});
}

int FileTransferServerLog::ConfirmSession()
{
    return AskQuestion(GetLocalizedWString(L"IDS_FT_SERVER_SESSION_DENIED"));
}

// The keys are named from the partner's side: its download is what this computer sends.
int FileTransferServerLog::ConfirmSendFiles(const std::vector<std::string>& names, const std::wstring& folder)
{
    return AskQuestion(ListQuestion(L"IDS_FT_SERVER_DOWNLOAD_DENIED", names, folder));
}

int FileTransferServerLog::ConfirmReceiveFiles(const std::vector<std::string>& names, const std::wstring& folder)
{
    return AskQuestion(ListQuestion(L"IDS_FT_SERVER_UPLOAD_DENIED", names, folder));
}

int FileTransferServerLog::ConfirmDelete(const std::vector<std::string>& names, const std::wstring& folder)
{
    return AskQuestion(ListQuestion(L"IDS_FT_SERVER_DELETE_DENIED", names, folder));
}

int FileTransferServerLog::ConfirmRename(const std::wstring& oldPath, const std::wstring& newPath)
{
    return AskQuestion(Formatted(L"IDS_FT_SERVER_RENAME_DENIED", {ShownText(oldPath), ShownText(newPath)}));
}

int FileTransferServerLog::ConfirmNewFolder(const std::wstring& path)
{
    return AskQuestion(Formatted(L"IDS_FT_SERVER_NEW_FOLDER_DENIED", {ShownText(path)}));
}

int FileTransferServerLog::AskQuestion(const std::wstring& text)
{
    std::lock_guard asking(m_askLock);
    CMessageBoxImpl box(GetLocalizedWString(L"IDS_CONFIRMATION"), text, std::wstring());
    if (!box.HasBox())
        return Handler::AnswerRefuse;
    const int kinds[] = {kButtonAllow, kButtonDeny, kButtonAllowAll};
    for (int index = 0; index < 3; ++index)
        box.SetButton(index, GetLocalizedWString(rdshared::CIPCMessageBox::StandardButtonKey(kinds[index]).value_or(L"")),
                      {}, 0);
    box.SetTimer(kDenySeconds, IMessageBox::AlternateButton);
    // The partner asks: neither Return nor the keys typed into another window may answer it.
    box.SetFocusButton(IMessageBox::NoButton);
    if (CMainThreadCall::IsMainThread())
        return AnswerOf(box.ShowModal());

    const std::shared_ptr<IMainThreadLoop> loop = CMainThreadCall::GetLoop();
    if (!loop)
        return Handler::AnswerRefuse;
    struct Answer {
        std::mutex lock;
        std::condition_variable given;
        std::optional<int> button;
    };
    const auto answer = std::make_shared<Answer>();
    Opened(box.GetBox());
    box.Show([answer](IMessageBox::MessageBoxButton button, bool) {
        std::lock_guard lock(answer->lock);
        answer->button = button;
        answer->given.notify_all();
    });
    const bool wasRunning = loop->IsRunning();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(kDenySeconds) + kAnswerGrace;
    std::unique_lock lock(answer->lock);
    while (!answer->button) {
        if (std::chrono::steady_clock::now() > giveUp || CMainThreadCall::GetLoop() != loop ||
            (wasRunning && !loop->IsRunning()))
            break;
        answer->given.wait_for(lock, kAnswerPoll);
    }
    const std::optional<int> button = answer->button;
    lock.unlock();
    Answered(box.GetBox());
    if (button)
        return AnswerOf(*button);
    box.GetBox()->Close();
    return Handler::AnswerRefuse;
}

void FileTransferServerLog::DenyOpenQuestions()
{
    std::vector<std::weak_ptr<IMessageBox>> open;
    {
        std::lock_guard lock(g_openLock);
        open.swap(g_open);
    }
    for (const auto& weak : open)
        if (const auto box = weak.lock())
            box->Close();
}

} // namespace rdgui
