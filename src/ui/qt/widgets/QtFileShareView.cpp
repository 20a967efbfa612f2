/*
 * Shows the shared files as fixed-size rows in a list and turns clicks and drops into commands.
 * The widget pushes items in through the view interface; each row then follows its own item
 * through a changed callback. Row commands go straight to the item, while the add menu and dropped
 * paths go to the widget, which is locked for each use and may be gone. Each change of the file
 * count ends in updateListHeight, which keeps the list and the size hint in step.
 */
#include "ui/qt/widgets/QtFileShareView.h"

#include "gui/shell/LocalizedStrings.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/kit/ThemeIcons.h"
#include "ui/widgets/RDWidgetFileInfoContainer.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <functional>
#include <vector>

namespace rdgui {

namespace {

QString FileBoxText(const wchar_t* key) { return stringWithWString(GetLocalizedWString(key)); }

const char* const kUriList = "text/uri-list";

// Matches by extension alone, so no file of that name has to exist on this machine. The lookup
// falls back from the type's own icon to its generic icon and then to a plain text icon.
QIcon IconForName(const QString& name)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), ThemeIcon("text-x-generic")));
}

} // namespace

QtFileShareRow::QtFileShareRow(std::shared_ptr<RDWidgetFileInfoContainer> item, QWidget* parent)
    : QWidget(parent),
      m_item(std::move(item)),
      m_icon(new QLabel(this)),
      m_name(new QLabel(this)),
      m_load(new QLabel(this)),
      m_info(new QLabel(this)),
      m_menuButton(new QToolButton(this))
{
    setObjectName(QStringLiteral("fileShareRow"));
    setFixedSize(QtFileShareView::kItemWidth, QtFileShareView::kItemHeight);
    // Names come from the participants who shared the files: shown as plain text only.
    for (QLabel* label : {m_name, m_load, m_info})
        label->setTextFormat(Qt::PlainText);
    m_name->setObjectName(QStringLiteral("fileShareName"));
    m_load->setObjectName(QStringLiteral("fileShareLoad"));
    m_info->setObjectName(QStringLiteral("fileShareInfo"));
    QFont small = m_info->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_info->setFont(small);
    m_menuButton->setObjectName(QStringLiteral("fileShareRowMenu"));
    m_menuButton->setIcon(SymbolicThemeIcon("open-menu"));
    m_menuButton->setToolTip(FileBoxText(L"IDS_FS_ROW_MENU"));
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setAutoRaise(true);
    auto* menu = new QMenu(m_menuButton);
    m_menuButton->setMenu(menu);
    // Filled each time it opens, so the enabled states are those of that moment and not of the
    // row's creation.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { fillMenu(*menu); });

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(m_name, 1);
    top->addWidget(m_load);
    texts->addLayout(top);
    texts->addWidget(m_info);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 1, 2, 1);
    layout->setSpacing(4);
    layout->addWidget(m_icon);
    layout->addLayout(texts, 1);
    layout->addWidget(m_menuButton);

    // The callback holds a bare `this`, which is why the destructor has to replace it with an
    // empty one.
    m_item->SetChangedCallback([this](uint32_t properties) { showValues(properties); });
    // The three bits together fill the labels and the icon for the first time; later calls pass
    // just what changed.
    showValues(RDWidgetFileInfoContainer::LoadProperty | RDWidgetFileInfoContainer::NameProperty |
               RDWidgetFileInfoContainer::InfoProperty);
}

// The item is shared and can outlive the row. Without this, its next change would call into a
// deleted widget.
QtFileShareRow::~QtFileShareRow() { m_item->SetChangedCallback({}); }

void QtFileShareRow::showValues(uint32_t properties)
{
    if (properties & RDWidgetFileInfoContainer::NameProperty) {
        const QString name = stringWithWString(m_item->Name());
        // 255 - 110 leaves 145 pixels for the name. Eliding in the middle keeps both the beginning
        // and the extension readable; the accessible name keeps the full text.
        m_name->setText(fontMetrics().elidedText(name, Qt::ElideMiddle, QtFileShareView::kItemWidth - 110));
        // No tooltip: a tooltip would read a partner's name as rich text.
        m_name->setAccessibleName(name);
        // The icon depends on the name's extension, so it is renewed together with the name.
        m_icon->setPixmap(IconForName(name).pixmap(24, 24));
    }
    if (properties & RDWidgetFileInfoContainer::LoadProperty)
        m_load->setText(stringWithWString(m_item->Load()));
    if (properties & RDWidgetFileInfoContainer::InfoProperty)
        m_info->setText(stringWithWString(m_item->Info()));
}

void QtFileShareRow::fillMenu(QMenu& menu)
{
    menu.clear();
    // Must come before the table below, which reads the item's menu flags once while it is being
    // built.
    m_item->UpdateMenu();
    // The commands capture this shared copy instead of the row, so a queued command still has its
    // item if the row is removed first.
    const auto item = m_item;
    const struct {
        const wchar_t* key;
        const char* icon;
        bool enabled;
        std::function<void()> run;
    } entries[] = {
        {L"IDS_FS_MENU_OPEN", "document-open", item->MenuOpen(), [item] { item->Open(); }},
        {L"IDS_FS_MENU_OPEN_FOLDER", "folder-open", item->MenuFolder(), [item] { item->OpenContainingFolder(); }},
        {L"IDS_FS_MENU_DOWNLOAD", "document-save", item->MenuDownload(), [item] { item->DownloadTo(); }},
        {L"IDS_FS_MENU_SAVE_COPY", "document-save-as", item->MenuSave(), [item] { item->SaveCopyAs(); }},
        {L"IDS_FS_MENU_CANCEL", "process-stop", item->MenuCancel(), [item] { item->Cancel(); }},
        {L"IDS_FS_MENU_REMOVE", "list-remove", item->MenuRemove(), [item] { item->Remove(); }},
    };
    for (const auto& entry : entries) {
        QAction* action = menu.addAction(ThemeIcon(entry.icon), FileBoxText(entry.key));
        action->setEnabled(entry.enabled);
        // Queued: a command may open a modal dialog, which must not run inside the menu.
        connect(action, &QAction::triggered, this, [run = entry.run] { QMetaObject::invokeMethod(qApp, run, Qt::QueuedConnection); });
    }
}

void QtFileShareRow::mouseDoubleClickEvent(QMouseEvent* event)
{
    QWidget::mouseDoubleClickEvent(event);
    // A double click does not pass through the menu, so the item's options are refreshed here
    // before it acts on them.
    m_item->UpdateMenu();
    m_item->Activate();
}

QtFileShareView::QtFileShareView(std::weak_ptr<CRDWidgetFileShare> widget, QWidget* parent)
    : QWidget(parent),
      m_widget(std::move(widget)),
      m_list(new QListWidget(this)),
      m_add(new QToolButton(this)),
      m_addMenu(new QMenu(m_add))
{
    setObjectName(QStringLiteral("fileShareView"));
    setAcceptDrops(true);
    m_list->setObjectName(QStringLiteral("fileShareList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setUniformItemSizes(true);
    m_list->setToolTip(FileBoxText(L"IDS_FS_EMPTY"));
    m_add->setObjectName(QStringLiteral("fileShareAdd"));
    m_add->setIcon(ThemeIcon("list-add"));
    m_add->setToolTip(FileBoxText(L"IDS_FS_ADD_FILES"));
    m_add->setPopupMode(QToolButton::InstantPopup);
    m_add->setMenu(m_addMenu);
    connect(m_addMenu, &QMenu::aboutToShow, this, [this] { fillAddMenu(*m_addMenu); });

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch(1);
    buttons->addWidget(m_add);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 2);
    layout->setSpacing(2);
    layout->addWidget(m_list);
    layout->addLayout(buttons);
    // The stored height starts at -1, so this first call always takes effect: with no files the
    // height becomes 0 and the list is hidden.
    updateListHeight();

    // Handed over last, when the list, the button and the height are ready for calls from the
    // widget.
    if (const auto box = m_widget.lock())
        box->SetFileShareView(this);
}

// The widget was given a bare pointer to this view, so it is taken back while the widget still
// exists.
QtFileShareView::~QtFileShareView()
{
    if (const auto box = m_widget.lock())
        box->SetFileShareView(nullptr);
}

// The list owns the entry and the row widget set on it. The identifier stored in the entry is what
// RemoveItem searches for; duplicates are not checked, so adding the same file twice gives two
// rows.
void QtFileShareView::AddItem(const std::shared_ptr<RDWidgetFileInfoContainer>& item)
{
    auto* entry = new QListWidgetItem(m_list);
    // The list sizes entries by this hint, not by the row widget placed on them.
    entry->setSizeHint(QSize(kItemWidth, kItemHeight));
    entry->setData(Qt::UserRole, item->ItemIdentifier());
    m_list->setItemWidget(entry, new QtFileShareRow(item));
    updateListHeight();
}

void QtFileShareView::RemoveItem(uint32_t fileId)
{
    // Runs backwards so that taking an entry out does not shift those still to be checked. It goes
    // on after a match, so duplicates go too. A taken entry belongs to the caller, hence the
    // delete.
    for (int index = m_list->count() - 1; index >= 0; --index)
        if (m_list->item(index)->data(Qt::UserRole).toUInt() == fileId)
            delete m_list->takeItem(index);
    updateListHeight();
}

// Affects drags and drops only; the add button is left alone. Drops are refused until this is
// first called with true.
void QtFileShareView::SetCanShare(bool canShare) { m_dropAllowed = canShare; }

// Null for an index outside the list. The cast holds because AddItem sets no other kind of widget.
QtFileShareRow* QtFileShareView::row(int index) const
{
    QListWidgetItem* entry = m_list->item(index);
    return entry ? static_cast<QtFileShareRow*>(m_list->itemWidget(entry)) : nullptr;
}

void QtFileShareView::fillAddMenu(QMenu& menu)
{
    menu.clear();
    const auto box = m_widget.lock();
    if (!box)
        return;
    for (const RDWidgetMenuItem& entry : box->MenuItems(true)) {
        if (entry.identifier == RDWidgetMenuItem::kSeparator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(stringWithWString(entry.title));
        action->setEnabled(entry.enabled);
        action->setData(entry.identifier);
        // Held weakly, unlike the item in a row's menu: if the widget has gone by the time the
        // queued command runs, nothing happens.
        const std::weak_ptr<CRDWidgetFileShare> weak = box;
        const uint32_t identifier = entry.identifier;
        // Queued: the command opens a modal dialog, which must not run inside the menu.
        connect(action, &QAction::triggered, this, [weak, identifier] {
            QMetaObject::invokeMethod(
                qApp,
                [weak, identifier] {
                    if (const auto widget = weak.lock())
                        widget->SelectMenuItem(identifier, {});
                },
                Qt::QueuedConnection);
        });
    }
}

// Three files give 3 * 34 = 102, four give 136, and five or fifty both give 170. Going from five
// to six therefore returns early and causes no new layout.
void QtFileShareView::updateListHeight()
{
    const int height = VisibleRows(m_list->count()) * kItemHeight;
    if (height == m_listHeight)
        return;
    m_listHeight = height;
    ++m_heightChanges;
    m_list->setFixedHeight(height);
    m_list->setVisible(height > 0);
    updateGeometry();
}

QSize QtFileShareView::sizeHint() const
{
    const int buttons = m_add->sizeHint().height() + 2;
    // The 2 added to the button is the layout's bottom margin; the other is the spacing, which
    // counts only while the list is visible. With a button 24 high, three files give 102 + 2 + 26
    // = 130 and no files give 26.
    return {kItemWidth, m_listHeight + (m_listHeight > 0 ? 2 : 0) + buttons};
}

QStringList QtFileShareView::DroppedPaths(const QMimeData& data)
{
    QStringList paths;
    if (!data.hasFormat(kUriList))
        return paths;
    // Remote URLs are skipped one by one, so a mixed drop still yields its local files.
    // Normalization joins a letter and a separate combining accent into one character.
    for (const QUrl& url : data.urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths << url.toLocalFile().normalized(QString::NormalizationForm_C);
    return paths;
}

void QtFileShareView::dragEnterEvent(QDragEnterEvent* event)
{
    // Tests only that a URI list is present; whether it names local files is found out at the
    // drop.
    if (m_dropAllowed && event->mimeData() && event->mimeData()->hasFormat(kUriList)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}

void QtFileShareView::dragMoveEvent(QDragMoveEvent* event)
{
    if (m_dropAllowed)
        event->acceptProposedAction();
    else
        event->ignore();
}

void QtFileShareView::dropEvent(QDropEvent* event)
{
    // A drop without files is taken and does nothing.
    event->acceptProposedAction();
    // Tested again because sharing may be switched off while the drag is under way.
    if (!m_dropAllowed || !event->mimeData())
        return;
    std::vector<std::wstring> paths;
    for (const QString& path : DroppedPaths(*event->mimeData()))
        paths.push_back(wstringFrom(path));
    if (const auto box = m_widget.lock(); box && !paths.empty())
        box->AddDroppedFiles(paths);
}

} // namespace rdgui
