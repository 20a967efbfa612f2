// One participant's row of the session list: picture and name, the remote-control, audio and
// change-of-direction buttons as the entry allows them, the row menu of its tags and the inline
// rename field. It takes the mouse-over colours of the contacts list while the mouse is on it.
// Main thread only; it reads the entry afresh on every Refresh.
#pragma once

#include <QFrame>

#include <memory>
#include <string>

class QImage;

class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;

namespace rdgui {

class ISessionListParticipantEntry;

class QtSessionListRow : public QFrame {
    Q_OBJECT
public:
    QtSessionListRow(std::shared_ptr<ISessionListParticipantEntry> entry, uint32_t connectionMode,
                     QWidget* parent = nullptr);

    const std::shared_ptr<ISessionListParticipantEntry>& Entry() const { return m_entry; }
    // The row object that came again for the same participant; an open menu closes, as its items
    // were the old one's.
    void SetEntry(std::shared_ptr<ISessionListParticipantEntry> entry);
    void SetPicture(const QImage& picture);
    // A participant names itself: control, direction and zero-width characters go, and the length
    // is a name's.
    static QString ShownName(const std::wstring& name);
    // Reads the entry's name, states and possibilities into the row.
    void Refresh();
    // Whether the mouse-over colours are shown.
    bool IsHighlighted() const { return m_highlighted; }
    bool IsEditing() const;
    // Starts renaming: the field shows the entry's edit name and takes the focus.
    void StartRenaming();
    // Ends renaming and hands the field's text to the entry.
    void EndRenaming();
    // The row menu, filled as it opens (ShowMenu); its actions carry their tags as data.
    QMenu* Menu() const { return m_menu; }
    void ShowMenu();

    QLabel* NameLabel() const { return m_name; }
    QLabel* PictureLabel() const { return m_picture; }
    QLineEdit* RenameField() const { return m_rename; }
    QToolButton* RemoteControlButton() const { return m_remoteControl; }
    QToolButton* AudioButton() const { return m_audio; }
    QToolButton* DirectionButton() const { return m_direction; }
    QToolButton* MenuButton() const { return m_menuButton; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void SetHighlighted(bool highlighted);
    void FillMenu();

    std::shared_ptr<ISessionListParticipantEntry> m_entry;
    const uint32_t m_connectionMode;
    QLabel* m_picture;
    QLabel* m_name;
    QLineEdit* m_rename;
    QToolButton* m_remoteControl;
    QToolButton* m_audio;
    QToolButton* m_direction;
    QToolButton* m_menuButton;
    QMenu* m_menu;
    bool m_highlighted = false;
};

} // namespace rdgui
