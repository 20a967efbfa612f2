// What the controlled side of a classic file transfer tells the host and asks the host user: one
// line for the host's file-transfer log per step, and a question before each operation when the
// session's access control wants the host to confirm it. The program's host side is the log
// window's (gui/host); FileTransferServerLog here is the plain one that the server thread's tests
// drive: its lines go to the process log (and to a window sink when one is given), its questions
// to an asker that the test supplies.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rddatatransceiver {

class IClassicalFileTransferStatusHandlerServer : public IClassicalFileTransferStatusHandlerBase {
public:
    // Levels of AddLog.
    static constexpr int LogInformation = 0;
    static constexpr int LogError = 2;

    // Answers of the confirmations; anything else refuses.
    static constexpr int AnswerAllow = 1;
    static constexpr int AnswerAllowAll = 2;
    static constexpr int AnswerRefuse = 3;

    ~IClassicalFileTransferStatusHandlerServer() override = default;

    // One line of the host's log; `detail` is always 0 from the server. `key` names the line's
    // kind (its text's key): a partner can make the same kind of line once per command.
    virtual void AddLog(const std::wstring& text, int level, int detail, std::wstring_view key) = 0;
    virtual int ConfirmSession() = 0;
    // The partner uploads `names` into `folder`.
    virtual int ConfirmReceiveFiles(const std::vector<std::string>& names, const std::wstring& folder) = 0;
    // The partner downloads `names` from `folder`.
    virtual int ConfirmSendFiles(const std::vector<std::string>& names, const std::wstring& folder) = 0;
    virtual int ConfirmDelete(const std::vector<std::string>& names, const std::wstring& folder) = 0;
    virtual int ConfirmRename(const std::wstring& oldPath, const std::wstring& newPath) = 0;
    virtual int ConfirmNewFolder(const std::wstring& path) = 0;
    // The partner stopped what ran.
    virtual void TransferStopped() = 0;
};

class FileTransferServerLog : public IClassicalFileTransferStatusHandlerServer {
public:
    // A question to the host user: its caption and its sentence. The asker returns the button
    // pressed: 1 allow, 2 refuse, 3 allow all; anything else (the question closed) refuses.
    struct Question {
        std::wstring caption;
        std::wstring text;
    };
    using Asker = std::function<int(const Question&)>;
    // Receives each line of the host's log window, its local time in front ("09:14:02 ").
    using WindowSink = std::function<void(const std::wstring&)>;

    explicit FileTransferServerLog(Asker asker = {}, WindowSink window = {});

    // Every line goes to the window; the process log takes only the first few of each key in a
    // while, so that a partner's requests cannot flood it.
    void AddLog(const std::wstring& text, int level, int detail, std::wstring_view key) override;
    int ConfirmSession() override;
    int ConfirmReceiveFiles(const std::vector<std::string>& names, const std::wstring& folder) override;
    int ConfirmSendFiles(const std::vector<std::string>& names, const std::wstring& folder) override;
    int ConfirmDelete(const std::vector<std::string>& names, const std::wstring& folder) override;
    int ConfirmRename(const std::wstring& oldPath, const std::wstring& newPath) override;
    int ConfirmNewFolder(const std::wstring& path) override;
    void TransferStopped() override {}

    // The sentence of a question from its text's key and its values (%1%, %2%, %3%).
    static std::wstring QuestionText(const std::wstring& key, const std::wstring& first, const std::wstring& second,
                                     const std::wstring& third = {});
    // The partner's names as one field of a question: each cleaned, separated by ", ", the first
    // kMaxNamesShown only and the count of the rest after them, so that the question stays short.
    static std::wstring JoinNames(const std::vector<std::string>& names);
    static constexpr std::size_t kMaxNamesShown = 6;
    static constexpr std::size_t kMaxFieldLength = 512;

private:
    // A partner's name or path as a question shows it: one line, no control characters.
    static std::wstring Field(const std::wstring& text);
    int Ask(const std::wstring& key, const std::wstring& first, const std::wstring& second,
            const std::wstring& third = {});
    // A question about names in a folder: their count, the folder, the names.
    int AskAboutNames(const std::wstring& key, const std::vector<std::string>& names, const std::wstring& folder);

    const Asker m_asker;
    const WindowSink m_window;
    // One question at a time, as the host sees one dialog at a time.
    std::mutex m_askLock;
    rdhelper::LogRepeatLimiter m_processLog;
};

} // namespace rddatatransceiver
