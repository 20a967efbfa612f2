#include "ui/qt/widgets/QtVideoView.h"

#include "media/CCamera.h"
#include "ui/qt/account/AccountPictureLoader.h"
#include "ui/qt/kit/ThemeIcons.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

namespace rdgui {

// A waiting tile's picture: the largest of the loaded sizes that fits the tile, until video comes.
struct QtVideoView::TilePicture : AccountPictureLoaderDelegate {
    TilePicture(QLabel* tile, AccountPictureInterface* pictures) : label(tile), loader(this, pictures) {}
    void didLoadAccountPictureWithContainer(const AccountPictureLoaderContainer& container) override
    {
        if (videoShown || container.isPlaceholder() || container.image().isNull() ||
            container.size() > label->height() || container.size() < shownSize)
            return;
        shownSize = container.size();
        label->setPixmap(QPixmap::fromImage(container.image().scaled(
            container.size(), container.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    }
    QLabel* label;
    bool videoShown = false;
    int shownSize = 0;
    AccountPictureLoader loader;
};

namespace {
constexpr int kTileWidth = 320;
constexpr int kTileHeight = 240;
// Fixed, so that the buttons stand where a person (and a test driving the pointer) finds them:
// the close button over 8..40, the camera button over 48..80 from the window's top left.
constexpr int kMargin = 8;
constexpr int kButtonSize = 32;

QString NoPictureText() { return QStringLiteral("Your camera sends no picture."); }
} // namespace

QtVideoView::QtVideoView(QWidget* parent, AccountPictureInterface* pictures)
    : QWidget(parent, Qt::Window), m_pictures(pictures)
{
    setObjectName(QStringLiteral("videoView"));
    setWindowTitle(QStringLiteral("Video of the session."));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(kMargin);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("closeVideo"));
    m_close->setIcon(ThemeIcon("media-playback-stop"));
    m_close->setToolTip(QStringLiteral("Stop the video and close this window."));
    m_close->setFixedSize(kButtonSize, kButtonSize);
    connect(m_close, &QToolButton::clicked, this, &QWidget::close);
    bar->addWidget(m_close);
    m_camera = new QToolButton(this);
    m_camera->setObjectName(QStringLiteral("cameraVideo"));
    m_camera->setIcon(ThemeIcon("camera-web"));
    m_camera->setCheckable(true);
    m_camera->setFixedSize(kButtonSize, kButtonSize);
    connect(m_camera, &QToolButton::clicked, this, [this] { emit cameraChosen(!m_cameraRunning); });
    bar->addWidget(m_camera);
    setCameraRunning(false);
    bar->addStretch();
    layout->addLayout(bar);
    m_grid = new QGridLayout;
    layout->addLayout(m_grid);
    layout->addStretch();
    addTile(kSelfView);
}

void QtVideoView::addTile(uint64_t participant)
{
    if (m_tiles.count(participant))
        return;
    auto* label = new QLabel(this);
    label->setObjectName(participant == kSelfView ? QStringLiteral("selfView")
                                                  : QStringLiteral("participant%1").arg(participant));
    label->setFixedSize(kTileWidth, kTileHeight);
    label->setAlignment(Qt::AlignCenter);
    label->setText(participant == kSelfView ? NoPictureText() : QStringLiteral("The partner's video has not started yet."));
    label->setWordWrap(true);
    m_tiles.emplace(participant, label);
    layoutTiles();
}

QtVideoView::~QtVideoView() = default;

void QtVideoView::setTilePerson(uint64_t participant, uint32_t accountId, const QString& pictureUrl)
{
    if (participant == kSelfView)
        return;
    addTile(participant);
    m_tilePictures.erase(participant);
    if (accountId == 0)
        return;
    auto picture = std::make_unique<TilePicture>(m_tiles.at(participant), m_pictures);
    TilePicture& held = *picture;
    m_tilePictures.emplace(participant, std::move(picture));
    held.loader.loadAccountPictureForAccountId(accountId, pictureUrl, std::vector<int>{128, 256}, false);
}

void QtVideoView::removeTile(uint64_t participant)
{
    const auto found = m_tiles.find(participant);
    if (found == m_tiles.end() || participant == kSelfView)
        return;
    m_tilePictures.erase(participant);
    delete found->second;
    m_tiles.erase(found);
    layoutTiles();
}

void QtVideoView::showImage(uint64_t participant, const QImage& image)
{
    addTile(participant);
    QLabel* label = m_tiles.at(participant);
    if (const auto waiting = m_tilePictures.find(participant); waiting != m_tilePictures.end())
        waiting->second->videoShown = true;
    // Unscaled when it fits, so that what is shown is the picture itself.
    const QImage shown = image.width() <= kTileWidth && image.height() <= kTileHeight
                             ? image
                             : image.scaled(kTileWidth, kTileHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    label->setPixmap(QPixmap::fromImage(shown));
}

void QtVideoView::setCameraRunning(bool running)
{
    m_cameraRunning = running;
    m_camera->setChecked(running);
    m_camera->setToolTip(running ? QStringLiteral("Stop showing my camera.")
                                 : QStringLiteral("Show my camera to the partner."));
}

void QtVideoView::showCameraStatus(int32_t flags)
{
    QLabel* const self = tile(kSelfView);
    if (!self)
        return;
    if (flags & rdmultimedia::CCamera::kFlagNoDevice)
        self->setText(QStringLiteral("No camera was found. Connect a camera to show your video."));
    else if (flags & rdmultimedia::CCamera::kFlagPaused)
        self->setText(QStringLiteral("The camera could not be started."));
    else if (self->pixmap().isNull())
        self->setText(NoPictureText());
}

void QtVideoView::setCameraChoice(bool offered) { m_camera->setVisible(offered); }

QLabel* QtVideoView::tile(uint64_t participant) const
{
    const auto found = m_tiles.find(participant);
    return found == m_tiles.end() ? nullptr : found->second;
}

void QtVideoView::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    emit closed();
}

void QtVideoView::layoutTiles()
{
    for (const auto& [participant, label] : m_tiles)
        m_grid->removeWidget(label);
    int index = 0;
    for (const auto& [participant, label] : m_tiles) {
        m_grid->addWidget(label, index / 2, index % 2);
        ++index;
    }
}

} // namespace rdgui
