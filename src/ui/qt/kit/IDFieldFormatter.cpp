#include "ui/qt/kit/IDFieldFormatter.h"

#include "ui/qt/kit/QtStringConversion.h"

#include <QLineEdit>

#include <cwctype>

namespace rdgui {

IDFieldFormatter::IDFieldFormatter(QLineEdit* field, std::unique_ptr<IDFormatter> formatter, OtherText otherText)
    : QObject(field), m_field(field), m_formatter(std::move(formatter)), m_otherText(otherText), m_current(field->text())
{
    connect(field, &QLineEdit::textChanged, this, &IDFieldFormatter::TextChanged);
    connect(field, &QLineEdit::textEdited, this, &IDFieldFormatter::TextEdited);
}

void IDFieldFormatter::SetPrefixedFormatter(std::unique_ptr<IDFormatter> formatter) { m_prefixed = std::move(formatter); }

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
    const std::wstring proposed = wstringFrom(text);
    QString formatted;
    int cursor = 0;
    const std::wstring prefix = m_prefixed ? m_prefixed->baseIDString() : std::wstring();
    const bool prefixed = !prefix.empty() && !proposed.empty() && std::towlower(proposed[0]) == std::towlower(prefix[0]) &&
                          m_prefixed->formsID(proposed.substr(1));
    if (prefixed) {
        const IDFormatter::Edit edit = m_prefixed->editedText(proposed, wstringFrom(original));
        formatted = stringWithWString(edit.text);
        cursor = static_cast<int>(edit.cursor);
    } else if (m_otherText == OtherText::Kept && !m_formatter->formsID(proposed)) {
        // An address or a name: "192 ." typed on from "192 " is "192.".
        const QString separator = stringWithWString(m_formatter->separator());
        const int typedCursor = text == m_field->text() ? m_field->cursorPosition() : int(text.size());
        cursor = typedCursor;
        for (int i = 0; i < text.size(); ++i) {
            if (!separator.isEmpty() && separator.contains(text[i])) {
                if (i < typedCursor)
                    --cursor;
                continue;
            }
            formatted += text[i];
        }
    } else {
        const IDFormatter::Edit edit = m_formatter->editedText(proposed, wstringFrom(original));
        formatted = stringWithWString(edit.text);
        cursor = static_cast<int>(edit.cursor);
    }
    m_formatting = true;
    if (formatted != text)
        m_field->setText(formatted);
    m_field->setCursorPosition(cursor);
    m_formatting = false;
    m_before = original;
    m_current = formatted;
}

} // namespace rdgui
