/*
 * Puts the video widget's tiles, the buttons over them and its command bar together from Qt
 * widgets. A tile's state is one VideoTileLook value; after construction it changes only through
 * setLook, which stores it, lets the subclass react in lookChanged, lays the parts out again and
 * queues needsResize if the aspect ratio moved. Pictures go straight to the tile's surface and
 * touch the look only when the size or the showing of video changes. Button presses on the local
 * tile become request signals; the buttons follow later, when the owner answers through setCamera
 * or setAudioStates.
 */
#include "ui/qt/widgets/QtVideoTiles.h"

#include "gui/shell/LocalizedStrings.h"
#include "ui/qt/account/AccountPictureLoader.h"
#include "ui/qt/kit/ThemeIcons.h"
#include "ui/qt/widgets/QtVideoSurface.h"

#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>

#include <algorithm>

namespace rdgui {

namespace {

QString TileText(const wchar_t* key) { return QString::fromStdWString(GetLocalizedWString(key)); }

constexpr int kControlButtonSize = 28;

// The icons and string keys of one button. There is no third icon: an unavailable device shows
// offIcon and differs from Off only by its tooltip.
struct TileButtonLook {
    const char* onIcon;
    const char* offIcon;
    const wchar_t* onTip;
    const wchar_t* offTip;
    const wchar_t* unavailableTip;
};

void ShowButtonState(QToolButton* button, const TileButtonLook& look, VideoButtonState state)
{
    // Docked controls have no speaker or microphone button, so their null pointers arrive here for
    // those two.
    if (!button)
        return;
    const bool on = state == VideoButtonState::On;
    button->setIcon(ThemeIcon(on ? look.onIcon : look.offIcon));
    button->setToolTip(TileText(state == VideoButtonState::Unavailable ? look.unavailableTip
                            : on                                   ? look.onTip
                                                                   : look.offTip));
    // A missing device still takes the press: it explains where to choose one.
    button->setChecked(on);
}

const TileButtonLook kMicrophoneLook{QtVideoLocalControls::kMicrophoneOnIcon, QtVideoLocalControls::kMicrophoneOffIcon,
                             L"IDS_VIDEO_MICROPHONE_ON_TIP", L"IDS_VIDEO_MICROPHONE_OFF_TIP",
                             L"IDS_VIDEO_MICROPHONE_UNAVAILABLE_TIP"};
const TileButtonLook kSpeakerLook{QtVideoLocalControls::kSpeakerOnIcon, QtVideoLocalControls::kSpeakerOffIcon,
                          L"IDS_VIDEO_SPEAKER_ON_TIP", L"IDS_VIDEO_SPEAKER_OFF_TIP", L"IDS_VIDEO_SPEAKER_UNAVAILABLE_TIP"};
const TileButtonLook kVideoLook{QtVideoLocalControls::kVideoOnIcon, QtVideoLocalControls::kVideoOffIcon, L"IDS_VIDEO_VIDEO_ON_TIP",
                        L"IDS_VIDEO_VIDEO_OFF_TIP", L"IDS_VIDEO_VIDEO_UNAVAILABLE_TIP"};

QPixmap TilePlaceholderImage(int side) { return SymbolicThemeIcon("avatar-default").pixmap(side, side); }

// A tile shows its video, or in its place the person's picture (the placeholder without one).
void ShowVideoOrPicture(QtVideoSurface& surface, QLabel& picture, const QPixmap& image, const VideoTileLook& look)
{
    // Exactly one of the two is visible. The picture is scaled anew from the unscaled image on
    // each call, so repeated size changes don't add up to a blurred one.
    const bool video = look.showsVideo;
    surface.widget()->setVisible(video);
    picture.setVisible(!video);
    const int side = int(look.PlaceholderHeight());
    picture.setPixmap(image.isNull() ? TilePlaceholderImage(side)
                                     : image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// The video and the picture both fill the tile's content.
void FillContent(QWidget& content, QtVideoSurface& surface, QLabel& picture)
{
    surface.widget()->setGeometry(content.rect());
    picture.setGeometry(content.rect());
}

} // namespace


QtVideoLocalControls::QtVideoLocalControls(bool docked, QWidget* parent) : QWidget(parent), m_docked(docked)
{
    // Each button takes 28 pixels and a gap of 2, and the fixed width drops the last gap: three
    // buttons give 90 - 2 = 88, the single docked one gives 30 - 2 = 28.
    int x = 0;
    const auto place = [&](QToolButton* button) {
        button->setGeometry(x, 0, kControlButtonSize, kControlButtonSize);
        x += kControlButtonSize + 2;
    };
    if (!docked) {
        m_speaker = makeButton();
        m_microphone = makeButton();
        place(m_speaker);
        place(m_microphone);
        connect(m_speaker, &QToolButton::clicked, this, &QtVideoLocalControls::speakerPressed);
        connect(m_microphone, &QToolButton::clicked, this, &QtVideoLocalControls::microphonePressed);
    }
    m_video = makeButton();
    place(m_video);
    connect(m_video, &QToolButton::clicked, this, &QtVideoLocalControls::videoPressed);
    setFixedSize(x - 2, kControlButtonSize);
    // The buttons stand over the video: a background of their own keeps them readable.
    setAutoFillBackground(true);
    ShowButtonState(m_speaker, kSpeakerLook, m_speakerState);
    ShowButtonState(m_microphone, kMicrophoneLook, m_microphoneState);
    ShowButtonState(m_video, kVideoLook, m_videoState);
}

// A checkable button toggles itself before it emits clicked. The slot connected here toggles it
// back, and since Qt runs slots in the order of connection, it does so before the pressed signal
// that the constructor connects afterwards. A handler that sets a new state at once therefore has
// the last word. setChecked emits no clicked, so the slot can't call itself.
QToolButton* QtVideoLocalControls::makeButton()
{
    auto* button = new QToolButton(this);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setIconSize({20, 20});
    // The state changes by the model's answer, not by the press itself.
    connect(button, &QToolButton::clicked, button, [button] { button->setChecked(!button->isChecked()); });
    return button;
}

// All three states count, also in docked controls, which store the microphone and speaker states
// without having buttons for them.
bool QtVideoLocalControls::canHide() const
{
    return LocalControlsCanHide(m_docked, m_microphoneState, m_speakerState, m_videoState);
}

namespace {

// An enum class can hold a number outside its named values, for instance after a cast from int, so
// the range is checked by name.
bool KnownButtonState(VideoButtonState state)
{
    return state == VideoButtonState::Unavailable || state == VideoButtonState::Off || state == VideoButtonState::On;
}

// An unknown state leaves the button as it is; the controls signal whether they may hide only
// when a change turns it.
void ChangeButtonState(QtVideoLocalControls& controls, VideoButtonState& stored, QToolButton* button,
                       const TileButtonLook& look, VideoButtonState state)
{
    if (!KnownButtonState(state))
        return;
    // `stored` is a member of these same controls and canHide reads it, so the old answer has to
    // be taken before the assignment.
    const bool could = controls.canHide();
    stored = state;
    ShowButtonState(button, look, state);
    if (could != controls.canHide())
        emit controls.canHideChanged(controls.canHide());
}

} // namespace

void QtVideoLocalControls::setMicrophoneState(VideoButtonState state)
{
    ChangeButtonState(*this, m_microphoneState, m_microphone, kMicrophoneLook, state);
}

void QtVideoLocalControls::setSpeakerState(VideoButtonState state)
{
    ChangeButtonState(*this, m_speakerState, m_speaker, kSpeakerLook, state);
}

void QtVideoLocalControls::setVideoState(VideoButtonState state)
{
    ChangeButtonState(*this, m_videoState, m_video, kVideoLook, state);
}

QtVideoButtonBar::QtVideoButtonBar(QWidget* parent) : QWidget(parent)
{
    struct Look {
        const char* icon;
        const wchar_t* tip;
        void (QtVideoButtonBar::*signal)();
    };
    // Indexed by Button: the rows must stay in the order of that enum, or a button gets another
    // one's icon and signal. A null signal marks the preferences button, which opens the menu
    // instead.
    const Look looks[Count] = {
        {"call-stop", L"IDS_VIDEO_CLOSE_CALL_TIP", &QtVideoButtonBar::closeVideoCall},
        {"contact-new", L"IDS_VIDEO_INVITE_TIP", &QtVideoButtonBar::inviteToVideoCall},
        {"video-display", L"IDS_VIDEO_SHARE_SCREEN_TIP", &QtVideoButtonBar::shareScreen},
        {"im-user", L"IDS_VIDEO_OPEN_CHAT_TIP", &QtVideoButtonBar::openChat},
        {"phone", L"IDS_VIDEO_PHONE_CONFERENCE_TIP", &QtVideoButtonBar::showPhoneConferenceInformation},
        {"folder-remote", L"IDS_VIDEO_FILE_BOX_TIP", &QtVideoButtonBar::openFileBox},
        {"preferences-system", L"IDS_VIDEO_PREFERENCES_TIP", nullptr},
    };
    for (int i = 0; i < Count; ++i) {
        auto* button = new QToolButton(this);
        button->setAutoRaise(true);
        button->setIconSize({22, 22});
        button->setIcon(ThemeIcon(looks[i].icon));
        button->setToolTip(TileText(looks[i].tip));
        if (looks[i].signal)
            connect(button, &QToolButton::clicked, this, looks[i].signal);
        m_buttons[i] = button;
    }
    m_menu = new QMenu(this);
    m_menu->addAction(ThemeIcon("audio-volume-high"), TileText(L"IDS_VIDEO_AUDIO_PREFERENCES"), this,
                      &QtVideoButtonBar::showAudioPreferences);
    m_menu->addAction(ThemeIcon("camera-web"), TileText(L"IDS_VIDEO_VIDEO_PREFERENCES"), this,
                      &QtVideoButtonBar::showVideoPreferences);
    // The menu pops up at the button's origin, no item under the mouse.
    QToolButton* preferences = m_buttons[Preferences];
    connect(preferences, &QToolButton::clicked, this,
            [this, preferences] { m_menu->popup(preferences->mapToGlobal(QPoint(0, 0))); });
    // The buttons have no position until this runs, and sizeHint would still report a width of 0.
    arrangeButtons();
}

// Runs again after each change of which buttons are hidden. Hidden ones are left out of the
// widths, so the others close the gap.
int QtVideoButtonBar::arrangeButtons()
{
    std::vector<QToolButton*> visible;
    std::vector<float> widths;
    // isHidden tells whether a button itself was hidden, while isVisible would also be false as
    // long as the bar is not on screen, and the constructor's call would then find no buttons.
    for (QToolButton* button : m_buttons)
        if (!button->isHidden()) {
            button->adjustSize();
            visible.push_back(button);
            widths.push_back(button->width());
        }
    // The result's x positions run parallel to `visible`, not to m_buttons. Each button is centred
    // in the height: one of 30 pixels stands at (34 - 30) / 2 = 2.
    const auto arrangement = ArrangeButtonBar(widths);
    for (size_t i = 0; i < visible.size(); ++i)
        visible[i]->move(int(arrangement.x[i]), (kHeight - visible[i]->height()) / 2);
    m_width = int(arrangement.width);
    resize(m_width, kHeight);
    // Tells a surrounding layout to ask for sizeHint again, so m_width has to be set by then.
    updateGeometry();
    return m_width;
}

QSize QtVideoButtonBar::sizeHint() const { return {m_width, kHeight}; }

void QtVideoButtonBar::setInviteHidden(bool hidden)
{
    // Setting the same value again does nothing, which spares the bar a new arrangement.
    if (m_buttons[Invite]->isHidden() == hidden)
        return;
    m_buttons[Invite]->setHidden(hidden);
    arrangeButtons();
}

void QtVideoButtonBar::setShareScreenHidden(bool hidden)
{
    if (m_buttons[ShareScreen]->isHidden() == hidden)
        return;
    m_buttons[ShareScreen]->setHidden(hidden);
    arrangeButtons();
}

// A disabled button keeps its place, so no new arrangement is needed.
void QtVideoButtonBar::setShareScreenEnabled(bool enabled) { m_buttons[ShareScreen]->setEnabled(enabled); }

// The content is a child of the border, so m_border has to be declared before m_content in the
// class. A virtual call made here reaches only this class's version, which is why the subclasses
// call lookChanged and layoutContents again in their own constructors.
QtVideoTile::QtVideoTile(VideoTileLook look, QWidget* parent)
    : QFrame(parent), m_look(look), m_border(new QFrame(this)), m_content(new QWidget(m_border)),
      m_name(new QLabel(this))
{
    static_cast<QFrame*>(m_border)->setFrameShape(QFrame::Box);
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setTextFormat(Qt::PlainText);
    setMouseTracking(true);
    layoutContents();
}

void QtVideoTile::setName(const QString& name) { m_name->setText(name); }

QString QtVideoTile::name() const { return m_name->text(); }

// Works on a copy of the look, because setLook compares the old value with the new one to find a
// change of shape.
void QtVideoTile::setMiniaturized(bool miniaturized)
{
    VideoTileLook look = m_look;
    look.miniaturized = miniaturized;
    setLook(look);
}

void QtVideoTile::setDetailsShown(bool shown)
{
    VideoTileLook look = m_look;
    look.detailsShown = shown;
    setLook(look);
}

void QtVideoTile::setLook(const VideoTileLook& look)
{
    // The new look is stored before lookChanged and layoutContents, since both read it through the
    // member. The layout comes second because lookChanged may replace the controls, which then
    // need their place.
    const VideoTileLook before = m_look;
    m_look = look;
    const bool reshaped = before.AspectRatio() != look.AspectRatio();
    lookChanged();
    layoutContents();
    if (!reshaped)
        return;
    // A burst of changes asks the layout once.
    QPointer<QtVideoTile> self(this);
    // Runs from the event loop, after the present change has finished, and speaks up only if its
    // ratio is still the current one. If the ratio goes from 1.0 to 1.5 and on to 1.2 in one go,
    // the call for 1.5 stays silent and the one for 1.2 emits.
    QMetaObject::invokeMethod(
        this,
        [self, ratio = look.AspectRatio()] {
            if (self && self->m_look.AspectRatio() == ratio)
                emit self->needsResize();
        },
        Qt::QueuedConnection);
}

QSize QtVideoTile::constrainSize(QSize size) const
{
    const VideoSize fitted = m_look.Shape().ConstrainToAspectRatio({float(size.width()), float(size.height())});
    // Rounds instead of cutting off, so a fitted width of 119.6 gives 120 and not 119.
    return {qRound(fitted.width), qRound(fitted.height)};
}

// Takes over the new controls as a child of the tile; null just removes the old ones.
void QtVideoTile::setControls(QWidget* controls)
{
    // The old controls may be the sender of the change that replaces them.
    if (m_controls) {
        // deleteLater waits for the event loop, so without hide the old buttons would stay on
        // screen with the new ones until then.
        m_controls->hide();
        m_controls->deleteLater();
    }
    m_controls = controls;
    if (m_controls) {
        m_controls->setParent(this);
        // setParent leaves a widget invisible, so the hidden flag has to be applied after it; with
        // the flag false this shows the controls.
        m_controls->setHidden(m_hideControls);
        m_controls->raise();
    }
    layoutContents();
}

void QtVideoTile::setHideControls(bool hide)
{
    // Kept even while there are no controls, because setControls applies it to the next ones.
    m_hideControls = hide;
    if (m_controls)
        m_controls->setHidden(hide);
}

// The video area keeps the full height less the strip. With an inset of 4 and a strip of 20, a
// tile of 200 by 150 gets a border of 192 by 130 at x 4, and the content inside its one-pixel line
// is 190 by 128.
void QtVideoTile::layoutContents()
{
    const QRect bounds = rect();
    const int inset = int(m_look.HorizontalInset());
    const int strip = int(m_look.VideoSpacing());
    const QRect video = bounds.adjusted(inset, 0, -inset, -strip);
    m_border->setGeometry(video);
    // In the border's own coordinates, as the content is its child; the name and the controls are
    // children of the tile and use the tile's.
    m_content->setGeometry(m_border->rect().adjusted(1, 1, -1, -1));
    // The label is 16 pixels high and ends 8 above the bottom edge: in a tile 150 high it covers
    // 126 to 142.
    m_name->setGeometry(0, bounds.height() - 8 - 16, bounds.width(), 16);
    m_name->setVisible(m_look.detailsShown);
    if (m_controls) {
        const int controlsInset = int(m_look.VideoControlsInset());
        m_controls->move(video.left() + controlsInset, video.top() + controlsInset);
    }
}

void QtVideoTile::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    layoutContents();
}

void QtVideoTile::enterEvent(QEnterEvent* event)
{
    QFrame::enterEvent(event);
    // The controls show on entry whatever controlsCanHide says; only the way out asks it. Moving
    // on to a child, such as a control button, sends the tile no leave event, so the buttons stay
    // while in use.
    setHideControls(false);
}

void QtVideoTile::leaveEvent(QEvent* event)
{
    QFrame::leaveEvent(event);
    if (controlsCanHide())
        setHideControls(true);
}

void QtVideoTile::mousePressEvent(QMouseEvent* event)
{
    QFrame::mousePressEvent(event);
    // Only a small tile that shows its details grows by a click. The look is changed before the
    // signal, so a receiver already finds the tile large.
    if (m_canBeMaximized && m_look.miniaturized && m_look.detailsShown) {
        setMiniaturized(false);
        emit maximizeRequested();
    }
}

// The surface and the picture label are both made inside the content view. The two calls in the
// body are needed because the base constructor couldn't reach this class's overrides.
QtVideoRemoteTile::QtVideoRemoteTile(uint64_t participant, QWidget* parent)
    : QtVideoTile(VideoTileLook{VideoTileLook::Remote}, parent), m_participant(participant),
      m_surface(CreateVideoSurface(contentView())), m_picture(new QLabel(contentView()))
{
    m_picture->setAlignment(Qt::AlignCenter);
    lookChanged();
    layoutContents();
}

// A minimised tile takes the small picture, a large one the big; the other size is ignored.
struct QtVideoRemoteTile::AccountPicture : AccountPictureLoaderDelegate {
    AccountPicture(QtVideoRemoteTile& tile, AccountPictureInterface* pictures) : tile(tile), loader(this, pictures) {}
    void didLoadAccountPictureWithContainer(const AccountPictureLoaderContainer& container) override
    {
        // Judged by the tile's size at the time of arrival, not of the request: a 128 picture that
        // comes in after the tile has grown is dropped.
        const int wanted = tile.look().miniaturized ? 128 : 256;
        if (container.size() != wanted)
            return;
        // A null pixmap stands for "no picture" and makes ShowVideoOrPicture draw the theme's
        // avatar.
        tile.setParticipantImage(container.isPlaceholder() || container.image().isNull()
                                     ? QPixmap()
                                     : QPixmap::fromImage(container.image()));
    }
    QtVideoRemoteTile& tile;
    AccountPictureLoader loader;
    uint32_t accountId = 0;
    QString url;
    bool miniaturized = true;
};

// Defined here, below AccountPicture, because the unique_ptr needs the complete type to delete it.
QtVideoRemoteTile::~QtVideoRemoteTile() = default;

void QtVideoRemoteTile::setAccount(uint32_t accountId, const QString& pictureUrl, AccountPictureInterface* pictures)
{
    // The old loader goes first. For account 0 this also keeps the lookChanged call inside
    // setParticipantImage from starting another load.
    m_account.reset();
    if (accountId == 0) {
        setParticipantImage(QPixmap());
        return;
    }
    m_account = std::make_unique<AccountPicture>(*this, pictures);
    // Everything is filled in before the load starts, so an answer given during that call finds
    // the right size noted and lookChanged doesn't load a second time.
    m_account->accountId = accountId;
    m_account->url = pictureUrl;
    m_account->miniaturized = look().miniaturized;
    m_account->loader.loadAccountPictureForAccountId(accountId, pictureUrl, std::vector<int>{128, 256}, false);
}

uint32_t QtVideoRemoteTile::accountId() const { return m_account ? m_account->accountId : 0; }

// Any picture turns video on again, also the first one after stopVideo.
void QtVideoRemoteTile::showPicture(std::shared_ptr<const YuyvPicture> picture)
{
    if (!picture)
        return;
    VideoTileLook next = look();
    next.showsVideo = true;
    // The size is read before std::move hands the picture to the surface and leaves the pointer
    // empty.
    next.width = float(picture->Width());
    next.height = float(picture->Height());
    m_surface->showPicture(std::move(picture));
    // Pictures of an unchanged size skip setLook, which would lay out the tile and rescale the
    // participant's image for each of them.
    if (!(next.showsVideo == look().showsVideo && next.width == look().width && next.height == look().height))
        setLook(next);
}

void QtVideoRemoteTile::stopVideo()
{
    // Width and height stay in the look; only the switch to the participant's picture happens
    // here.
    VideoTileLook next = look();
    next.showsVideo = false;
    setLook(next);
}

void QtVideoRemoteTile::setParticipantImage(const QPixmap& image)
{
    m_image = image;
    lookChanged();
}

void QtVideoRemoteTile::lookChanged()
{
    if (!m_surface)
        return;
    // A change of size asks for the picture of the other size.
    if (m_account && m_account->miniaturized != look().miniaturized) {
        // Noted before the load: setParticipantImage comes back into this method, and an old value
        // would start the load again.
        m_account->miniaturized = look().miniaturized;
        m_account->loader.loadAccountPictureForAccountId(m_account->accountId, m_account->url,
                                                         std::vector<int>{128, 256}, false);
    }
    ShowVideoOrPicture(*m_surface, *m_picture, m_image, look());
}

void QtVideoRemoteTile::layoutContents()
{
    QtVideoTile::layoutContents();
    if (!m_surface)
        return;
    FillContent(*contentView(), *m_surface, *m_picture);
}

QtVideoLocalTile::QtVideoLocalTile(QWidget* parent)
    : QtVideoTile(VideoTileLook{VideoTileLook::Local}, parent), m_surface(CreateVideoSurface(contentView())),
      m_picture(new QLabel(contentView()))
{
    m_picture->setAlignment(Qt::AlignCenter);
    makeControls();
    lookChanged();
    layoutContents();
}

// Derived from the look instead of stored, so it is right only after setLook has run. A missing
// camera outranks everything else.
VideoButtonState QtVideoLocalTile::videoState() const
{
    if (!m_cameraPresent)
        return VideoButtonState::Unavailable;
    return look().showsVideo ? VideoButtonState::On : VideoButtonState::Off;
}

// Builds fresh controls for the present look and hands them to setControls, which retires the old
// ones. New controls start as unavailable, so the tile's stored states are copied in.
void QtVideoLocalTile::makeControls()
{
    auto* controls = new QtVideoLocalControls(!look().detailsShown);
    m_localControls = controls;
    controls->setMicrophoneState(ButtonStateOfAudio(m_microphone));
    controls->setSpeakerState(ButtonStateOfAudio(m_speaker));
    controls->setVideoState(videoState());
    // Connected after the states are set, so the canHideChanged signals of that setup reach no
    // one; the hiding is decided once, further down.
    connect(controls, &QtVideoLocalControls::microphonePressed, this, [this] {
        press(PressAudioButton(true, m_phoneConference, ButtonStateOfAudio(m_microphone)), true);
    });
    connect(controls, &QtVideoLocalControls::speakerPressed, this, [this] {
        press(PressAudioButton(false, m_phoneConference, ButtonStateOfAudio(m_speaker)), false);
    });
    connect(controls, &QtVideoLocalControls::videoPressed, this, [this] {
        const auto pressed = PressVideoButton(m_cameraPresent, m_sendingAllowed, videoState());
        // Sending has its own signal, because press would take SetState for an audio request. For
        // the other actions the microphone flag passed along is not used.
        if (pressed.action == LocalButtonPress::SetState)
            emit sendingRequested(pressed.state == VideoButtonState::On);
        else
            press(pressed, false);
    });
    // Under the mouse the controls stay as they are and leaveEvent decides later. Elsewhere the
    // change acts at once, so controls that may no longer hide come back into view.
    connect(controls, &QtVideoLocalControls::canHideChanged, this, [this](bool can) {
        if (!underMouse())
            setHideControls(can);
    });
    // Has to precede setControls, which applies this flag to the new widget.
    setHideControls(controls->canHide() && !underMouse());
    setControls(controls);
}

// Only emits requests and changes no button; the new state shows once setAudioStates brings it.
void QtVideoLocalTile::press(const LocalButtonPress& pressed, bool microphone)
{
    switch (pressed.action) {
    case LocalButtonPress::Nothing:
        break;
    case LocalButtonPress::SetState:
        // A button state without a matching audio state yields an empty optional, and then nothing
        // is requested.
        if (const auto audio = AudioStateOfButton(static_cast<int>(pressed.state)))
            emit audioStateRequested(microphone, *audio);
        break;
    case LocalButtonPress::FlashAudioTitle:
        emit flashAudioTitleRequested();
        break;
    case LocalButtonPress::ShowMessage:
        emit messageRequested(QString::fromWCharArray(pressed.message),
                              pressed.preferencesTab ? QString::fromWCharArray(pressed.preferencesTab) : QString());
        break;
    }
}

// Video shows only if a camera is present and sending: present false with sending true gives the
// participant's picture and an unavailable button. sendingAllowed changes nothing on screen and is
// read at the next press of the video button.
void QtVideoLocalTile::setCamera(bool present, bool sendingAllowed, bool sending)
{
    m_cameraPresent = present;
    m_sendingAllowed = sendingAllowed;
    VideoTileLook next = look();
    next.showsVideo = present && sending;
    setLook(next);
    // Must follow setLook, because videoState reads showsVideo from the look.
    m_localControls->setVideoState(videoState());
}

// Unlike the remote tile's showPicture, this never turns video on: a picture that arrives while
// the camera is not sending goes to a hidden surface. The look changes only with the picture's
// size.
void QtVideoLocalTile::showCameraPicture(std::shared_ptr<const YuyvPicture> picture)
{
    if (!picture)
        return;
    if (float(picture->Width()) != look().width || float(picture->Height()) != look().height) {
        VideoTileLook next = look();
        next.width = float(picture->Width());
        next.height = float(picture->Height());
        setLook(next);
    }
    m_surface->showPicture(std::move(picture));
}

void QtVideoLocalTile::setAudioStates(std::optional<AudioState> microphone, std::optional<AudioState> speaker)
{
    // Kept in the tile as well, since presses are judged by these values and makeControls needs
    // them to fill new controls.
    m_microphone = microphone;
    m_speaker = speaker;
    m_localControls->setMicrophoneState(ButtonStateOfAudio(microphone));
    m_localControls->setSpeakerState(ButtonStateOfAudio(speaker));
}

void QtVideoLocalTile::setParticipantImage(const QPixmap& image)
{
    m_image = image;
    // The image has no part in the tile's shape, so the full setLook with its layout is not
    // needed.
    lookChanged();
}

// While there are no local controls the answer is no.
bool QtVideoLocalTile::controlsCanHide() const { return m_localControls && m_localControls->canHide(); }

// Showing or hiding the details swaps the set of buttons: with details shown all three, otherwise
// only the video button. Once makeControls has run, isDocked is the opposite of detailsShown
// again, so the next call keeps the controls.
void QtVideoLocalTile::lookChanged()
{
    if (!m_surface)
        return;
    // Docked controls while details are hidden; the same setting keeps the controls.
    if (m_localControls && m_localControls->isDocked() == look().detailsShown)
        makeControls();
    ShowVideoOrPicture(*m_surface, *m_picture, m_image, look());
}

void QtVideoLocalTile::layoutContents()
{
    // The base goes first, because it sets the content's size that the surface and the picture
    // then fill.
    QtVideoTile::layoutContents();
    if (!m_surface)
        return;
    FillContent(*contentView(), *m_surface, *m_picture);
}

} // namespace rdgui
