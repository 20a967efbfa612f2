#include "ui/qt/preferences/QtPreferencesVideoView.h"

#include "gui/shell/LocalizedStrings.h"
#include "media/CameraCapture.h"
#include "media/CameraFrameProcessor.h"
#include "ui/preferences/PreferencesVideoViewController.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/preferences/QtCameraPreview.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPixmap>
#include <QSignalBlocker>
#include <QTimer>

namespace rdgui {

namespace {
QString VideoText(const wchar_t* key) { return stringWithWString(GetLocalizedWString(key)); }
} // namespace

QtPreferencesVideoView::QtPreferencesVideoView(std::shared_ptr<PreferencesVideoViewController> pane, QWidget* parent)
    : QtPreferencesPaneView(pane, parent), m_video(std::move(pane))
{
    m_cameras = new QComboBox(this);
    m_quality = new QComboBox(this);
    m_quality->addItem(QStringLiteral("Automatic"), 0);
    m_quality->addItem(QStringLiteral("High (640 × 480)"), 1);
    m_quality->addItem(QStringLiteral("Low (320 × 240)"), 2);
    m_preview = new QLabel(this);
    m_preview->setObjectName(QStringLiteral("cameraPreview"));
    m_preview->setMinimumSize(320, 240);
    m_preview->setAlignment(Qt::AlignCenter);
    auto* form = new QFormLayout(this);
    form->addRow(VideoText(L"IDS_VIDEO_CAMERA") + QLatin1Char(':'), m_cameras);
    form->addRow(VideoText(L"IDS_VIDEO_QUALITY") + QLatin1Char(':'), m_quality);
    form->addRow(QString(), m_preview);
    m_previewTimer = new QTimer(this);
    m_previewTimer->setInterval(100);
    connect(m_previewTimer, &QTimer::timeout, this, [this] { ShowNewestPicture(); });
    FillCameras();

    const auto camera = m_video->videoProperty();
    connect(m_cameras, &QComboBox::activated, this, [this, camera](int index) {
        const auto devices = m_video->availableDevices();
        if (index >= 0 && index < static_cast<int>(devices.size()))
            camera->setPropertyValue(devices[static_cast<std::size_t>(index)]);
    });
    Bind(*m_cameras, camera, [this, camera] {
        const QSignalBlocker quiet(m_cameras);
        if (camera->propertyValue())
            m_cameras->setCurrentIndex(m_cameras->findData(QString::fromStdString(camera->propertyValue()->id)));
    });
    const auto quality = m_video->videoQualityProperty();
    connect(m_quality, &QComboBox::activated, this,
            [this, quality](int index) { quality->setPropertyValue(m_quality->itemData(index).toInt()); });
    Bind(*m_quality, quality, [this, quality] {
        const QSignalBlocker quiet(m_quality);
        m_quality->setCurrentIndex(std::max(0, m_quality->findData(quality->propertyValue().IntValue())));
    });
    m_connections.emplace_back(m_video->ConnectChanged([this](const std::string& what) {
        if (what != "cameraCapture")
            return;
        FillCameras();
        FollowCapture();
    }));
}

QtPreferencesVideoView::~QtPreferencesVideoView()
{
    m_connections.clear();
    if (const auto& capture = m_video->cameraCapture())
        capture->SetFrameProcessor({});
}

// The pane's capture, while it runs, hands its pictures to the preview; until the first one
// arrives the camera's name stands there.
void QtPreferencesVideoView::FollowCapture()
{
    const auto& capture = m_video->cameraCapture();
    m_preview->setPixmap(QPixmap());
    m_preview->setText(capture && capture->ActiveDevice() ? QString::fromStdString(capture->ActiveDevice()->name)
                                                          : QString());
    if (!capture) {
        m_previewTimer->stop();
        m_previewProcessor.reset();
        m_previewTarget.reset();
        return;
    }
    m_previewTarget = std::make_shared<CameraPreviewTarget>();
    m_previewProcessor = std::make_shared<rdmultimedia::CameraFrameProcessor>(m_previewTarget);
    capture->SetFrameProcessor(m_previewProcessor);
    capture->SetSending(true);
    m_previewTimer->start();
}

void QtPreferencesVideoView::ShowNewestPicture()
{
    if (!m_previewTarget)
        return;
    const std::optional<QImage> picture = m_previewTarget->Take();
    if (!picture)
        return;
    m_preview->setPixmap(QPixmap::fromImage(picture->scaled(m_preview->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void QtPreferencesVideoView::FillCameras()
{
    const QSignalBlocker quiet(m_cameras);
    m_cameras->clear();
    const auto devices = m_video->availableDevices();
    for (const auto& device : devices)
        m_cameras->addItem(QString::fromStdString(device.name), QString::fromStdString(device.id));
    if (devices.empty())
        m_cameras->setPlaceholderText(VideoText(PreferencesVideoViewController::kNoCameraKey));
    Refresh();
}

} // namespace rdgui
