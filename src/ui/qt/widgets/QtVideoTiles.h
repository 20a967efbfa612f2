// The video widget's tiles and their controls: a tile frames its video above a strip with the
// participant's name and sizes itself by VideoTileLook; the remote tile draws the partner's newest
// picture, or the partner's picture while no video runs; the local tile draws the camera's own
// pictures in a view of ours and carries the microphone, speaker and video buttons; the button bar
// holds the widget's commands. Every button has an icon of the icon theme and a tooltip.
#pragma once

#include "ui/widgets/VideoPicture.h"
#include "ui/widgets/VideoTiles.h"

#include <QFrame>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QMenu;
class QToolButton;

namespace rdgui {

class AccountPictureInterface;
class QtVideoSurface;

class QtVideoLocalControls : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kMicrophoneOnIcon = "audio-input-microphone";
    static constexpr const char* kMicrophoneOffIcon = "microphone-sensitivity-muted";
    static constexpr const char* kSpeakerOnIcon = "audio-volume-high";
    static constexpr const char* kSpeakerOffIcon = "audio-volume-muted";
    static constexpr const char* kVideoOnIcon = "camera-web";
    static constexpr const char* kVideoOffIcon = "camera-off";

    // Docked controls carry only the video button.
    explicit QtVideoLocalControls(bool docked, QWidget* parent = nullptr);

    bool isDocked() const { return m_docked; }
    void setMicrophoneState(VideoButtonState state);
    void setSpeakerState(VideoButtonState state);
    void setVideoState(VideoButtonState state);
    VideoButtonState microphoneState() const { return m_microphoneState; }
    VideoButtonState speakerState() const { return m_speakerState; }
    VideoButtonState videoState() const { return m_videoState; }
    bool canHide() const;

    QToolButton* microphoneButton() const { return m_microphone; }
    QToolButton* speakerButton() const { return m_speaker; }
    QToolButton* videoButton() const { return m_video; }

signals:
    void microphonePressed();
    void speakerPressed();
    void videoPressed();
    void canHideChanged(bool canHide);

private:
    QToolButton* makeButton();

    const bool m_docked;
    QToolButton* m_microphone = nullptr;
    QToolButton* m_speaker = nullptr;
    QToolButton* m_video = nullptr;
    VideoButtonState m_microphoneState = VideoButtonState::Unavailable;
    VideoButtonState m_speakerState = VideoButtonState::Unavailable;
    VideoButtonState m_videoState = VideoButtonState::Unavailable;
};

class QtVideoButtonBar : public QWidget {
    Q_OBJECT

public:
    // In the order they stand in the bar.
    enum Button { CloseCall, Invite, ShareScreen, OpenChat, PhoneConference, FileBox, Preferences, Count };
    static constexpr int kHeight = 34;

    explicit QtVideoButtonBar(QWidget* parent = nullptr);

    QToolButton* button(Button which) const { return m_buttons[which]; }
    QMenu* preferencesMenu() const { return m_menu; }
    void setInviteHidden(bool hidden);
    void setShareScreenHidden(bool hidden);
    void setShareScreenEnabled(bool enabled);
    // Places the visible buttons and returns the bar's width.
    int arrangeButtons();
    QSize sizeHint() const override;

signals:
    void closeVideoCall();
    void inviteToVideoCall();
    void shareScreen();
    void openChat();
    void showPhoneConferenceInformation();
    void openFileBox();
    void showAudioPreferences();
    void showVideoPreferences();

private:
    QToolButton* m_buttons[Count] = {};
    QMenu* m_menu = nullptr;
    int m_width = 0;
};

// One tile: a bordered video area, the participant's name in the strip below it while details
// show, and the tile's controls over the area's top left.
class QtVideoTile : public QFrame {
    Q_OBJECT

public:
    explicit QtVideoTile(VideoTileLook look, QWidget* parent = nullptr);

    const VideoTileLook& look() const { return m_look; }
    void setName(const QString& name);
    QString name() const;
    void setMiniaturized(bool miniaturized);
    void setDetailsShown(bool shown);
    void setCanBeMaximized(bool can) { m_canBeMaximized = can; }
    // The largest size within `size` that keeps the tile's aspect ratio.
    QSize constrainSize(QSize size) const;
    bool controlsHidden() const { return m_hideControls; }

    QWidget* borderView() const { return m_border; }
    QWidget* contentView() const { return m_content; }
    QLabel* nameLabel() const { return m_name; }
    QWidget* controls() const { return m_controls; }

signals:
    void maximizeRequested();
    // The tile's ratio changed: the layout sizes its tiles again.
    void needsResize();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

    void setLook(const VideoTileLook& look);
    void setControls(QWidget* controls);
    void setHideControls(bool hide);
    // Whether the controls may hide once the mouse leaves.
    virtual bool controlsCanHide() const { return true; }
    virtual void layoutContents();
    virtual void lookChanged() {}

private:
    VideoTileLook m_look;
    QWidget* m_border;
    QWidget* m_content;
    QLabel* m_name;
    QWidget* m_controls = nullptr;
    bool m_hideControls = false;
    bool m_canBeMaximized = true;
};

class QtVideoRemoteTile : public QtVideoTile {
    Q_OBJECT

public:
    explicit QtVideoRemoteTile(uint64_t participant, QWidget* parent = nullptr);
    ~QtVideoRemoteTile() override;

    uint64_t participant() const { return m_participant; }
    // The first picture ends the partner's picture; a stop shows it again.
    void showPicture(std::shared_ptr<const YuyvPicture> picture);
    void stopVideo();
    bool videoStopped() const { return !look().showsVideo; }
    // The partner's account picture; a placeholder until one is loaded.
    void setParticipantImage(const QPixmap& image);
    // The partner's account, whose picture is loaded in both tile sizes and followed while it
    // changes; account 0 keeps the placeholder. The bridge defaults to the program's one.
    void setAccount(uint32_t accountId, const QString& pictureUrl, AccountPictureInterface* pictures = nullptr);
    // The account whose picture the tile shows; 0 for none.
    uint32_t accountId() const;
    QtVideoSurface* surface() const { return m_surface; }
    QLabel* pictureView() const { return m_picture; }

protected:
    void layoutContents() override;
    void lookChanged() override;

private:
    struct AccountPicture;

    const uint64_t m_participant;
    std::unique_ptr<AccountPicture> m_account;
    QtVideoSurface* m_surface;
    QLabel* m_picture;
    QPixmap m_image;
};

class QtVideoLocalTile : public QtVideoTile {
    Q_OBJECT

public:
    explicit QtVideoLocalTile(QWidget* parent = nullptr);

    // The camera's state: no camera, off or sending; whether the own participant may send.
    void setCamera(bool present, bool sendingAllowed, bool sending);
    // The camera's own picture, shown while it sends.
    void showCameraPicture(std::shared_ptr<const YuyvPicture> picture);
    void setAudioStates(std::optional<AudioState> microphone, std::optional<AudioState> speaker);
    void setPhoneConferenceMode(bool on) { m_phoneConference = on; }
    void setParticipantImage(const QPixmap& image);
    QtVideoLocalControls* localControls() const { return m_localControls; }
    QtVideoSurface* surface() const { return m_surface; }
    QLabel* pictureView() const { return m_picture; }

signals:
    void audioStateRequested(bool microphone, int audioState);
    void flashAudioTitleRequested();
    void sendingRequested(bool on);
    // The string-table key of the message and the preferences page it offers, empty for none.
    void messageRequested(const QString& key, const QString& preferencesTab);

protected:
    bool controlsCanHide() const override;
    void layoutContents() override;
    void lookChanged() override;

private:
    void makeControls();
    void press(const LocalButtonPress& press, bool microphone);
    VideoButtonState videoState() const;

    QtVideoSurface* m_surface;
    QLabel* m_picture;
    QtVideoLocalControls* m_localControls = nullptr;
    QPixmap m_image;
    bool m_cameraPresent = false;
    bool m_sendingAllowed = false;
    bool m_phoneConference = false;
    std::optional<AudioState> m_microphone;
    std::optional<AudioState> m_speaker;
};

} // namespace rdgui
