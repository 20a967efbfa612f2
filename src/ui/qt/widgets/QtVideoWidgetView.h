// The video widget's view: one tile widget per tile of the mediator, in the message, docked or
// video-call arrangement that VideoWidgetViewState picks; the large tile fills the middle of the
// video call above the grid of minimised ones. Decoded pictures reach the remote tile of their
// participant; the user's choices leave as signals for the widget to carry to the model.
#pragma once

#include "gui/widgets/VideoWidgetMediator.h"
#include "ui/widgets/VideoWidgetViewState.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <tuple>

class QLabel;
class QStackedWidget;

namespace rdgui {

class QtVideoButtonBar;
class QtVideoDockedView;
class QtVideoGridView;
class QtVideoLayoutView;
class QtVideoTile;

class QtVideoWidgetView : public QWidget {
    Q_OBJECT

public:
    explicit QtVideoWidgetView(QWidget* parent = nullptr);
    ~QtVideoWidgetView() override;

    // What the mediator holds; it reaches this view only while it lives.
    std::shared_ptr<IVideoWidgetView> viewForMediator();

    void setTiles(const std::vector<VideoTile>& tiles);
    void showPicture(uint64_t participant, const std::shared_ptr<const YuyvPicture>& picture);
    // The own camera's picture in the local tile.
    void showCameraPicture(const std::shared_ptr<const YuyvPicture>& picture);
    void setSendingState(bool allowed, bool sending);
    void showMessage(const QString& text);
    void setDocked(bool docked);
    // Asked each time the view shows: a frame torn out into a window of its own shows again there.
    void setDockedQuery(std::function<bool()> query) { m_dockedQuery = std::move(query); }
    void setCollapsed(bool collapsed);

    VideoWidgetViewState& state() { return m_state; }
    VideoWidgetViewState::Arrangement arrangement() const { return m_arrangement; }
    QtVideoTile* tileAt(size_t index) const;
    QtVideoTile* largeTile() const;
    QtVideoButtonBar* buttonBar() const { return m_bar; }
    QLabel* messageLabel() const { return m_message; }
    // As wide as it is given, as tall as its arrangement needs: the widget's frame follows it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void sendingChanged(bool sending);
    // At the button that asked: the invite popover opens there.
    void inviteRequested(QWidget* anchor);
    void cancelInvitation(uint32_t requestId);
    void closeRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    using Key = std::tuple<int, uint64_t, uint32_t, uint64_t>;
    static Key KeyOf(const VideoTile& tile);
    QtVideoTile* makeTile(const VideoTile& tile);
    // The least content of the undocked widget, expanded.
    VideoSize UndockedLeastContent() const;
    void updateLayout();
    void setContentHeight(int height);

    VideoWidgetViewState m_state;
    VideoWidgetViewState::Arrangement m_arrangement = VideoWidgetViewState::Arrangement::Message;
    bool m_docked = true;
    bool m_collapsed = false;
    int m_contentHeight = 0;
    std::function<bool()> m_dockedQuery;
    std::map<Key, QtVideoTile*> m_tiles;
    std::vector<QtVideoTile*> m_order;
    QStackedWidget* m_pages;
    QLabel* m_message;
    QtVideoDockedView* m_dockedView;
    QtVideoButtonBar* m_bar;
    QWidget* m_maximized;
    QtVideoGridView* m_grid;
    QtVideoLayoutView* m_callView;
    std::shared_ptr<IVideoWidgetView> m_adapter;
};

} // namespace rdgui
