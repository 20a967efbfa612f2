#include "ui/qt/account/QtChatPanel.h"

#include "gui/buddy/IChatView.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/kit/ThemeIcons.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace rdgui {

namespace qtchatpanel {
namespace {

const QColor kHeaderColor(0x1f, 0x5f, 0xa8);
const QColor kMessageColor(0x20, 0x20, 0x20);

// Return sends from here; it must not reach the main window, where it presses Connect.
class ChatInput : public QLineEdit {
public:
    std::function<void()> returnPressed;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (returnPressed)
                returnPressed();
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

// The panel as the chat windows see it; a panel already gone takes nothing.
class PanelChatView : public IChatView {
public:
    explicit PanelChatView(QtChatPanel* panel) : m_panel(panel) {}

    void SetSendMessage(SendMessage send) override
    {
        if (m_panel)
            m_panel->SetSendCall(std::move(send));
    }
    void PrintMessage(const std::wstring& message, const std::optional<std::wstring>& header) override
    {
        if (m_panel)
            m_panel->PrintMessage(message, header);
    }
    void SetSendEnabled(bool enabled) override
    {
        if (m_panel)
            m_panel->SetSendEnabled(enabled);
    }
    void SetParticipantNames(const std::vector<std::wstring>& names) override
    {
        if (m_panel)
            m_panel->SetParticipantNames(names);
    }

private:
    QPointer<QtChatPanel> m_panel;
};

void Append(QTextCursor& cursor, const QString& text, const QColor& color)
{
    QTextCharFormat format;
    format.setForeground(color);
    cursor.insertText(text, format);
}

} // namespace
} // namespace qtchatpanel

QtChatPanel::QtChatPanel(QWidget* parent)
    : QWidget(parent), m_view(std::make_shared<qtchatpanel::PanelChatView>(this))
{
    setObjectName(QStringLiteral("ChatView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    auto* top = new QHBoxLayout;
    m_history = new QPlainTextEdit;
    m_history->setObjectName(QStringLiteral("ChatHistory"));
    m_history->setReadOnly(true);
    m_history->setMaximumBlockCount(kMaxHistoryLines);
    m_participants = new QListWidget;
    m_participants->setObjectName(QStringLiteral("ChatParticipants"));
    m_participants->setFixedWidth(90);
    top->addWidget(m_history, 1);
    top->addWidget(m_participants);
    layout->addLayout(top, 1);

    auto* bottom = new QHBoxLayout;
    auto* input = new qtchatpanel::ChatInput;
    input->returnPressed = [this] { SendMessage(); };
    m_input = input;
    m_input->setObjectName(QStringLiteral("ChatInput"));
    m_send = new QPushButton(QStringLiteral("Send"));
    m_send->setObjectName(QStringLiteral("ChatSend"));
    m_send->setIcon(ThemeIcon("document-send"));
    m_send->setToolTip(QStringLiteral("Send the message"));
    m_send->setAutoDefault(false);
    QObject::connect(m_send, &QPushButton::clicked, this, [this] { SendMessage(); });
    bottom->addWidget(m_input, 1);
    bottom->addWidget(m_send);
    layout->addLayout(bottom);
}

QtChatPanel::~QtChatPanel()
{
    if (m_registered && MainWindowChatView(MainWindowHandle()) == m_view)
        SetMainWindowChatView(nullptr, 0);
}

void QtChatPanel::RegisterAsMainWindowChatView(uint64_t windowHandle)
{
    SetMainWindowChatView(m_view, windowHandle);
    m_registered = true;
}

void QtChatPanel::SendMessage()
{
    const QString text = m_input->text();
    if (text.isEmpty() || !m_sendCall || !m_send->isEnabled())
        return;
    // The call may print or even replace the send call: work on a copy.
    const auto send = m_sendCall;
    send(wstringFrom(text));
    m_input->clear();
}

void QtChatPanel::PrintMessage(const std::wstring& message, const std::optional<std::wstring>& header)
{
    QTextCursor cursor(m_history->document());
    cursor.movePosition(QTextCursor::End);
    // Each line goes in as its own block, so that the history's limit counts lines.
    const bool empty = m_history->document()->isEmpty();
    if (!empty)
        cursor.insertBlock();
    if (header) {
        qtchatpanel::Append(cursor, stringWithWString(*header), qtchatpanel::kHeaderColor);
        cursor.insertBlock();
    }
    qtchatpanel::Append(cursor, stringWithWString(message), qtchatpanel::kMessageColor);
    QTextDocument* document = m_history->document();
    while (document->characterCount() > kMaxHistoryCharacters && document->blockCount() > 1) {
        QTextCursor first(document);
        first.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        first.removeSelectedText();
    }
    m_history->verticalScrollBar()->setValue(m_history->verticalScrollBar()->maximum());
}

void QtChatPanel::SetSendEnabled(bool enabled)
{
    m_send->setEnabled(enabled);
    m_input->setEnabled(enabled);
}

void QtChatPanel::SetParticipantNames(const std::vector<std::wstring>& names)
{
    m_participants->clear();
    for (const auto& name : names)
        m_participants->addItem(stringWithWString(name));
}

void QtChatPanel::SetSendCall(std::function<void(const std::wstring&)> send) { m_sendCall = std::move(send); }

} // namespace rdgui
