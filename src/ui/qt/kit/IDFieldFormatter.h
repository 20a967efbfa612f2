// Gives a QLineEdit in which the user types an ID the formatter's edit rule: each edit of the
// user is replaced by the formatted text with the cursor at its end. Text set by the program is
// left as it is. A field that also takes addresses and names keeps a text that is not an ID as
// typed, without the separators the rule put in while it held only digits. Lives as a child of
// the field.
#pragma once

#include "ui/kit/IDFormatter.h"

#include <QObject>
#include <QString>

#include <memory>

class QLineEdit;

namespace rdgui {

class IDFieldFormatter : public QObject {
public:
    enum class OtherText { Dropped, Kept };

    IDFieldFormatter(QLineEdit* field, std::unique_ptr<IDFormatter> formatter,
                     OtherText otherText = OtherText::Dropped);
    // A second kind of ID the field takes: a text that is this formatter's prefix letter followed
    // by what its rule keeps is formatted by it ("s12-345-678").
    void SetPrefixedFormatter(std::unique_ptr<IDFormatter> formatter);

private:
    void TextChanged(const QString& text);
    void TextEdited(const QString& text);

    QLineEdit* const m_field;
    const std::unique_ptr<IDFormatter> m_formatter;
    std::unique_ptr<IDFormatter> m_prefixed;
    const OtherText m_otherText;
    // The two last texts the field showed: the edit's original is the one before the edit.
    QString m_before;
    QString m_current;
    bool m_formatting = false;
};

} // namespace rdgui
