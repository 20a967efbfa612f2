// The computers-and-contacts list as a read-only item model for the list window: the process's
// list root read into groups with their contacts and computers, in the root's own order (groups as
// the root holds them, each group's buddies as the group holds them: the server's order, later
// additions at the end). It follows the list's "BuddyClientReceive" notifications from any thread
// and reads the root again on the main thread, once for a burst of them and at most once a gap; the
// removals the list
// only reports (buddies, groups, a contact's machines) it takes out of the tree first. A contact
// with an account shows its account picture (grayed while offline) once the picture cache has it,
// and again whenever the cache announces a change of it.
#pragma once

#include "ui/qt/kit/NamedNotificationCenter.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdgui {

class AccountPictureInterface;

class ContactsListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum class Kind { Group, Contact, Computer };
    enum Role {
        KindRole = Qt::UserRole + 1,
        // The group's ID, or the buddy's.
        IdRole,
        OnlineRole,
    };
    struct Row {
        Kind kind = Kind::Group;
        uint32_t id = 0;
        QString name;
        bool online = false;
        std::vector<Row> children;
        // A contact's account and the address of its picture.
        uint32_t accountId = 0;
        std::string pictureUrl;
        bool operator==(const Row&) const = default;
    };

    // Readings that notifications ask for are at least this far apart, so that a flood of pushes
    // costs the main thread one reading of the whole list per gap rather than one per push.
    static constexpr int kRefreshGapMilliseconds = 100;

    // The pictures' bridge defaults to the program's one.
    explicit ContactsListModel(QObject* parent = nullptr, AccountPictureInterface* pictures = nullptr);
    ~ContactsListModel() override;

    // Reads the root now; a change of the rows' shape resets the model, a change of names or
    // states only reports the changed data.
    void Refresh();
    const std::vector<Row>& Rows() const { return m_rows; }
    // Notifications asked for a reading that has not run yet.
    bool RefreshPending() const;
    // The pictures of a buddy online or offline, drawn in code.
    static QPixmap Picture(Kind kind, bool online);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // After every reading of the root that changed the rows.
    void rowsRefreshed();

private:
    struct Removal {
        enum What { Machine, Buddy, Group } what;
        uint32_t id = 0;
        uint32_t sessionId = 0;
    };
    void Observe(const QString& name, const QVariantMap& userInfo);
    // Drops the pending removals of that item; the pending lock is held.
    void Forget(Removal::What what, uint32_t id, uint32_t sessionId);
    void RunPending();
    // Main thread: the rows of the account show its picture as the cache now has it.
    void AccountPictureChanged(uint32_t accountId);
    QVariant Decoration(const Row& row) const;
    const Row* RowOf(const QModelIndex& index) const;
    static std::vector<Row> ReadRoot();
    static bool SameShape(const std::vector<Row>& a, const std::vector<Row>& b);

    std::vector<Row> m_rows;
    QPixmap m_pictures[3][2];
    AccountPictureInterface& m_accountPictures;
    // The drawn account pictures by account and online state; a null one where the cache had none.
    mutable std::map<std::pair<uint32_t, bool>, QPixmap> m_shownPictures;
    NamedNotificationCenter::ObserverId m_observer = 0;
    // Main thread: since the last reading, and the wait for the next gap.
    QElapsedTimer m_sinceRefresh;
    QTimer m_gapTimer;
    mutable std::mutex m_pendingLock;
    bool m_refreshPosted = false;
    std::vector<Removal> m_removals;
    // Cleared when the model goes, so that a posted reading does nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace rdgui
