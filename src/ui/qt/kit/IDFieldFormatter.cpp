#include "ui/qt/kit/IDFieldFormatter.h"

#include "ui/qt/kit/QtStringConversion.h"

#include <QLineEdit>

namespace rdgui {

IDFieldFormatter::IDFieldFormatter(QLineEdit* field, std::unique_ptr<IDFormatter> formatter)
    : QObject(field), m_field(field), m_formatter(std::move(formatter)), m_current(field->text())
{
    connect(field, &QLineEdit::textChanged, this, &IDFieldFormatter::TextChanged);
    connect(field, &QLineEdit::textEdited, this, &IDFieldFormatter::TextEdited);
}

void IDFieldFormatter::TextChanged(const QString& text)
{
    // Our own replacement, or a report of a text the field no longer shows (it came after the
    // edit's own signal, which already replaced it).
    if (m_formatting || text != m_field->text())
        return;
    m_before = m_current;
    m_current = text;
}

void IDFieldFormatter::TextEdited(const QString& text)
{
    // The field may tell of the change before or after the edit.
    const QString original = text == m_current ? m_before : m_current;
    const IDFormatter::Edit edit = m_formatter->editedText(wstringFrom(text), wstringFrom(original));
    const QString formatted = stringWithWString(edit.text);
    m_formatting = true;
    if (formatted != text)
        m_field->setText(formatted);
    m_field->setCursorPosition(static_cast<int>(edit.cursor));
    m_formatting = false;
    m_before = original;
    m_current = formatted;
}

} // namespace rdgui
