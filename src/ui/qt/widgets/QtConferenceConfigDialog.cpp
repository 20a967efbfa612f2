/*
 * Builds a modal-style form from two radio groups and a text field, with two integers as the real
 * state. A click and a call from the opener go through the same setters, which store the mode,
 * bring the buttons into line, recompute what is enabled and then emit modesChanged. Nothing is
 * saved here: the opener reads the values back after the dialog is accepted.
 */
#include "ui/qt/widgets/QtConferenceConfigDialog.h"

#include "gui/shell/LocalizedStrings.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace rdgui {

namespace configdialog {

QString DialogText(const wchar_t* key) { return QString::fromStdWString(GetLocalizedWString(key)); }

QRadioButton* AddChoice(QButtonGroup* group, QVBoxLayout* layout, int id, const wchar_t* text, int indent)
{
    // Made without a parent; adding the finished row to the dialog's column gives the button its
    // parent. The button group, not that shared parent, decides which buttons exclude each other,
    // so the two sets stay independent.
    auto* button = new QRadioButton(DialogText(text));
    group->addButton(button, id);
    auto* row = new QHBoxLayout;
    row->addSpacing(indent);
    row->addWidget(button);
    layout->addLayout(row);
    return button;
}

} // namespace configdialog

using namespace configdialog;

QtConferenceConfigDialog::QtConferenceConfigDialog(QWidget* parent)
    : QDialog(parent),
      m_mainButtons(new QButtonGroup(this)),
      m_phoneButtons(new QButtonGroup(this)),
      m_text(new QPlainTextEdit),
      m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel))
{
    setWindowTitle(DialogText(L"IDS_CONFERENCE_CONFIG_TITLE"));
    auto* column = new QVBoxLayout(this);
    auto* intro = new QLabel(DialogText(L"IDS_CONFERENCE_CONFIG_INTRO"));
    intro->setWordWrap(true);
    column->addWidget(intro);
    AddChoice(m_mainButtons, column, 0, L"IDS_CONFERENCE_MODE_NONE", 0);
    AddChoice(m_mainButtons, column, 2, L"IDS_CONFERENCE_MODE_VOIP", 0);
    AddChoice(m_mainButtons, column, 1, L"IDS_CONFERENCE_MODE_TELEPHONE", 0);
    AddChoice(m_phoneButtons, column, 1, L"IDS_CONFERENCE_PHONE_DIALIN", 20);
    AddChoice(m_phoneButtons, column, 2, L"IDS_CONFERENCE_PHONE_CUSTOM", 20);
    m_text->setPlaceholderText(DialogText(L"IDS_CONFERENCE_CUSTOM_TEXT_HINT"));
    m_text->setToolTip(DialogText(L"IDS_CONFERENCE_CUSTOM_TEXT_HINT"));
    column->addWidget(m_text);
    column->addWidget(m_buttons);

    // idClicked comes from user clicks only, so the setChecked calls in the setters do not lead
    // back here.
    connect(m_mainButtons, &QButtonGroup::idClicked, this, &QtConferenceConfigDialog::setMainConferenceMode);
    connect(m_phoneButtons, &QButtonGroup::idClicked, this, &QtConferenceConfigDialog::setPhoneConferenceMode);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Run last because it needs the buttons and the text field: it checks the first choice and
    // disables the telephone choices and the text.
    setMainConferenceMode(0);
}

void QtConferenceConfigDialog::setMainConferenceMode(int mode)
{
    m_mainMode = mode;
    if (auto* button = m_mainButtons->button(mode))
        button->setChecked(true);
    UpdateEnabled();
    // Emitted even when the mode is the same as before, so a handler must not write the mode back
    // unconditionally.
    emit modesChanged();
}

void QtConferenceConfigDialog::setPhoneConferenceMode(int mode)
{
    m_phoneMode = mode;
    // A value without a button (none, or the fourth telephone choice) leaves none chosen.
    m_phoneButtons->setExclusive(false);
    for (auto* button : m_phoneButtons->buttons())
        button->setChecked(m_phoneButtons->id(button) == mode);
    // Exclusivity had to be off during the loop, as an exclusive group refuses to uncheck its last
    // checked button. It is restored here so that clicks exclude each other again.
    m_phoneButtons->setExclusive(true);
    UpdateEnabled();
    emit modesChanged();
}

QString QtConferenceConfigDialog::customText() const { return m_text->toPlainText(); }

void QtConferenceConfigDialog::setCustomText(const QString& text) { m_text->setPlainText(text); }

void QtConferenceConfigDialog::setMainModeEnabled(bool enabled)
{
    m_mainModeEnabled = enabled;
    UpdateEnabled();
}

QRadioButton* QtConferenceConfigDialog::mainModeButton(int mode) const
{
    return qobject_cast<QRadioButton*>(m_mainButtons->button(mode));
}

QRadioButton* QtConferenceConfigDialog::phoneModeButton(int mode) const
{
    return qobject_cast<QRadioButton*>(m_phoneButtons->button(mode));
}

void QtConferenceConfigDialog::UpdateEnabled()
{
    for (auto* button : m_mainButtons->buttons())
        button->setEnabled(m_mainModeEnabled);
    // The telephone choices belong to the telephone conference; the text to the custom one.
    const bool telephone = m_mainMode == 1;
    for (auto* button : m_phoneButtons->buttons())
        button->setEnabled(telephone);
    // With main mode 1 and phone mode 2 the text can be edited. Switching the main mode to 2
    // disables it, but the phone mode stays 2 and the text is kept, so switching back restores
    // both.
    m_text->setEnabled(telephone && m_phoneMode == 2);
}

} // namespace rdgui
