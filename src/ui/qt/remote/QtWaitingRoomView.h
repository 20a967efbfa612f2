// The waiting room a client window shows in a tab while a connection or a meeting is set up: a
// frame with a title, a link to the product's home page and a slot for the content, and the
// content of an outgoing remote-control connection with its status and progress lines. Main thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>

class QLabel;
class QVBoxLayout;

namespace rdgui {

class RemoteControlWaitingRoom;

class QtWaitingRoomView : public QWidget {
public:
    static constexpr int kMinimumWidth = 885;
    static constexpr int kMinimumHeight = 576;

    explicit QtWaitingRoomView(const QString& title, QWidget* parent = nullptr);

    // Replaces the content: the former one leaves the frame (deleted), the new one fills the slot.
    void SetContent(QWidget* content);
    QWidget* Content() const { return m_content; }
    QSize minimumSizeHint() const override { return {kMinimumWidth, kMinimumHeight}; }
    // No maximum: the frame takes the size it is offered.
    QSize maximumSizeForAvailableSize(const QSize& available) const { return available; }

private:
    QWidget* m_slot = nullptr;
    QVBoxLayout* m_slotLayout = nullptr;
    QPointer<QWidget> m_content;
};

class QtRemoteControlWaitingRoomView : public QWidget {
public:
    explicit QtRemoteControlWaitingRoomView(std::shared_ptr<RemoteControlWaitingRoom> room, QWidget* parent = nullptr);
    ~QtRemoteControlWaitingRoomView() override;

    QString StatusText() const;
    QString ProgressText() const;

private:
    const std::shared_ptr<RemoteControlWaitingRoom> m_room;
    QLabel* m_status = nullptr;
    QLabel* m_progress = nullptr;
    uint64_t m_observer = 0;
};

} // namespace rdgui
