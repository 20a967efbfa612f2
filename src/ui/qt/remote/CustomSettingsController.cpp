#include "ui/qt/remote/CustomSettingsController.h"

#include "ui/qt/remote/BitsPerPixelTransformer.h"
#include "ui/qt/remote/DisplayQualitySettings.h"
#include "ui/qt/kit/NamedNotificationCenter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace rdgui {

const QString CustomSettingsController::kQualitySettingsChangedNotification = QStringLiteral("QualitySettingsChanged");

CustomSettingsController::CustomSettingsController(QObject* parent)
    : DialogBaseWindowController(parent), m_settings(std::make_unique<DisplayQualitySettings>())
{
}

CustomSettingsController::~CustomSettingsController() = default;

void CustomSettingsController::setDisplayQualitySettings(const DisplayQualitySettings* settings)
{
    m_settings->setQualitySettings(settings ? settings->qualitySettings() : rdshared::TQualitySettingsStruct{});
}

QDialog* CustomSettingsController::loadWindow()
{
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("CustomSettings"));
    dialog->setWindowTitle(QStringLiteral("Custom settings"));

    auto* layout = new QVBoxLayout(dialog);
    auto* form = new QFormLayout;
    m_depth = new QComboBox(dialog);
    m_depth->addItems({QStringLiteral("16 colours"), QStringLiteral("256 colours"), QStringLiteral("High colour"),
                       QStringLiteral("True colour")});
    form->addRow(QStringLiteral("Colours"), m_depth);
    m_quality = new QSlider(Qt::Horizontal, dialog);
    m_quality->setRange(0, 100);
    form->addRow(QStringLiteral("Quality"), m_quality);
    layout->addLayout(form);
    m_wallpaper = new QCheckBox(QStringLiteral("Remove remote wallpaper"), dialog);
    m_videoCodec = new QCheckBox(QStringLiteral("Use video codec"), dialog);
    layout->addWidget(m_wallpaper);
    layout->addWidget(m_videoCodec);

    // The switches that only a Windows partner knows.
    m_windowsGroup = new QGroupBox(QStringLiteral("Windows partner"), dialog);
    auto* windowsLayout = new QVBoxLayout(m_windowsGroup);
    m_hooks = new QCheckBox(QStringLiteral("Use hooks"), m_windowsGroup);
    m_aero = new QCheckBox(QStringLiteral("Show glass effects"), m_windowsGroup);
    m_animations = new QCheckBox(QStringLiteral("Disable interface animations"), m_windowsGroup);
    windowsLayout->addWidget(m_hooks);
    windowsLayout->addWidget(m_aero);
    windowsLayout->addWidget(m_animations);
    layout->addWidget(m_windowsGroup);
    layout->addStretch();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    // The buttons go through the controller, so that OK can report the change first.
    connect(buttons->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, [this] { closeDialogOK(); });
    connect(buttons->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, [this] { closeDialogCancel(); });
    layout->addWidget(buttons);
    dialog->resize(dialog->sizeHint());
    return dialog;
}

void CustomSettingsController::awakeFromNib()
{
    BindControls();
    QDialog* dialog = window();
    if (!m_remoteWindows) {
        m_windowsGroup->hide();
        dialog->layout()->activate();
        dialog->setFixedHeight(kNonWindowsHeight);
    }
    // Centred on the screen it will appear on.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = dialog->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        dialog->move(frame.topLeft());
    }
}

void CustomSettingsController::BindControls()
{
    DisplayQualitySettings* settings = m_settings.get();
    connect(m_depth, &QComboBox::currentIndexChanged, settings, [settings](int index) {
        if (index >= 0)
            settings->setBitsPerPixel(BitsPerPixelTransformer::reverseTransformedValue(QVariant(index)).toUInt());
    });
    connect(m_quality, &QSlider::valueChanged, settings,
            [settings](int value) { settings->setQuality(static_cast<unsigned>(value)); });
    const auto bindCheck = [settings](QCheckBox* box, void (DisplayQualitySettings::*setter)(bool)) {
        connect(box, &QCheckBox::toggled, settings, [settings, setter](bool on) { (settings->*setter)(on); });
    };
    bindCheck(m_wallpaper, &DisplayQualitySettings::setWallpaperRemoved);
    bindCheck(m_videoCodec, &DisplayQualitySettings::setVideoCodecUsed);
    bindCheck(m_hooks, &DisplayQualitySettings::setHooksUsed);
    bindCheck(m_aero, &DisplayQualitySettings::setAeroUsed);
    bindCheck(m_animations, &DisplayQualitySettings::setAnimationsDisabled);
    connect(settings, &DisplayQualitySettings::qualitySettingsChanged, m_depth, [this] { ShowSettings(); });
    ShowSettings();
}

void CustomSettingsController::ShowSettings()
{
    const DisplayQualitySettings& s = *m_settings;
    // Showing a value never writes it back (the slider would clamp a quality above 100).
    const QSignalBlocker blockers[] = {QSignalBlocker(m_depth), QSignalBlocker(m_quality), QSignalBlocker(m_wallpaper),
                                       QSignalBlocker(m_videoCodec), QSignalBlocker(m_hooks), QSignalBlocker(m_aero),
                                       QSignalBlocker(m_animations)};
    // A depth outside the choices selects none.
    const QVariant depth(s.bitsPerPixel());
    const QVariant index = BitsPerPixelTransformer::transformedValue(depth);
    m_depth->setCurrentIndex(index == depth ? -1 : index.toInt());
    m_quality->setValue(static_cast<int>(s.quality()));
    const QVariant enabled = BitsPerPixelEnableQualityTransformer::transformedValue(depth);
    m_quality->setEnabled(enabled.metaType().id() == QMetaType::Bool && enabled.toBool());
    m_wallpaper->setChecked(s.isWallpaperRemoved());
    m_videoCodec->setChecked(s.isVideoCodecUsed());
    m_hooks->setChecked(s.isHooksUsed());
    m_aero->setChecked(s.isAeroUsed());
    m_animations->setChecked(s.isAnimationsDisabled());
}

void CustomSettingsController::closeDialogOK()
{
    if (!isModalPanel() && !isSheet()) {
        QVariantMap userInfo;
        userInfo.insert(QStringLiteral("object"), QVariant::fromValue(static_cast<QObject*>(this)));
        NamedNotificationCenter::defaultCenter().postNotification(kQualitySettingsChangedNotification, userInfo);
    }
    DialogBaseWindowController::closeDialogOK();
}

} // namespace rdgui
