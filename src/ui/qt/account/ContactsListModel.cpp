#include "ui/qt/account/ContactsListModel.h"

#include "gui/buddy/BListComputer.h"
#include "gui/buddy/BListContact.h"
#include "gui/buddy/BuddyListRecords.h"
#include "gui/buddy/CBListGroup.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/client/PartnerText.h"
#include "gui/shell/GuiSingletons.h"
#include "ui/account/ContactsListActions.h"
#include "ui/qt/account/AccountPictureInterface.h"
#include "ui/qt/account/BuddyClientNotificationNames.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/EventNotificationNames.h"

#include <QApplication>
#include <QPainter>

#include <functional>

namespace rdgui {

namespace names = buddynotifications;

namespace {

constexpr int kPictureSide = 16;

// A name from the account server: cleaned of what would turn or hide the row's text.
QString Text(const std::wstring& text) { return QString::fromStdWString(PartnerText(text, kMaxListNameLength)); }

uint32_t U32(const QVariantMap& userInfo, const char* key) { return userInfo.value(QString::fromLatin1(key)).toUInt(); }

// From the threads that raise the notifications: through the program's main-thread queue, whose
// hand-over the thread checker sees; a Qt queued call only where no such loop is registered.
void PostToMainThread(std::function<void()> function)
{
    if (CMainThreadCall::Post(function))
        return;
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(function), Qt::QueuedConnection);
}

} // namespace

ContactsListModel::ContactsListModel(QObject* parent, AccountPictureInterface* pictures)
    : QAbstractItemModel(parent), m_accountPictures(pictures ? *pictures : AccountPictureInterface::sharedInstance())
{
    // Made once; the view asks for them on every drawing.
    for (const Kind kind : {Kind::Contact, Kind::Computer})
        for (const bool online : {false, true})
            m_pictures[int(kind)][online ? 1 : 0] = Picture(kind, online);
    m_rows = ReadRoot();
    m_sinceRefresh.start();
    m_gapTimer.setSingleShot(true);
    connect(&m_gapTimer, &QTimer::timeout, this, [this] { RunPending(); });
    m_observer = NamedNotificationCenter::defaultCenter().addObserver(
        QString(), [this](const QString& name, const QVariantMap& userInfo) { Observe(name, userInfo); });
}

ContactsListModel::~ContactsListModel()
{
    *m_alive = false;
    NamedNotificationCenter::defaultCenter().removeObserver(m_observer);
}

void ContactsListModel::Observe(const QString& name, const QVariantMap& userInfo)
{
    if (name == QLatin1String(kRDEventAccountPictureChangedNotification)) {
        PostToMainThread([this, alive = std::weak_ptr<bool>(m_alive), accountId = U32(userInfo, kUserInfoAccountID)] {
            if (const auto living = alive.lock(); living && *living)
                AccountPictureChanged(accountId);
        });
        return;
    }
    if (!name.startsWith(QLatin1String(names::kPrefix)))
        return;
    std::lock_guard lock(m_pendingLock);
    // The handlers that raised these still read the item after the notification, so it leaves
    // the tree only later, on the main thread.
    if (name == QLatin1String(names::kRemoveMachine))
        m_removals.push_back(
            {Removal::Machine, U32(userInfo, names::kBuddyIdKey), U32(userInfo, names::kBuddySessionIdKey)});
    else if (name == QLatin1String(names::kRemoveBuddy))
        m_removals.push_back({Removal::Buddy, U32(userInfo, names::kBuddyIdKey), 0});
    else if (name == QLatin1String(names::kRemoveGroup))
        m_removals.push_back({Removal::Group, U32(userInfo, names::kGroupIdKey), 0});
    // An item the server adds again before the removal ran stays; a cleared list leaves nothing
    // of the old tree to take out.
    else if (name == QLatin1String(names::kInsertBuddy))
        Forget(Removal::Buddy, U32(userInfo, names::kBuddyIdKey), 0);
    else if (name == QLatin1String(names::kInsertGroup))
        Forget(Removal::Group, U32(userInfo, names::kGroupIdKey), 0);
    else if (name == QLatin1String(names::kAddMachine))
        Forget(Removal::Machine, U32(userInfo, names::kBuddyIdKey), U32(userInfo, names::kBuddySessionIdKey));
    else if (name == QLatin1String(names::kClear))
        m_removals.clear();
    if (m_refreshPosted)
        return;
    m_refreshPosted = true;
    PostToMainThread([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (const auto living = alive.lock(); living && *living)
            RunPending();
    });
}

void ContactsListModel::Forget(Removal::What what, uint32_t id, uint32_t sessionId)
{
    std::erase_if(m_removals, [&](const Removal& removal) {
        return removal.what == what && removal.id == id && removal.sessionId == sessionId;
    });
}

bool ContactsListModel::RefreshPending() const
{
    std::lock_guard lock(m_pendingLock);
    return m_refreshPosted;
}

void ContactsListModel::RunPending()
{
    // Within the gap the reading waits for its end; notifications meanwhile join it.
    if (const qint64 since = m_sinceRefresh.elapsed(); since < kRefreshGapMilliseconds) {
        if (!m_gapTimer.isActive())
            m_gapTimer.start(int(kRefreshGapMilliseconds - since));
        return;
    }
    std::vector<Removal> removals;
    {
        std::lock_guard lock(m_pendingLock);
        removals.swap(m_removals);
        m_refreshPosted = false;
    }
    for (const Removal& removal : removals) {
        switch (removal.what) {
        case Removal::Machine: contactslist::TakeOutMachine(removal.id, removal.sessionId); break;
        case Removal::Buddy: contactslist::TakeOutBuddy(removal.id); break;
        case Removal::Group: contactslist::TakeOutGroup(removal.id); break;
        }
    }
    Refresh();
}

std::vector<ContactsListModel::Row> ContactsListModel::ReadRoot()
{
    std::vector<Row> rows;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return rows;
    for (uint32_t g = 0, groups = root->GetChildCount(); g < groups; ++g) {
        const std::shared_ptr<CBListItem> group = root->GetChild(g);
        if (!group || group->GetType() != CBListItem::Group)
            continue;
        Row groupRow{Kind::Group, group->GetID(), Text(group->GetDisplayName()), false, {}, 0, {}};
        for (uint32_t b = 0, buddies = group->GetChildCount(); b < buddies; ++b) {
            const std::shared_ptr<CBListItem> buddy = group->GetChild(b);
            if (!buddy || (buddy->GetType() != CBListItem::Contact && buddy->GetType() != CBListItem::Computer))
                continue;
            const Kind kind = buddy->GetType() == CBListItem::Contact ? Kind::Contact : Kind::Computer;
            Row row{kind, buddy->GetID(), Text(buddy->GetDisplayName()), buddy->IsOnline(), {}, 0, {}};
            if (const auto contact = std::dynamic_pointer_cast<BListContact>(buddy)) {
                row.accountId = contact->GetAccountID();
                row.pictureUrl = contact->GetPictureURL();
            }
            groupRow.children.push_back(std::move(row));
        }
        rows.push_back(std::move(groupRow));
    }
    return rows;
}

bool ContactsListModel::SameShape(const std::vector<Row>& a, const std::vector<Row>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].id != b[i].id || !SameShape(a[i].children, b[i].children))
            return false;
    }
    return true;
}

void ContactsListModel::Refresh()
{
    std::vector<Row> rows = ReadRoot();
    // The gap counts from the reading's end: a long list's reading does not eat it.
    m_sinceRefresh.start();
    if (rows == m_rows)
        return;
    // A new picture address gives a new picture.
    m_shownPictures.clear();
    if (SameShape(rows, m_rows)) {
        m_rows = std::move(rows);
        for (int g = 0; g < int(m_rows.size()); ++g) {
            const QModelIndex group = index(g, 0);
            emit dataChanged(group, group);
            if (!m_rows[g].children.empty())
                emit dataChanged(index(0, 0, group), index(int(m_rows[g].children.size()) - 1, 0, group));
        }
    } else {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    emit rowsRefreshed();
}

QPixmap ContactsListModel::Picture(Kind kind, bool online)
{
    QPixmap picture(kPictureSide, kPictureSide);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor green(0x2e, 0xa0, 0x43), grey(0x9a, 0x9a, 0x9a);
    const QRectF shape(2.5, 2.5, kPictureSide - 5, kPictureSide - 5);
    // Contacts are round, computers square; online is filled green, offline a grey outline.
    painter.setPen(online ? QPen(green.darker(120), 1) : QPen(grey, 2));
    painter.setBrush(online ? QBrush(green) : QBrush(Qt::NoBrush));
    if (kind == Kind::Contact)
        painter.drawEllipse(shape);
    else
        painter.drawRoundedRect(shape, 2, 2);
    painter.end();
    return picture;
}

const ContactsListModel::Row* ContactsListModel::RowOf(const QModelIndex& index) const
{
    if (!index.isValid())
        return nullptr;
    const quintptr parentRow = index.internalId();
    if (parentRow == 0)
        return index.row() < int(m_rows.size()) ? &m_rows[index.row()] : nullptr;
    const Row& group = m_rows[parentRow - 1];
    return index.row() < int(group.children.size()) ? &group.children[index.row()] : nullptr;
}

QModelIndex ContactsListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row < int(m_rows.size()) ? createIndex(row, 0, quintptr(0)) : QModelIndex();
    // A buddy's index carries its group's row plus one.
    if (parent.internalId() != 0 || parent.row() >= int(m_rows.size()))
        return {};
    return row < int(m_rows[parent.row()].children.size()) ? createIndex(row, 0, quintptr(parent.row() + 1))
                                                          : QModelIndex();
}

QModelIndex ContactsListModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int ContactsListModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(m_rows.size());
    if (parent.internalId() != 0 || parent.row() >= int(m_rows.size()))
        return 0;
    return int(m_rows[parent.row()].children.size());
}

int ContactsListModel::columnCount(const QModelIndex&) const { return 1; }

QVariant ContactsListModel::data(const QModelIndex& index, int role) const
{
    const Row* row = RowOf(index);
    if (!row)
        return {};
    switch (role) {
    case Qt::DisplayRole: return row->name;
    case Qt::DecorationRole:
        return Decoration(*row);
    case Qt::AccessibleTextRole:
        if (row->kind == Kind::Group)
            return row->name;
        return row->name + (row->online ? QStringLiteral(" (online)") : QStringLiteral(" (offline)"));
    case Qt::FontRole:
        if (row->kind != Kind::Group)
            return {};
        {
            QFont font = QApplication::font();
            font.setBold(true);
            return font;
        }
    case KindRole: return int(row->kind);
    case IdRole: return row->id;
    case OnlineRole: return row->online;
    default: return {};
    }
}

QVariant ContactsListModel::Decoration(const Row& row) const
{
    if (row.kind == Kind::Group)
        return {};
    const QPixmap& state = m_pictures[int(row.kind)][row.online ? 1 : 0];
    if (row.kind != Kind::Contact || row.accountId == 0)
        return state;
    const auto key = std::make_pair(row.accountId, row.online);
    auto found = m_shownPictures.find(key);
    if (found == m_shownPictures.end()) {
        // Asking may start the picture's download; its end announces it.
        const QImage image = m_accountPictures.accountPicture(row.accountId, row.pictureUrl, !row.online, false, kPictureSide);
        QPixmap picture;
        if (!image.isNull())
            picture = QPixmap::fromImage(
                image.scaled(kPictureSide, kPictureSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        found = m_shownPictures.emplace(key, picture).first;
    }
    return found->second.isNull() ? state : found->second;
}

void ContactsListModel::AccountPictureChanged(uint32_t accountId)
{
    m_shownPictures.erase({accountId, false});
    m_shownPictures.erase({accountId, true});
    for (int g = 0; g < int(m_rows.size()); ++g) {
        const QModelIndex group = index(g, 0);
        const std::vector<Row>& children = m_rows[g].children;
        for (int b = 0; b < int(children.size()); ++b)
            if (children[b].kind == Kind::Contact && children[b].accountId == accountId) {
                const QModelIndex row = index(b, 0, group);
                emit dataChanged(row, row, {Qt::DecorationRole});
            }
    }
}

Qt::ItemFlags ContactsListModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace rdgui
