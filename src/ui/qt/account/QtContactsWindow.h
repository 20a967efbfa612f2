// The computers-and-contacts window: the signed-in account's groups with their contacts and
// computers in a tree drawn row by row by ImageAndTextCell, each buddy's picture showing it
// online or offline, and a context menu on every row to rename it, add a computer or contact to
// its group, or delete it, and on a contact's or computer's row to chat with it. It shows when the account signs in, to the right of the main window so
// that the two never overlap on a display without a window manager. Main thread only. The header
// includes nothing of Qt: the end-to-end tests read its constants.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QInputDialog;
class QMenu;
class QModelIndex;
class QTreeView;
class QWidget;

namespace rdgui {

class ContactsListModel;
class ImageAndTextCell;

class QtContactsWindow {
public:
    static constexpr const char* kTitle = "Computers & Contacts";
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 420;
    // The tree fills the window from this corner; rows are this high, all groups expanded, groups
    // at the left edge and their buddies indented this far. Row N (groups and buddies counted
    // together from 0) is the band from kViewTop + N * kRowHeight. Rows keep the list root's
    // order, unsorted: groups as the root holds them, under each its buddies as the group holds
    // them (the order of the server's list, later additions at the end).
    static constexpr int kViewLeft = 0;
    static constexpr int kViewTop = 0;
    static constexpr int kRowHeight = 24;
    static constexpr int kIndentation = 20;
    // Between the main window's right edge and this window.
    static constexpr int kGapToMainWindow = 16;

    // The context menu's entries, in their order, and the titles of the dialogs they open. A
    // contact's or computer's row has the chat last, below a separator and, on a contact's row, the
    // request to join the running meeting; a group's has neither.
    static constexpr const char* kRenameEntry = "Rename…";
    static constexpr const char* kAddComputerEntry = "Add Computer…";
    static constexpr const char* kAddContactEntry = "Add Contact…";
    static constexpr const char* kDeleteEntry = "Delete";
    static constexpr const char* kChatEntry = "Chat";
    static constexpr const char* kAskToJoinEntry = "Ask to Join My Meeting";
    static constexpr const char* kRenameTitle = "Rename";
    static constexpr const char* kAddComputerTitle = "Add Computer";
    static constexpr const char* kAddContactTitle = "Add Contact";

    struct Point {
        int x = 0;
        int y = 0;
    };
    // A point in the middle of row N, from the window's corner.
    static constexpr Point RowPoint(int row) { return {kViewLeft + kWidth / 2, kViewTop + row * kRowHeight + kRowHeight / 2}; }

    QtContactsWindow();
    ~QtContactsWindow();
    QtContactsWindow(const QtContactsWindow&) = delete;
    QtContactsWindow& operator=(const QtContactsWindow&) = delete;

    QWidget* Widget() const;
    QTreeView* View() const;
    ContactsListModel& Model() const;

    // Reads the list, places the window beside the main window the first time, shows and raises it.
    void Show();
    // Where the window goes: right of the visible main window, else right of where it would stand.
    static Point PlaceBesideMainWindow(const QWidget* self);

    // The row's menu, made anew, not yet shown; the window deletes it when it closes.
    QMenu* MenuForRow(const QModelIndex& index);
    // The dialog a menu entry opens, while it is open.
    QInputDialog* OpenDialog() const;

private:
    void OpenInput(const char* title, const char* label, const std::wstring& text,
                   std::function<void(const std::wstring&)> done);

    struct Widgets;
    std::unique_ptr<Widgets> m_widgets;
    bool m_placed = false;
};

// The window that InstallAccountWindows made; null before and after.
QtContactsWindow* InstalledContactsWindow();

} // namespace rdgui
