// The main window's chat area: the history of the open chat, its participants, the input line
// and Send. The chat windows of the back end reach it through the chat view it registers while
// the panel exists; the history is plain text and keeps its last lines and characters only. Main
// thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace rdgui {

class IChatView;

class QtChatPanel : public QWidget {
public:
    // Older lines leave the history past this many, or past this many characters: one line may
    // be a whole message of a partner's.
    static constexpr int kMaxHistoryLines = 10000;
    static constexpr int kMaxHistoryCharacters = 1 << 20;

    explicit QtChatPanel(QWidget* parent = nullptr);
    ~QtChatPanel() override;

    // Registers the panel's chat view as the main window's under the handle; cleared again when the
    // panel goes, unless another view was registered since.
    void RegisterAsMainWindowChatView(uint64_t windowHandle);

    // The view's send action: hands a typed, non-empty text to the send call and clears the input.
    void SendMessage();
    void PrintMessage(const std::wstring& message, const std::optional<std::wstring>& header);
    void SetSendEnabled(bool enabled);
    void SetParticipantNames(const std::vector<std::wstring>& names);
    void SetSendCall(std::function<void(const std::wstring&)> send);

    const std::shared_ptr<IChatView>& ChatView() const { return m_view; }
    QPlainTextEdit* History() const { return m_history; }
    QListWidget* Participants() const { return m_participants; }
    QLineEdit* Input() const { return m_input; }
    QPushButton* SendButton() const { return m_send; }

private:
    std::shared_ptr<IChatView> m_view;
    std::function<void(const std::wstring&)> m_sendCall;
    QPlainTextEdit* m_history = nullptr;
    QListWidget* m_participants = nullptr;
    QLineEdit* m_input = nullptr;
    QPushButton* m_send = nullptr;
    bool m_registered = false;
};

} // namespace rdgui
