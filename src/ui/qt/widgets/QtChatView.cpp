/*
 * Shows a conversation, a recipient list and an input line for a chat widget that it holds weakly.
 * The view hands itself to the widget at the end of construction and withdraws in its destructor.
 * In between, the widget sets the controls through ShowState and adds lines through AppendMessage,
 * while the chosen recipient and the typed text travel the other way.
 */
#include "ui/qt/widgets/QtChatView.h"

#include "gui/shell/LocalizedStrings.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/kit/ThemeIcons.h"
#include "ui/widgets/CRDWidgetChat.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace rdgui {

namespace {

QString ChatText(const wchar_t* key) { return stringWithWString(GetLocalizedWString(key)); }

} // namespace

QtChatView::QtChatView(std::weak_ptr<CRDWidgetChat> widget, QWidget* parent)
    : QWidget(parent),
      m_widget(std::move(widget)),
      m_conversation(new QTextEdit(this)),
      m_recipients(new QComboBox(this)),
      m_message(new QLineEdit(this)),
      m_send(new QToolButton(this))
{
    setObjectName(QStringLiteral("chatView"));
    m_conversation->setObjectName(QStringLiteral("chatConversation"));
    m_conversation->setReadOnly(true);
    m_conversation->setAcceptRichText(false);
    // Past this limit the document drops its oldest blocks. A message with a header takes at least
    // two blocks, one for the header and one for the text.
    m_conversation->document()->setMaximumBlockCount(kMaxLines);
    m_conversation->setToolTip(ChatText(L"IDS_CHAT_WIDGET_CONVERSATION_TIP"));
    m_recipients->setObjectName(QStringLiteral("chatRecipients"));
    m_recipients->setToolTip(ChatText(L"IDS_CHAT_WIDGET_RECIPIENTS_TIP"));
    m_message->setObjectName(QStringLiteral("chatMessage"));
    m_message->setPlaceholderText(ChatText(L"IDS_CHAT_WIDGET_PLACEHOLDER"));
    m_message->setMaxLength(kMaxMessageLength);
    m_send->setObjectName(QStringLiteral("chatSend"));
    m_send->setIcon(ThemeIcon("mail-send"));
    m_send->setToolTip(ChatText(L"IDS_CHAT_WIDGET_SEND_TIP"));

    auto* input = new QHBoxLayout;
    input->setContentsMargins(0, 0, 0, 0);
    input->addWidget(m_message, 1);
    input->addWidget(m_send);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(m_conversation, 1);
    layout->addWidget(m_recipients);
    layout->addLayout(input);

    connect(m_send, &QToolButton::clicked, this, &QtChatView::send);
    connect(m_message, &QLineEdit::returnPressed, this, &QtChatView::send);
    connect(m_recipients, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        // Refilling the list in ShowState emits this signal too, with -1 when it is cleared. The
        // flag keeps those changes from going back to the widget as if the user had chosen.
        if (m_showing)
            return;
        if (const auto widget = m_widget.lock())
            widget->SetSelectedIndex(index);
    });

    // Puts the controls into a defined state before the widget learns of the view; if the widget
    // is already gone, this state remains.
    ShowState(ChatViewState{});
    if (const auto widget = m_widget.lock())
        widget->SetChatView(this);
}

QtChatView::~QtChatView()
{
    if (const auto widget = m_widget.lock())
        widget->SetChatView(nullptr);
}

void QtChatView::ShowState(const ChatViewState& state)
{
    m_showing = true;
    m_recipients->clear();
    for (const std::wstring& title : state.recipients)
        m_recipients->addItem(stringWithWString(title));
    // Set after the loop, because a combo box selects the first item added to an empty list by
    // itself. An empty list gets -1, no selection.
    m_recipients->setCurrentIndex(state.recipients.empty() ? -1 : state.selected);
    m_recipients->setHidden(state.recipientsHidden);
    m_send->setHidden(state.sendHidden);
    m_send->setEnabled(state.chatAllowed);
    m_message->setEnabled(state.chatAllowed);
    m_showing = false;
}

void QtChatView::AppendMessage(const std::wstring& text, const std::wstring& header, uint32_t colour)
{
    QTextCursor cursor(m_conversation->document());
    cursor.movePosition(QTextCursor::End);
    // Read before anything is inserted: an empty document already has one block, and the first
    // message goes into it, so no blank line stands at the top.
    const bool first = m_conversation->document()->isEmpty();
    const QTextCharFormat plain;
    if (!header.empty()) {
        if (!first)
            cursor.insertBlock(QTextBlockFormat(), plain);
        QTextCharFormat coloured;
        // Only the low 24 bits count, as red, green and blue: 0xff8000 gives 255, 128 and 0.
        coloured.setForeground(QColor::fromRgb(QRgb(colour & 0xffffff)));
        cursor.insertText(stringWithWString(header), coloured);
        // The plain format keeps the header's colour from running on into the message.
        cursor.insertBlock(QTextBlockFormat(), plain);
    } else if (!first) {
        cursor.insertBlock(QTextBlockFormat(), plain);
    }
    cursor.insertText(stringWithWString(text), plain);
    m_conversation->verticalScrollBar()->setValue(m_conversation->verticalScrollBar()->maximum());
    FocusTextField();
}

void QtChatView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Opened or unfolded, the chat is there to be written in: its field takes the keyboard once the
    // panel has laid it out, not the panel's first button.
    QTimer::singleShot(0, this, [this] { FocusTextField(); });
}

void QtChatView::FocusTextField()
{
    // Only within a window the user works in: a partner's message never takes the keyboard.
    if (!window()->isActiveWindow())
        return;
    m_message->setFocus(Qt::OtherFocusReason);
    // Puts the cursor behind a draft without selecting it, so further typing adds to the text
    // instead of replacing it.
    m_message->end(false);
}

// The button and the Return key both lead here. The text goes to the widget as typed, untrimmed
// and even when empty.
void QtChatView::send()
{
    const QString text = m_message->text();
    if (const auto widget = m_widget.lock())
        widget->SendChatMessage(wstringFrom(text));
    m_message->clear();
}

} // namespace rdgui
