// The host's side of a partner's classic file transfer: each report of the transfer's server
// thread becomes a time-stamped line of the file-transfer log window, and each operation that the
// access control wants confirmed is put to the host user in a box with Allow, Deny and Allow all,
// answered Deny after 8 seconds. The incoming session's data-transceiver manager makes one and
// installs it; the server thread holds it only weakly.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "data/FileTransferServerThreadLog.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdgui {

class FiletransferLogController;

class FileTransferServerLog : public rddatatransceiver::IClassicalFileTransferStatusHandlerServer,
                              public std::enable_shared_from_this<FileTransferServerLog> {
public:
    // The box's buttons: default, alternate, other.
    static constexpr int kButtonAllow = 3;
    static constexpr int kButtonDeny = 4;
    static constexpr int kButtonAllowAll = 9;
    static constexpr uint32_t kDenySeconds = 8;
    // The question lists this many paths, then "  ..." for the rest.
    static constexpr std::size_t kListedPaths = 6;
    // A partner's path is shown up to this many characters.
    static constexpr std::size_t kMaxShownPath = 4096;

    FileTransferServerLog();
    // The window's controller goes on the main thread; its window stays open.
    ~FileTransferServerLog() override;

    // From the server thread: the line is written on the main thread.
    void AddLog(const std::wstring& text, int level, int detail, std::wstring_view key) override;
    int ConfirmSession() override;
    // The partner copies `names` from `folder` here.
    int ConfirmReceiveFiles(const std::vector<std::string>& names, const std::wstring& folder) override;
    // The partner copies `names` in `folder` to its own computer.
    int ConfirmSendFiles(const std::vector<std::string>& names, const std::wstring& folder) override;
    int ConfirmDelete(const std::vector<std::string>& names, const std::wstring& folder) override;
    int ConfirmRename(const std::wstring& oldPath, const std::wstring& newPath) override;
    int ConfirmNewFolder(const std::wstring& path) override;
    void TransferStopped() override;

    // A partner's text as one plain line: backslash, control, line-break, direction and zero-width
    // characters written as escapes ("\n", "\x1b", "\u202e"), so that nothing it holds can start a
    // line of its own or turn the text around; cut to kMaxShownPath.
    static std::wstring ShownText(const std::wstring& text);
    // The question's list: "  " + the shown path + "\n" for each of the first six, then "  ...\n"
    // when there are more.
    static std::wstring FileListText(const std::vector<std::wstring>& paths);
    // The question of the key with the count, the folder and the list.
    static std::wstring ListQuestion(const std::wstring& key, const std::vector<std::string>& names,
                                     const std::wstring& folder);
    // The log window's line: the local time "hh:mm:ss ", the text, a line end.
    static std::wstring LogLine(const std::wstring& text, int hour, int minute, int second);

    // Every question still open is answered Deny at once: the host stops the file transfers, whose
    // threads wait for the answers. Main thread.
    static void DenyOpenQuestions();

    // The controller of the window; null before the first line. Main thread.
    const std::shared_ptr<FiletransferLogController>& LogWindow() const { return m_controller; }

private:
    void RunOnMainThread(std::function<void()> function);
    void WriteLogLine(const std::wstring& text);
    FiletransferLogController& GetLogWindow();
    // Shows the box and waits for its answer; Deny when it cannot be shown or ends otherwise.
    int AskQuestion(const std::wstring& text);

    // Main thread.
    std::shared_ptr<FiletransferLogController> m_controller;
    // One box at a time: a second partner's question waits for the first's answer.
    std::mutex m_askLock;
    rdhelper::LogRepeatLimiter m_processLog;
};

} // namespace rdgui
