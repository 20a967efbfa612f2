/*
 * Builds the conference view and keeps its widgets in step with a few plain values: two mode
 * numbers, the organizer flag and some texts. Values come in through setters, which update the
 * child widgets and emit a change signal, and user clicks go out as signals that leave the stored
 * values alone until the owner calls a setter. The main mode decides which radio button is
 * checked, while the extended mode alone decides which of the three panels shows. The dial-in
 * panel follows the same pattern, and its own setters silence the list while they change it.
 */
#include "ui/qt/widgets/QtAudioConferenceView.h"

#include "gui/shell/LocalizedStrings.h"
#include "ui/qt/widgets/QtAudioPanel.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVBoxLayout>

namespace rdgui {

namespace conferenceview {

QString ViewText(const wchar_t* key) { return QString::fromStdWString(GetLocalizedWString(key)); }

// Plain text keeps a string such as "<b>" visible as typed, where a label would otherwise guess at
// rich text. The label has no parent yet; the layout it is added to gives it one.
QLabel* PlainLabel(const QString& text = {})
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// QButtonGroup takes the id -1 as a request to number the button itself, so real ids stay clear of
// -1.
constexpr int kVoiceButton = 1;
constexpr int kTelephoneButton = 2;

} // namespace conferenceview

using namespace conferenceview;

// The two numberings run crosswise: main mode 1 gives button 2 and main mode 2 gives button 1. Any
// other mode, 0 included, gives -1, which matches neither button, so setConferenceMode leaves both
// unchecked.
int ModeButtonOfMainMode(int mainMode)
{
    switch (mainMode) {
    case 1:
        return kTelephoneButton;
    case 2:
        return kVoiceButton;
    default:
        return -1;
    }
}

// The inverse of ModeButtonOfMainMode for the two real buttons. An unknown id becomes main mode 0,
// the value the view starts with.
int MainModeOfModeButton(int button)
{
    switch (button) {
    case kVoiceButton:
        return 2;
    case kTelephoneButton:
        return 1;
    default:
        return 0;
    }
}

// The style works out the edit field, so the width leaves out the arrow and frame however the
// current style draws them.
QRect QtElidingComboBox::TextField(const QStyleOptionComboBox& option) const
{
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
}

QString QtElidingComboBox::shownText() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return fontMetrics().elidedText(currentText(), Qt::ElideRight, TextField(option).width());
}

// Replaces the stock painting to swap in the shortened text. The frame and arrow are drawn first,
// then the label over them; only the local option is altered, so currentText() still returns the
// full name.
void QtElidingComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

QtDialInPanel::QtDialInPanel(QWidget* parent)
    : QWidget(parent), m_countries(new QtElidingComboBox), m_number(PlainLabel()), m_cost(PlainLabel()), m_session(PlainLabel()),
      m_acquire(new QPushButton(ViewText(L"IDS_CONFERENCE_GET_SESSION_NUMBER")))
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 0, 10, 10);
    m_countries->setToolTip(ViewText(L"IDS_SELECT_COUNTRY_TIP"));
    // A long country name would widen the list, and the panel with it, past the column.
    m_countries->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // With the adjust policy above, the width hint comes from these twelve characters and not from
    // the longest entry.
    m_countries->setMinimumContentsLength(12);
    grid->addWidget(m_countries, 0, 0, 1, 2);
    grid->addWidget(PlainLabel(ViewText(L"IDS_CONFERENCE_DIAL_LABEL")), 1, 0);
    grid->addWidget(m_number, 1, 1);
    grid->addWidget(m_cost, 2, 1);
    grid->addWidget(PlainLabel(ViewText(L"IDS_CONFERENCE_SESSION_NUMBER_LABEL")), 3, 0);
    // The number and the button share a cell: one of them shows.
    grid->addWidget(m_session, 3, 1);
    // Without an alignment the button would be stretched over the whole cell.
    grid->addWidget(m_acquire, 3, 1, Qt::AlignLeft | Qt::AlignTop);
    grid->setColumnStretch(1, 1);
    connect(m_countries, qOverload<int>(&QComboBox::activated), this, &QtDialInPanel::countrySelected);
    connect(m_acquire, &QPushButton::clicked, this, &QtDialInPanel::acquireSessionNumberClicked);
    // Starts in the state without a number, with the button showing. It has to follow the
    // addWidget calls: a widget without a parent that is made visible opens as a window of its
    // own.
    setSessionNumber({});
}

// Refilling loses the earlier selection: the first name added to an empty list becomes current. A
// caller that wants another row calls setSelectedIndex afterwards.
void QtDialInPanel::setCountryList(const QStringList& names)
{
    const QSignalBlocker quiet(m_countries);
    m_countries->clear();
    m_countries->addItems(names);
}

// The index counts rows of the list as shown, prompt included; -1 leaves no entry selected. The
// blocker keeps listeners of the combo box from taking this for a choice.
void QtDialInPanel::setSelectedIndex(int index)
{
    const QSignalBlocker quiet(m_countries);
    m_countries->setCurrentIndex(index);
}

int QtDialInPanel::selectedIndex() const { return m_countries->currentIndex(); }

void QtDialInPanel::setPhoneNumber(const QString& number) { m_number->setText(number); }

void QtDialInPanel::setPhoneCost(const QString& cost) { m_cost->setText(cost); }

// An empty number hides the label and brings the button back, so exactly one of the two is set
// visible after each call.
void QtDialInPanel::setSessionNumber(const QString& number)
{
    m_session->setText(number);
    m_session->setVisible(!number.isEmpty());
    m_acquire->setVisible(number.isEmpty());
}

QtAudioConferenceView::QtAudioConferenceView(std::shared_ptr<rdmultimedia::AudioDevice> input,
                                             std::shared_ptr<rdmultimedia::AudioDevice> output, QWidget* parent)
    : QWidget(parent),
      m_modeButtons(new QButtonGroup(this)),
      m_voice(new QRadioButton(ViewText(L"IDS_CONFERENCE_MODE_VOIP"))),
      m_telephone(new QRadioButton(ViewText(L"IDS_CONFERENCE_MODE_TELEPHONE"))),
      m_divider(new QFrame),
      m_audio(new QtAudioPanel(std::move(input), std::move(output))),
      m_dialIn(new QtDialInPanel),
      m_text(PlainLabel())
{
    m_voice->setToolTip(ViewText(L"IDS_CONFERENCE_MODE_VOIP_TIP"));
    m_telephone->setToolTip(ViewText(L"IDS_CONFERENCE_MODE_TELEPHONE_TIP"));
    m_modeButtons->addButton(m_voice, kVoiceButton);
    m_modeButtons->addButton(m_telephone, kTelephoneButton);
    m_divider->setFrameShape(QFrame::HLine);
    m_divider->setFrameShadow(QFrame::Sunken);
    m_text->setContentsMargins(10, 0, 10, 10);

    // One above the other: side by side the two sentences are wider than the panel's column.
    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(10, 10, 10, 0);
    buttons->setSpacing(4);
    buttons->addWidget(m_voice);
    buttons->addWidget(m_telephone);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addLayout(buttons);
    column->addWidget(m_divider);
    column->addWidget(m_audio);
    column->addWidget(m_dialIn);
    column->addWidget(m_text);
    column->addStretch(1);

    // idClicked comes from clicks and not from setChecked, so a mode set by the program is not
    // sent back as a choice. A click on the voice button, id 1, emits main mode 2; m_mainMode
    // stays as it was.
    connect(m_modeButtons, &QButtonGroup::idClicked, this,
            [this](int id) { emit conferenceModeChosen(MainModeOfModeButton(id)); });
    // These calls bring the widgets into line with the starting values. The organizer flag is
    // already false, yet setOrganizer still hides the buttons and divider. The extended mode
    // starts at -1 so that 0 counts as a change here and ShowPanel runs.
    setOrganizer(false);
    setConferenceMode(0);
    setConferenceExtendedMode(0);
}

void QtAudioConferenceView::setConferenceExtendedMode(int mode)
{
    if (mode == m_extendedMode)
        return;
    m_extendedMode = mode;
    // Mode 1 shows the audio panel and 2 the dial-in panel; any other number falls back to the
    // text.
    ShowPanel(mode == 1 ? Panel::Audio : mode == 2 ? Panel::DialIn : Panel::Text);
    emit conferenceExtendedModeChanged(mode);
}

// Runs in full even for an unchanged mode, because a click moves the check mark without touching
// m_mainMode. If the user clicks telephone while the mode is 2, calling this with 2 again puts the
// mark back on voice.
void QtAudioConferenceView::setConferenceMode(int mainMode)
{
    m_mainMode = mainMode;
    // The group is exclusive; no button stands for "none", so it is left without one.
    const int button = ModeButtonOfMainMode(mainMode);
    // An exclusive group refuses to uncheck its checked button, so without this a change to mode 0
    // would leave the old mark standing.
    m_modeButtons->setExclusive(false);
    m_voice->setChecked(button == kVoiceButton);
    m_telephone->setChecked(button == kTelephoneButton);
    m_modeButtons->setExclusive(true);
    emit conferenceModeChanged(mainMode);
}

void QtAudioConferenceView::setOrganizer(bool organizer)
{
    // The comparison decides only about the signal; the visibility is applied on each call.
    const bool changed = organizer != m_organizer;
    m_organizer = organizer;
    // Only the organizer chooses the mode.
    m_voice->setVisible(organizer);
    m_telephone->setVisible(organizer);
    m_divider->setVisible(organizer);
    if (changed)
        emit organizerChanged(organizer);
}

QString QtAudioConferenceView::conferenceText() const { return m_text->text(); }

void QtAudioConferenceView::setConferenceText(const QString& text)
{
    if (text == m_text->text())
        return;
    m_text->setText(text);
    emit conferenceTextChanged(text);
}

QWidget* QtAudioConferenceView::currentContent() const
{
    switch (m_panel) {
    case Panel::Audio:
        return m_audio;
    case Panel::DialIn:
        return m_dialIn;
    default:
        return m_text;
    }
}

// Hidden panels keep their contents, so values set while another panel shows are there when it
// returns. Hiding the audio panel does not stop its meter timer, which setExpanded controls.
void QtAudioConferenceView::ShowPanel(Panel panel)
{
    m_panel = panel;
    m_audio->setVisible(panel == Panel::Audio);
    m_dialIn->setVisible(panel == Panel::DialIn);
    m_text->setVisible(panel == Panel::Text);
}

} // namespace rdgui
