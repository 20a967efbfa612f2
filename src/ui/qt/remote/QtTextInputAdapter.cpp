#include "ui/qt/remote/QtTextInputAdapter.h"

#include "ui/remote/ClientViewTextInput.h"

#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QWidget>

namespace rdgui {
namespace {

std::u16string ToU16(const QString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
}

} // namespace

QtTextInputAdapter::QtTextInputAdapter(QWidget* widget, ClientViewTextInput* textInput)
    : QObject(widget), m_widget(widget), m_textInput(textInput)
{
    m_widget->setAttribute(Qt::WA_InputMethodEnabled, true);
    m_widget->installEventFilter(this);
}

QtTextInputAdapter::~QtTextInputAdapter() = default;

bool QtTextInputAdapter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_widget || !m_textInput)
        return false;
    if (event->type() == QEvent::InputMethod) {
        const auto* input = static_cast<QInputMethodEvent*>(event);
        // A commit ends the composition; a pre-edit alone continues it.
        if (!input->commitString().isEmpty() || input->preeditString().isEmpty())
            m_textInput->InsertText(ToU16(input->commitString()));
        if (!input->preeditString().isEmpty())
            m_textInput->SetMarkedText(ToU16(input->preeditString()));
        event->accept();
        return true;
    }
    if (event->type() == QEvent::InputMethodQuery) {
        auto* query = static_cast<QInputMethodQueryEvent*>(event);
        if (query->queries() & Qt::ImEnabled)
            query->setValue(Qt::ImEnabled, true);
        if (query->queries() & Qt::ImCursorRectangle)
            query->setValue(Qt::ImCursorRectangle, QRect());
        if (query->queries() & Qt::ImSurroundingText)
            query->setValue(Qt::ImSurroundingText, QString::fromStdU16String(m_textInput->TextStorage()));
        query->accept();
        return true;
    }
    return false;
}

} // namespace rdgui
