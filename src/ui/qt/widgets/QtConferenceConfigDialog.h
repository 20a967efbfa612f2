// The dialog in which the organizer chooses how the participants talk: no conference, a telephone
// conference (the dial-in service's numbers, or a text of the organizer's own) or voice over the
// session. The opener fills the values and reads them back when `accepted` comes; a cancelled
// dialog changes nothing. Main thread.
#pragma once

#include <QDialog>

class QButtonGroup;
class QDialogButtonBox;
class QPlainTextEdit;
class QRadioButton;

namespace rdgui {

class QtConferenceConfigDialog : public QDialog {
    Q_OBJECT
    Q_PROPERTY(int mainConferenceMode READ mainConferenceMode WRITE setMainConferenceMode NOTIFY modesChanged)
    Q_PROPERTY(int phoneConferenceMode READ phoneConferenceMode WRITE setPhoneConferenceMode NOTIFY modesChanged)
    Q_PROPERTY(QString customText READ customText WRITE setCustomText)
    Q_PROPERTY(bool mainModeEnabled READ mainModeEnabled WRITE setMainModeEnabled)

public:
    explicit QtConferenceConfigDialog(QWidget* parent = nullptr);

    // 0 none, 1 telephone conference, 2 voice over the session.
    int mainConferenceMode() const { return m_mainMode; }
    void setMainConferenceMode(int mode);
    // 1 the dial-in service's numbers, 2 the custom text; other values are kept as they are.
    int phoneConferenceMode() const { return m_phoneMode; }
    void setPhoneConferenceMode(int mode);
    QString customText() const;
    void setCustomText(const QString& text);
    // Whether the main mode may be changed here; the telephone choices stay editable.
    bool mainModeEnabled() const { return m_mainModeEnabled; }
    void setMainModeEnabled(bool enabled);

    QRadioButton* mainModeButton(int mode) const;
    QRadioButton* phoneModeButton(int mode) const;
    QPlainTextEdit* customTextEdit() const { return m_text; }
    QDialogButtonBox* buttons() const { return m_buttons; }

signals:
    void modesChanged();

private:
    void UpdateEnabled();

    int m_mainMode = 0;
    int m_phoneMode = 0;
    bool m_mainModeEnabled = true;
    QButtonGroup* m_mainButtons;
    QButtonGroup* m_phoneButtons;
    QPlainTextEdit* m_text;
    QDialogButtonBox* m_buttons;
};

} // namespace rdgui
