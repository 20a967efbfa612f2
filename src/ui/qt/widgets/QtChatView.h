// The chat widget's content in the side panel: the conversation (read-only, plain text, its last
// 10 000 lines kept), the recipient pop-up, the message field and the send button. Main thread
// only; it reaches the widget weakly.
#pragma once

#include "ui/widgets/IRDWidgetChatView.h"

#include <QWidget>

#include <memory>

class QComboBox;
class QLineEdit;
class QTextEdit;
class QToolButton;

namespace rdgui {

class CRDWidgetChat;

class QtChatView : public QWidget, public IRDWidgetChatView {
    Q_OBJECT
public:
    // Lines of the conversation kept; older ones go first.
    static constexpr int kMaxLines = 10000;
    // UTF-16 units of a message: what fits the chat command's text with its terminator.
    static constexpr int kMaxMessageLength = 32767;

    explicit QtChatView(std::weak_ptr<CRDWidgetChat> widget, QWidget* parent = nullptr);
    ~QtChatView() override;

    // IRDWidgetChatView
    void ShowState(const ChatViewState& state) override;
    void AppendMessage(const std::wstring& text, const std::wstring& header, uint32_t colour) override;
    void FocusTextField() override;

    // The send button's action: the field's text goes to the widget, then the field is cleared.
    void send();

    QTextEdit* conversation() const { return m_conversation; }
    QComboBox* recipients() const { return m_recipients; }
    QLineEdit* messageField() const { return m_message; }
    QToolButton* sendButton() const { return m_send; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    const std::weak_ptr<CRDWidgetChat> m_widget;
    QTextEdit* m_conversation;
    QComboBox* m_recipients;
    QLineEdit* m_message;
    QToolButton* m_send;
    // While the state is being shown, the pop-up's own signals are not the user's choice.
    bool m_showing = false;
};

} // namespace rdgui
