// The audio-conference widget's content: the organizer's choice of the conference mode (voice
// over the session or a telephone conference), a divider, and one panel that follows the
// conference's combined mode: the speaker and microphone panel for voice, the dial-in panel for
// the telephone conference of the dial-in service, the conference text otherwise. The panels are
// made once and only swapped. Main thread.
#pragma once

#include <QComboBox>
#include <QStringList>
#include <QWidget>

#include <memory>

class QButtonGroup;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace rdmultimedia {
class AudioDevice;
}

namespace rdgui {

class QtAudioPanel;

// The mode buttons' numbers of the main modes and back: 1 voice over the session (main mode 2),
// 2 the telephone conference (main mode 1); -1 for no button.
int ModeButtonOfMainMode(int mainMode);
int MainModeOfModeButton(int button);

// The dial-in panel's country list, no wider than the column: an entry wider than its field is
// cut with an ellipsis, so that it never reads as a sentence that ends early.
class QtElidingComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    // The current entry as the box shows it.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect TextField(const QStyleOptionComboBox& option) const;
};

// The telephone conference's dial-in numbers: a country list whose first entry is a prompt, the
// number and cost of the chosen country and the session number that callers type; without a
// session number, a button that asks for one stands in its place.
class QtDialInPanel : public QWidget {
    Q_OBJECT

public:
    explicit QtDialInPanel(QWidget* parent = nullptr);

    void setCountryList(const QStringList& names);
    void setSelectedIndex(int index);
    int selectedIndex() const;
    void setPhoneNumber(const QString& number);
    void setPhoneCost(const QString& cost);
    void setSessionNumber(const QString& number);

    QtElidingComboBox* countries() const { return m_countries; }
    QLabel* phoneNumberLabel() const { return m_number; }
    QLabel* sessionNumberLabel() const { return m_session; }
    QPushButton* acquireSessionNumberButton() const { return m_acquire; }

signals:
    // The user chose an entry of the list; 0 is the prompt.
    void countrySelected(int index);
    void acquireSessionNumberClicked();

private:
    QtElidingComboBox* m_countries;
    QLabel* m_number;
    QLabel* m_cost;
    QLabel* m_session;
    QPushButton* m_acquire;
};

class QtAudioConferenceView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int conferenceExtendedMode READ conferenceExtendedMode WRITE setConferenceExtendedMode NOTIFY
                   conferenceExtendedModeChanged)
    Q_PROPERTY(int conferenceMode READ conferenceMode WRITE setConferenceMode NOTIFY conferenceModeChanged)
    Q_PROPERTY(bool organizer READ isOrganizer WRITE setOrganizer NOTIFY organizerChanged)
    Q_PROPERTY(QString conferenceText READ conferenceText WRITE setConferenceText NOTIFY conferenceTextChanged)

public:
    enum class Panel { Text, Audio, DialIn };

    QtAudioConferenceView(std::shared_ptr<rdmultimedia::AudioDevice> input = {},
                          std::shared_ptr<rdmultimedia::AudioDevice> output = {}, QWidget* parent = nullptr);

    int conferenceExtendedMode() const { return m_extendedMode; }
    void setConferenceExtendedMode(int mode);
    int conferenceMode() const { return m_mainMode; }
    void setConferenceMode(int mainMode);
    bool isOrganizer() const { return m_organizer; }
    void setOrganizer(bool organizer);
    QString conferenceText() const;
    void setConferenceText(const QString& text);

    Panel currentPanel() const { return m_panel; }
    QWidget* currentContent() const;
    QtAudioPanel* audioPanel() const { return m_audio; }
    QtDialInPanel* dialInPanel() const { return m_dialIn; }
    QLabel* textLabel() const { return m_text; }
    QRadioButton* voiceButton() const { return m_voice; }
    QRadioButton* telephoneButton() const { return m_telephone; }
    QFrame* divider() const { return m_divider; }

signals:
    void conferenceExtendedModeChanged(int mode);
    void conferenceModeChanged(int mainMode);
    void organizerChanged(bool organizer);
    void conferenceTextChanged(const QString& text);
    // The organizer picked a main mode with the buttons.
    void conferenceModeChosen(int mainMode);

private:
    void ShowPanel(Panel panel);

    int m_extendedMode = -1;
    int m_mainMode = 0;
    bool m_organizer = false;
    Panel m_panel = Panel::Text;
    QButtonGroup* m_modeButtons;
    QRadioButton* m_voice;
    QRadioButton* m_telephone;
    QFrame* m_divider;
    QtAudioPanel* m_audio;
    QtDialInPanel* m_dialIn;
    QLabel* m_text;
};

} // namespace rdgui
