#include "ui/qt/account/QtContactsWindow.h"

#include "gui/buddy/BListComputer.h"
#include "gui/buddy/BListContact.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyChatProcessor.h"
#include "gui/buddy/ChatRecipient.h"
#include "gui/buddy/IChatView.h"
#include "gui/buddy/JoinRequestSending.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/account/ContactsListActions.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/account/AccountPictureInterface.h"
#include "ui/qt/account/AccountWindows.h"
#include "ui/qt/account/ContactsListModel.h"
#include "ui/qt/account/ImageAndTextCell.h"
#include "ui/qt/shell/QtMainWindowView.h"

#include <QApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <boost/signals2/connection.hpp>

#include <functional>

namespace rdgui {

namespace {

using Kind = ContactsListModel::Kind;

QPixmap ArrowPicture(const QColor& color)
{
    QPixmap picture(QtContactsWindow::kRowHeight, QtContactsWindow::kRowHeight);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    const qreal mid = QtContactsWindow::kRowHeight / 2.0;
    const QPointF triangle[] = {{mid - 4, mid - 2}, {mid + 4, mid - 2}, {mid, mid + 3}};
    painter.drawPolygon(triangle, 3);
    return picture;
}

QPixmap GroupPicture()
{
    QPixmap picture(14, 10);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x9a, 0x9a, 0x9a), 1));
    painter.setBrush(QColor(0xe4, 0xe4, 0xe4));
    painter.drawRoundedRect(QRectF(0.5, 0.5, 13, 9), 2, 2);
    return picture;
}

// A click on a row's arrow button opens the row's menu below the button.
class ArrowButtonClicks : public QObject {
public:
    ArrowButtonClicks(QTreeView* view, std::function<QMenu*(const QModelIndex&)> menuFor)
        : QObject(view), m_view(view), m_menuFor(std::move(menuFor))
    {
        view->viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonPress)
            return false;
        const auto* press = static_cast<QMouseEvent*>(event);
        const QPoint at = press->position().toPoint();
        const QModelIndex index = m_view->indexAt(at);
        if (press->button() != Qt::LeftButton || !index.isValid())
            return false;
        const QRect button = ImageAndTextCell::popupButtonFrameWithCellFrame(m_view->visualRect(index));
        if (!button.contains(at))
            return false;
        m_view->setCurrentIndex(index);
        m_menuFor(index)->popup(m_view->viewport()->mapToGlobal(button.bottomLeft()));
        return true;
    }

private:
    QTreeView* m_view;
    std::function<QMenu*(const QModelIndex&)> m_menuFor;
};

// A contact is reached on every machine its account is signed in on, so it is the partner by its
// account alone (the processor finds an earlier chat held with its only computer); a computer
// has no account and is the partner by its ID.
void OpenChatWith(Kind kind, uint32_t buddyId)
{
    using ChatLogic::ChatManagerTypes::ChatRecipient;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    const std::shared_ptr<CBuddyChatProcessor> processor = CBuddyChatProcessor::GetInstance();
    if (!root || !processor)
        return;
    ChatRecipient partner;
    if (kind == Kind::Contact) {
        const std::shared_ptr<BListContact> contact = root->FindContactByBuddyID(buddyId);
        if (!contact || contact->GetAccountID() == 0)
            return;
        partner = ChatRecipient(contact->GetAccountID(), 0, 0, contact->GetDisplayName(), contact->GetBuddyLogin());
    } else {
        const std::shared_ptr<BListComputer> computer = root->FindComputerByBuddyID(buddyId);
        if (!computer || computer->GetHalvornID() == 0)
            return;
        partner = ChatRecipient(0, computer->GetHalvornID(), 0, computer->GetDisplayName(), {});
    }
    // The processor shows the chat view only for a received message. Shown first, as for a
    // received one: a chat the main window opens as it shows the view must not be the one whose
    // window takes the view last.
    if (const std::shared_ptr<CMainWindow> mainWindow = MainWindowInstance.Get())
        mainWindow->EnableChat(true);
    processor->OpenChat(partner, MainWindowHandle(), true);
}

// Asks the contact's program that is online into the meeting that runs here.
void AskToJoin(uint32_t buddyId)
{
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    const std::shared_ptr<BListContact> contact = root ? root->FindContactByBuddyID(buddyId) : nullptr;
    if (!contact || contact->GetAccountID() == 0)
        return;
    for (const std::shared_ptr<CBListItem>& machine : contact->GetMachines()) {
        if (!machine || machine->GetHalvornID() == 0 || !machine->IsOnline())
            continue;
        CMeetingPelloquin::Request request;
        request.partnerId = machine->GetHalvornID();
        request.partnerName = contact->GetDisplayName();
        request.partnerAccountId = contact->GetAccountID();
        CMeetingPelloquin::InvitePartner(request);
        return;
    }
}

} // namespace

struct QtContactsWindow::Widgets {
    std::unique_ptr<QWidget> window;
    QTreeView* view = nullptr;
    ContactsListModel* model = nullptr;
    ImageAndTextCell* cell = nullptr;
    QPointer<QInputDialog> dialog;
};

QtContactsWindow::QtContactsWindow() : m_widgets(std::make_unique<Widgets>())
{
    Widgets& w = *m_widgets;
    w.window = std::make_unique<QWidget>();
    w.window->setWindowTitle(QString::fromUtf8(kTitle));
    w.window->resize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(w.window.get());
    layout->setContentsMargins(kViewLeft, kViewTop, 0, 0);
    layout->setSpacing(0);

    w.model = new ContactsListModel(w.window.get());
    w.cell = new ImageAndTextCell(w.window.get());
    w.cell->setRowHeight(kRowHeight);
    w.cell->setGroupImage(GroupPicture());
    w.cell->setGroupHighlightImage(GroupPicture());
    w.cell->setMouseOverImage(ArrowPicture(QColor(0x66, 0x66, 0x66)));
    w.cell->setMouseOverHighlightImage(ArrowPicture(Qt::white));

    w.view = new QTreeView(w.window.get());
    w.view->setHeaderHidden(true);
    w.view->setFrameShape(QFrame::NoFrame);
    w.view->setRootIsDecorated(false);
    w.view->setIndentation(kIndentation);
    w.view->setUniformRowHeights(true);
    w.view->setItemsExpandable(false);
    w.view->setExpandsOnDoubleClick(false);
    w.view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    w.view->setSelectionMode(QAbstractItemView::SingleSelection);
    w.view->setMouseTracking(true);
    w.view->viewport()->setAttribute(Qt::WA_Hover, true);
    w.view->setItemDelegate(w.cell);
    w.view->setModel(w.model);
    w.view->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(w.view);
    w.view->expandAll();

    QObject::connect(w.model, &ContactsListModel::rowsRefreshed, w.view, [view = w.view] { view->expandAll(); });
    QObject::connect(w.view, &QWidget::customContextMenuRequested, w.view, [this](const QPoint& at) {
        const QModelIndex index = m_widgets->view->indexAt(at);
        if (!index.isValid())
            return;
        m_widgets->view->setCurrentIndex(index);
        MenuForRow(index)->popup(m_widgets->view->viewport()->mapToGlobal(at));
    });
    new ArrowButtonClicks(w.view, [this](const QModelIndex& index) { return MenuForRow(index); });
}

QtContactsWindow::~QtContactsWindow()
{
    if (m_widgets->dialog)
        delete m_widgets->dialog.data();
}

QWidget* QtContactsWindow::Widget() const { return m_widgets->window.get(); }

QTreeView* QtContactsWindow::View() const { return m_widgets->view; }

ContactsListModel& QtContactsWindow::Model() const { return *m_widgets->model; }

QInputDialog* QtContactsWindow::OpenDialog() const { return m_widgets->dialog.data(); }

QtContactsWindow::Point QtContactsWindow::PlaceBesideMainWindow(const QWidget* self)
{
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget == self || !widget->isVisible() || !widget->windowTitle().startsWith(QLatin1String(QtMainWindowView::kTitle)))
            continue;
        const QRect frame = widget->frameGeometry();
        return {frame.x() + frame.width() + kGapToMainWindow, frame.y()};
    }
    return {QtMainWindowView::kWidth + kGapToMainWindow, 0};
}

void QtContactsWindow::Show()
{
    QWidget& window = *m_widgets->window;
    m_widgets->model->Refresh();
    m_widgets->view->expandAll();
    if (!m_placed) {
        const Point place = PlaceBesideMainWindow(&window);
        window.move(place.x, place.y);
        m_placed = true;
    }
    window.show();
    window.raise();
    window.activateWindow();
}

QMenu* QtContactsWindow::MenuForRow(const QModelIndex& index)
{
    auto* menu = new QMenu(m_widgets->window.get());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto kind = Kind(index.data(ContactsListModel::KindRole).toInt());
    const uint32_t id = index.data(ContactsListModel::IdRole).toUInt();
    const QString name = index.data(Qt::DisplayRole).toString();
    // Additions go into the row's group, a buddy's own group for a buddy's row.
    const uint32_t groupId =
        kind == Kind::Group ? id : index.parent().data(ContactsListModel::IdRole).toUInt();

    QObject::connect(menu->addAction(QString::fromUtf8(kRenameEntry)), &QAction::triggered, menu, [this, kind, id, name] {
        OpenInput(kRenameTitle, "New name:", name.toStdWString(), [kind, id](const std::wstring& text) {
            if (kind == Kind::Group)
                contactslist::RenameGroup(id, text);
            else
                contactslist::RenameBuddy(id, text);
        });
    });
    QObject::connect(menu->addAction(QString::fromUtf8(kAddComputerEntry)), &QAction::triggered, menu, [this, groupId] {
        OpenInput(kAddComputerTitle, "Computer ID:", {},
                  [groupId](const std::wstring& text) { contactslist::AddComputer(groupId, text); });
    });
    QObject::connect(menu->addAction(QString::fromUtf8(kAddContactEntry)), &QAction::triggered, menu, [this, groupId] {
        OpenInput(kAddContactTitle, "Account name:", {},
                  [groupId](const std::wstring& text) { contactslist::AddContact(groupId, text); });
    });
    QObject::connect(menu->addAction(QString::fromUtf8(kDeleteEntry)), &QAction::triggered, menu, [kind, id] {
        if (kind == Kind::Group)
            contactslist::DeleteGroup(id);
        else
            contactslist::DeleteBuddy(id);
    });
    if (kind != Kind::Group) {
        menu->addSeparator();
        if (kind == Kind::Contact)
            QObject::connect(menu->addAction(QString::fromUtf8(kAskToJoinEntry)), &QAction::triggered, menu,
                             [id] { AskToJoin(id); });
        QObject::connect(menu->addAction(QString::fromUtf8(kChatEntry)), &QAction::triggered, menu,
                         [kind, id] { OpenChatWith(kind, id); });
    }
    return menu;
}

void QtContactsWindow::OpenInput(const char* title, const char* label, const std::wstring& text,
                                 std::function<void(const std::wstring&)> done)
{
    // One at a time: a new one replaces the one still open.
    if (m_widgets->dialog)
        m_widgets->dialog->reject();
    auto* dialog = new QInputDialog(m_widgets->window.get());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QString::fromUtf8(title));
    dialog->setLabelText(QString::fromUtf8(label));
    dialog->setTextValue(QString::fromStdWString(text));
    QObject::connect(dialog, &QInputDialog::textValueSelected, dialog, [done = std::move(done)](const QString& value) {
        const QString trimmed = value.trimmed();
        if (!trimmed.isEmpty())
            done(trimmed.toStdWString());
    });
    m_widgets->dialog = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

namespace {

// How often the login state is looked for until the start-up has made the user settings.
constexpr int kSettingsRetryMilliseconds = 200;

struct Installed {
    std::unique_ptr<QtContactsWindow> window;
    boost::signals2::scoped_connection loginState;
    std::unique_ptr<QTimer> settingsRetry;
    QMetaObject::Connection refreshed;
    // The window showed for the account signed in now.
    bool shownForSignIn = false;
    // The account the picture cache was told of last.
    uint32_t pictureAccount = 0;
};

Installed& State()
{
    static Installed installed;
    return installed;
}

bool SignedIn()
{
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    return root && root->GetLoggedInAccountID() != 0;
}

// Shows the window once for each sign-in, whichever tells of it first: the login state or a
// list that arrives for a signed-in account.
void FollowSignIn()
{
    Installed& state = State();
    if (!state.window)
        return;
    // The cache keeps the pictures in the signed-in account's own folder.
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    const uint32_t account = root ? root->GetLoggedInAccountID() : 0;
    if (account != state.pictureAccount) {
        state.pictureAccount = account;
        if (account != 0)
            AccountPictureInterface::sharedInstance().setupForLoggedInAccount();
        else
            AccountPictureInterface::sharedInstance().logoutAccount();
    }
    if (!SignedIn()) {
        state.shownForSignIn = false;
        return;
    }
    if (state.shownForSignIn)
        return;
    state.shownForSignIn = true;
    state.window->Show();
}

// False while there are no user settings to follow.
bool FollowLoginState()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return false;
    State().loginState = settings->ConnectChanged(rdshared::UserSettingsKeys::BuddyLoginState, [](const std::wstring&, bool) {
        // From the settings' thread: through the program's main-thread queue, whose hand-over the
        // thread checker sees; a Qt queued call only where no such loop is registered.
        std::function<void()> follow = [] {
            if (QtContactsWindow* window = InstalledContactsWindow()) {
                window->Model().Refresh();
                FollowSignIn();
            }
        };
        if (CMainThreadCall::Post(follow))
            return;
        if (QCoreApplication* application = QCoreApplication::instance())
            QMetaObject::invokeMethod(application, std::move(follow), Qt::QueuedConnection);
    });
    return true;
}

} // namespace

QtContactsWindow* InstalledContactsWindow() { return State().window.get(); }

void InstallAccountWindows()
{
    Installed& state = State();
    if (state.window)
        return;
    state.window = std::make_unique<QtContactsWindow>();
    state.refreshed = QObject::connect(&state.window->Model(), &ContactsListModel::rowsRefreshed, [] { FollowSignIn(); });
    if (FollowLoginState())
        return;
    // The window is installed before the start-up has made the settings.
    state.settingsRetry = std::make_unique<QTimer>();
    QObject::connect(state.settingsRetry.get(), &QTimer::timeout, [] {
        if (FollowLoginState())
            State().settingsRetry->stop();
    });
    state.settingsRetry->start(kSettingsRetryMilliseconds);
}

void ShowContactsWindow()
{
    if (!State().window)
        InstallAccountWindows();
    State().window->Show();
}

void CloseAccountWindows()
{
    Installed& state = State();
    state.settingsRetry.reset();
    state.loginState.disconnect();
    QObject::disconnect(state.refreshed);
    state.window.reset();
    state.shownForSignIn = false;
}

} // namespace rdgui
