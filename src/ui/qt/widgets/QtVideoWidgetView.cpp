#include "ui/qt/widgets/QtVideoWidgetView.h"

#include "gui/shell/LocalizedStrings.h"
#include "ui/qt/kit/ThemeIcons.h"
#include "ui/qt/widgets/QtVideoLayoutViews.h"
#include "ui/qt/widgets/QtVideoTiles.h"
#include "ui/widgets/VideoLayout.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QStackedWidget>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace rdgui {

namespace {

QString WidgetViewText(const wchar_t* key) { return QString::fromStdWString(GetLocalizedWString(key)); }

// The mediator may outlive the view; calls then go nowhere.
class MediatorSide : public IVideoWidgetView {
public:
    explicit MediatorSide(QtVideoWidgetView* view) : m_view(view) {}
    void TilesChanged(const std::vector<VideoTile>& tiles) override
    {
        if (m_view)
            m_view->setTiles(tiles);
    }
    void ShowPicture(uint64_t participant, const std::shared_ptr<const YuyvPicture>& picture) override
    {
        if (m_view)
            m_view->showPicture(participant, picture);
    }
    void SendingChanged(bool allowed, bool sending) override
    {
        if (m_view)
            m_view->setSendingState(allowed, sending);
    }
    void ShowMessage(const std::wstring& text) override
    {
        if (m_view)
            m_view->showMessage(QString::fromStdWString(text));
    }
    void ShowCameraPicture(const std::shared_ptr<const YuyvPicture>& picture) override
    {
        if (m_view)
            m_view->showCameraPicture(picture);
    }

private:
    QPointer<QtVideoWidgetView> m_view;
};

class InviteTile : public QtVideoTile {
public:
    explicit InviteTile(QWidget* parent) : QtVideoTile(VideoTileLook{VideoTileLook::Invite}, parent)
    {
        setCanBeMaximized(false);
        setName(WidgetViewText(L"IDS_WIDGET_VIDEO_INVITE_PARTICIPANT"));
        m_button = new QToolButton(contentView());
        m_button->setIcon(ThemeIcon("contact-new"));
        m_button->setIconSize({48, 48});
        m_button->setAutoRaise(true);
        m_button->setToolTip(WidgetViewText(L"IDS_VIDEO_INVITE_TIP"));
        layoutContents();
    }
    QToolButton* button() const { return m_button; }

protected:
    void layoutContents() override
    {
        QtVideoTile::layoutContents();
        // The button keeps its own size in the middle of the tile.
        if (m_button) {
            QRect button(QPoint(), m_button->sizeHint());
            button.moveCenter(contentView()->rect().center());
            m_button->setGeometry(button);
        }
    }

private:
    QToolButton* m_button = nullptr;
};

class PendingTile : public QtVideoTile {
public:
    PendingTile(const QString& name, QWidget* parent) : QtVideoTile(VideoTileLook{VideoTileLook::Pending}, parent)
    {
        setName(name);
        m_calling = new QLabel(WidgetViewText(L"IDS_VIDEO_PENDING_CALLING").arg(name), contentView());
        m_calling->setAlignment(Qt::AlignCenter);
        m_calling->setWordWrap(true);
        m_end = new QToolButton;
        m_end->setIcon(ThemeIcon("call-stop"));
        m_end->setAutoRaise(true);
        m_end->setToolTip(WidgetViewText(L"IDS_VIDEO_PENDING_END_TIP"));
        setControls(m_end);
        layoutContents();
    }
    QToolButton* endButton() const { return m_end; }

protected:
    bool controlsCanHide() const override { return false; }
    void layoutContents() override
    {
        QtVideoTile::layoutContents();
        if (m_calling)
            m_calling->setGeometry(contentView()->rect());
    }

private:
    QLabel* m_calling = nullptr;
    QToolButton* m_end = nullptr;
};

} // namespace

QtVideoWidgetView::QtVideoWidgetView(QWidget* parent)
    : QWidget(parent), m_pages(new QStackedWidget(this)), m_message(new QLabel), m_dockedView(new QtVideoDockedView),
      m_bar(new QtVideoButtonBar), m_maximized(new QWidget), m_grid(new QtVideoGridView),
      m_callView(new QtVideoLayoutView(m_bar, m_maximized, m_grid))
{
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    m_pages->addWidget(m_message);
    m_pages->addWidget(m_dockedView);
    m_pages->addWidget(m_callView);
    m_state.sendingChanged = [this](bool sending) { emit sendingChanged(sending); };
    connect(m_bar, &QtVideoButtonBar::inviteToVideoCall, this,
            [this] { emit inviteRequested(m_bar->button(QtVideoButtonBar::Invite)); });
    connect(m_bar, &QtVideoButtonBar::closeVideoCall, this, [this] {
        m_state.CloseWidget();
        emit closeRequested();
    });
    m_adapter = std::make_shared<MediatorSide>(this);
    updateLayout();
}

QtVideoWidgetView::~QtVideoWidgetView() = default;

std::shared_ptr<IVideoWidgetView> QtVideoWidgetView::viewForMediator() { return m_adapter; }

QtVideoWidgetView::Key QtVideoWidgetView::KeyOf(const VideoTile& tile)
{
    return {int(tile.kind), tile.id, tile.requestId, tile.dateAdded};
}

QtVideoTile* QtVideoWidgetView::makeTile(const VideoTile& tile)
{
    switch (tile.kind) {
    case VideoTile::Invite: {
        auto* invite = new InviteTile(this);
        connect(invite->button(), &QToolButton::clicked, this, [this, invite] { emit inviteRequested(invite->button()); });
        return invite;
    }
    case VideoTile::Local: {
        auto* local = new QtVideoLocalTile(this);
        connect(local, &QtVideoLocalTile::sendingRequested, this, [this](bool on) { m_state.SetSendingTriggered(on); });
        return local;
    }
    case VideoTile::Remote: {
        auto* remote = new QtVideoRemoteTile(tile.id, this);
        remote->setName(QString::fromStdWString(tile.name));
        return remote;
    }
    case VideoTile::Pending: {
        auto* pending = new PendingTile(QString::fromStdWString(tile.name), this);
        const uint32_t request = tile.requestId;
        connect(pending->endButton(), &QToolButton::clicked, this, [this, request] { emit cancelInvitation(request); });
        return pending;
    }
    }
    return nullptr;
}

void QtVideoWidgetView::setTiles(const std::vector<VideoTile>& tiles)
{
    m_state.SetTiles(tiles);
    std::map<Key, QtVideoTile*> kept;
    m_order.clear();
    for (const auto& entry : m_state.Tiles()) {
        const Key key = KeyOf(entry.tile);
        auto found = m_tiles.find(key);
        QtVideoTile* widget = nullptr;
        if (found != m_tiles.end()) {
            widget = found->second;
            m_tiles.erase(found);
        } else {
            widget = makeTile(entry.tile);
            // A tile whose picture changed its shape is sized again.
            connect(widget, &QtVideoTile::needsResize, this, &QtVideoWidgetView::updateLayout);
        }
        if (entry.tile.kind == VideoTile::Remote) {
            auto* remote = static_cast<QtVideoRemoteTile*>(widget);
            // A remote tile's video starts with its first picture.
            if (entry.tile.videoStopped)
                remote->stopVideo();
            // The participant's account may come after its tile.
            if (remote->accountId() != entry.tile.accountId)
                remote->setAccount(entry.tile.accountId, QString::fromStdString(entry.tile.pictureUrl));
            const QString name = QString::fromStdWString(entry.tile.name);
            if (remote->name() != name)
                remote->setName(name);
        }
        widget->setMiniaturized(entry.miniaturized);
        widget->setDetailsShown(!m_docked);
        kept.emplace(key, widget);
        m_order.push_back(widget);
    }
    for (auto& [key, widget] : m_tiles)
        delete widget;
    m_tiles = std::move(kept);
    updateLayout();
}

void QtVideoWidgetView::showPicture(uint64_t participant, const std::shared_ptr<const YuyvPicture>& picture)
{
    for (size_t i = 0; i < m_order.size(); ++i)
        if (m_state.Tiles()[i].tile.kind == VideoTile::Remote && m_state.Tiles()[i].tile.id == participant) {
            static_cast<QtVideoRemoteTile*>(m_order[i])->showPicture(picture);
            return;
        }
}

void QtVideoWidgetView::showCameraPicture(const std::shared_ptr<const YuyvPicture>& picture)
{
    for (size_t i = 0; i < m_order.size(); ++i)
        if (m_state.Tiles()[i].tile.kind == VideoTile::Local) {
            static_cast<QtVideoLocalTile*>(m_order[i])->showCameraPicture(picture);
            return;
        }
}

void QtVideoWidgetView::setSendingState(bool allowed, bool sending)
{
    // The model's state is the truth: mirrored here, it is not sent back.
    m_state.Mirror(allowed, sending);
    for (size_t i = 0; i < m_order.size(); ++i)
        if (m_state.Tiles()[i].tile.kind == VideoTile::Local)
            static_cast<QtVideoLocalTile*>(m_order[i])->setCamera(true, allowed, sending);
}

void QtVideoWidgetView::showMessage(const QString& text)
{
    m_message->setText(text);
    m_pages->setCurrentWidget(m_message);
}

void QtVideoWidgetView::setDocked(bool docked)
{
    if (docked == m_docked)
        return;
    m_docked = docked;
    for (QtVideoTile* tile : m_order)
        tile->setDetailsShown(!docked);
    updateLayout();
}

void QtVideoWidgetView::setCollapsed(bool collapsed)
{
    m_collapsed = collapsed;
    updateLayout();
}

QtVideoTile* QtVideoWidgetView::tileAt(size_t index) const { return index < m_order.size() ? m_order[index] : nullptr; }

QtVideoTile* QtVideoWidgetView::largeTile() const
{
    const auto large = const_cast<VideoWidgetViewState&>(m_state).LargeTile();
    return large ? m_order[*large] : nullptr;
}

void QtVideoWidgetView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_dockedQuery)
        setDocked(m_dockedQuery());
}

QSize QtVideoWidgetView::sizeHint() const { return {width(), m_contentHeight}; }

// Undocked, the video call needs room for three small videos each way, and for its button bar.
QSize QtVideoWidgetView::minimumSizeHint() const
{
    if (m_docked)
        return QWidget::minimumSizeHint();
    const VideoSize least = UndockedLeastContent();
    return {int(least.width), int(least.height)};
}

VideoSize QtVideoWidgetView::UndockedLeastContent() const
{
    return VideoWidgetViewState::MinimumUndockedSize(true, float(m_bar->sizeHint().width()), 0);
}

void QtVideoWidgetView::setContentHeight(int height)
{
    if (height == m_contentHeight)
        return;
    m_contentHeight = height;
    updateGeometry();
}

void QtVideoWidgetView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_pages->setGeometry(rect());
    updateLayout();
}

void QtVideoWidgetView::updateLayout()
{
    m_arrangement = VideoWidgetViewState::ArrangementFor(m_collapsed, m_docked, m_order.size());
    switch (m_arrangement) {
    case VideoWidgetViewState::Arrangement::Collapsed:
        return;
    case VideoWidgetViewState::Arrangement::Message:
        m_message->setText(WidgetViewText(m_state.SendingAllowed() ? L"IDS_VIDEO_PLEASE_CONNECT_CAMERA"
                                                                   : L"IDS_VIDEO_NOT_ALLOWED_TO_SEND"));
        m_pages->setCurrentWidget(m_message);
        setContentHeight(m_message->heightForWidth(std::max(width() - 20, 1)) + 20);
        return;
    case VideoWidgetViewState::Arrangement::Docked: {
        std::vector<QWidget*> docked;
        std::vector<float> ratios;
        for (size_t i = 0; i < m_order.size(); ++i) {
            ratios.push_back(m_order[i]->look().AspectRatio());
            if (m_state.Tiles()[i].tile.kind != VideoTile::Invite) {
                docked.push_back(m_order[i]);
            } else {
                m_order[i]->setParent(this);
                m_order[i]->hide();
            }
        }
        for (QWidget* tile : docked)
            tile->setParent(m_dockedView);
        VideoLayout layout;
        layout.aspectRatio = VideoWidgetViewState::AspectRatio(ratios);
        layout.minimumVideoWidth = float(width()) / 2;
        layout.algorithm = &VideoDockedLayout::Instance();
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect visible = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
        const VideoRect frame{float(visible.x()), float(visible.y()), float(visible.width()), float(visible.height())};
        const VideoLayoutInfo info =
            layout.LayoutInfo({float(width()), float(height())}, uint32_t(docked.size()), frame);
        m_dockedView->setTiles(docked);
        m_dockedView->setVideoLayoutInfo(info);
        m_pages->setCurrentWidget(m_dockedView);
        // The rows shown take at most a third of the screen; the rest scroll.
        const uint32_t rows = std::min(info.numberOfRows, VideoDockedLayout::MaximumNumberOfRows(info.videoSize, frame));
        setContentHeight(int(std::ceil(float(rows) * info.videoSize.height)));
        return;
    }
    case VideoWidgetViewState::Arrangement::VideoCall: {
        std::vector<std::pair<QWidget*, VideoTileShape>> minimised;
        for (size_t i = 0; i < m_order.size(); ++i) {
            QtVideoTile* tile = m_order[i];
            if (m_state.Tiles()[i].miniaturized) {
                tile->setParent(m_grid);
                minimised.emplace_back(tile, tile->look().Shape());
            } else {
                tile->setParent(m_maximized);
            }
        }
        m_grid->setTiles(minimised);
        m_pages->setCurrentWidget(m_callView);
        setContentHeight(int(UndockedLeastContent().height));
        m_callView->resize(m_pages->size());
        // The grid's height follows its new tiles: the bar, the large video and the grid again.
        m_maximized->setGeometry(0, m_maximized->y(), m_callView->width(), m_maximized->height());
        QResizeEvent relayout(m_callView->size(), m_callView->size());
        QCoreApplication::sendEvent(m_callView, &relayout);
        if (QtVideoTile* large = largeTile()) {
            const QSize fitted = large->constrainSize(m_maximized->size());
            large->setGeometry((m_maximized->width() - fitted.width()) / 2, (m_maximized->height() - fitted.height()) / 2,
                               fitted.width(), fitted.height());
            large->show();
        }
        for (auto& [tile, shape] : minimised)
            tile->show();
        return;
    }
    }
}

} // namespace rdgui
