#include "ui/qt/kit/RDSegmentedControl.h"

#include "ui/qt/kit/PropertyObserver.h"

#include <QHBoxLayout>
#include <QEvent>
#include <QMenu>
#include <QToolButton>

namespace rdgui {

RDSegmentedControl::RDSegmentedControl(QWidget* parent) : QWidget(parent)
{
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The triangle is part of the label text: the style draws none of its own.
    setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
}

RDSegmentedControl::~RDSegmentedControl() { cleanObervations(); }

RDSegmentedControl* RDSegmentedControl::toolbarInView(QWidget* view, QWidget* sibling, Action action)
{
    auto* control = new RDSegmentedControl(view);
    control->setAction(std::move(action));
    if (sibling && sibling->parentWidget() == view)
        sibling->stackUnder(control);
    control->show();
    return control;
}

void RDSegmentedControl::update()
{
    cleanObervations();
    setSegmentCount(0);
    for (const auto& model : m_itemParameters)
        if (model && !model->hidden)
            addSegment(*model);
    sizeToFit();
}

void RDSegmentedControl::setSegmentCount(int count)
{
    ForgetWidths();
    m_segmentHeight = -1;
    if (count == 0)
        clearHiddenLabels();
    count = std::max(count, 0);
    while (int(m_segments.size()) > count) {
        delete m_segments.back().button;
        m_segments.pop_back();
    }
    while (int(m_segments.size()) < count) {
        const int index = int(m_segments.size());
        Segment segment;
        segment.button = new QToolButton(this);
        segment.button->setFocusPolicy(Qt::NoFocus);
        segment.button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        connect(segment.button, &QToolButton::clicked, this, [this, index] { Clicked(index); });
        m_layout->addWidget(segment.button);
        m_segments.push_back(segment);
    }
}

void RDSegmentedControl::addSegment(const RDToolbarItemParameter& model)
{
    const int n = segmentCount();
    setSegmentCount(n + 1);
    if (!model.label.isNull())
        setLabel(model.label, n);
    if (!model.tooltip.isNull())
        setToolTip(model.tooltip, n);
    if (!model.image.isEmpty()) {
        setImage(model.image, n);
        m_defaultImage = model.image;
    }
    if (!model.alternateImage.isEmpty())
        m_alternateImage = model.alternateImage;
    if (model.menu)
        setMenu(model.menu, n);
    setTag(model.tag, n);
    setEnabled(model.enabled, n);
    if (!model.bindKey.isEmpty() && model.bindObj) {
        const QString keyPath = model.bindKey;
        PropertyObserver* observer = PropertyObserver::observe(
            model.bindObj, keyPath.toLatin1().constData(),
            [this, keyPath, n](const QVariant& value) {
                if (keyPath.contains(QLatin1String("sessionPlayerTimerLabel"))) {
                    setLabel(value.toString(), n);
                    sizeToFit();
                } else if (keyPath.contains(QLatin1String("Enabled"))) {
                    setEnabled(value.toBool(), n);
                }
            },
            false, this);
        if (observer)
            m_observations.emplace_back(observer);
    }
}

void RDSegmentedControl::cleanObervations()
{
    for (const QPointer<QObject>& observation : m_observations)
        delete observation.data();
    m_observations.clear();
}

void RDSegmentedControl::setLabel(const QString& label, int segment)
{
    if (segment < 0 || segment >= segmentCount())
        return;
    const QString plain = label.isNull() ? QString(QLatin1String("")) : label;
    if (!m_plainLabels.contains(segment))
        m_plainLabels.insert(segment, plain);
    ShowLabel(segment, plain);
}

void RDSegmentedControl::ShowLabel(int segment, const QString& label)
{
    ForgetWidths();
    QToolButton* button = m_segments[std::size_t(segment)].button;
    const QString shown = QString::fromStdWString(
        SegmentLabelString(label.toStdWString(), m_decoration, m_segments[std::size_t(segment)].menu != nullptr));
    button->setText(shown);
    button->setProperty("plainLabel", label);
    button->setToolButtonStyle(shown.isEmpty() ? Qt::ToolButtonIconOnly
                               : button->icon().isNull() ? Qt::ToolButtonTextOnly
                                                         : Qt::ToolButtonTextBesideIcon);
}

QString RDSegmentedControl::labelForSegment(int segment) const
{
    const QToolButton* button = buttonForSegment(segment);
    return button ? button->property("plainLabel").toString() : QString();
}

void RDSegmentedControl::UpdateLabels()
{
    // Showing the decoration is no change of the segments: the measured widths stay.
    const std::array<int, 4> widths = m_widths;
    for (int segment = 0; segment < segmentCount(); ++segment)
        ShowLabel(segment, m_plainLabels.value(segment));
    m_widths = widths;
}

bool RDSegmentedControl::event(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        ForgetWidths();
        m_segmentHeight = -1;
    }
    return QWidget::event(event);
}

int RDSegmentedControl::WidthFor(SegmentDecoration decoration)
{
    int& width = m_widths[std::size_t(decoration.hideLabel) * 2 + std::size_t(decoration.hideMenuIndicator)];
    if (width < 0) {
        const std::array<int, 4> widths = m_widths;
        const SegmentDecoration shown = m_decoration;
        m_decoration = decoration;
        UpdateLabels();
        m_layout->invalidate();
        const int measured = m_layout->sizeHint().width();
        m_decoration = shown;
        UpdateLabels();
        m_widths = widths;
        width = measured;
    }
    return width;
}

void RDSegmentedControl::setHideLabel(bool hide)
{
    if (m_decoration.hideLabel == hide)
        return;
    m_decoration.hideLabel = hide;
    UpdateLabels();
}

void RDSegmentedControl::setHideMenuIndicator(bool hide)
{
    if (m_decoration.hideMenuIndicator == hide)
        return;
    m_decoration.hideMenuIndicator = hide;
    UpdateLabels();
}

void RDSegmentedControl::setMenu(QMenu* menu, int segment)
{
    if (segment < 0 || segment >= segmentCount())
        return;
    Segment& shown = m_segments[std::size_t(segment)];
    if (shown.menu == menu)
        return;
    shown.menu = menu;
    shown.button->setMenu(menu);
    shown.button->setPopupMode(QToolButton::InstantPopup);
    ShowLabel(segment, labelForSegment(segment));
}

QMenu* RDSegmentedControl::menuForSegment(int segment) const
{
    return segment >= 0 && segment < segmentCount() ? m_segments[std::size_t(segment)].menu.data() : nullptr;
}

void RDSegmentedControl::setTag(int tag, int segment)
{
    if (segment >= 0 && segment < segmentCount()) {
        m_segments[std::size_t(segment)].tag = tag;
        m_segments[std::size_t(segment)].button->setProperty("tag", tag);
    }
}

int RDSegmentedControl::tagForSegment(int segment) const
{
    return segment >= 0 && segment < segmentCount() ? m_segments[std::size_t(segment)].tag : 0;
}

void RDSegmentedControl::setToolTip(const QString& toolTip, int segment)
{
    if (QToolButton* button = buttonForSegment(segment))
        button->setToolTip(toolTip);
}

QString RDSegmentedControl::toolTipSegment(int segment) const
{
    const QToolButton* button = buttonForSegment(segment);
    return button ? button->toolTip() : QString();
}

void RDSegmentedControl::setImage(const QString& image, int segment)
{
    QToolButton* button = buttonForSegment(segment);
    if (!button)
        return;
    button->setProperty("image", image);
    button->setIcon(m_icons ? m_icons(image) : QIcon());
    ShowLabel(segment, labelForSegment(segment));
}

bool RDSegmentedControl::isEnabledForSegment(int segment) const
{
    const QToolButton* button = buttonForSegment(segment);
    return button && button->isEnabled();
}

void RDSegmentedControl::setEnabled(bool enabled, int segment)
{
    for (const auto& model : m_itemParameters)
        if (model && model->position == segment) {
            model->enabled = enabled;
            break;
        }
    if (QToolButton* button = buttonForSegment(segment))
        button->setEnabled(enabled);
}

QToolButton* RDSegmentedControl::buttonForSegment(int segment) const
{
    return segment >= 0 && segment < segmentCount() ? m_segments[std::size_t(segment)].button : nullptr;
}

void RDSegmentedControl::setMenuForToolbarSegmentTag(QMenu* menu, int toolbarSegmentTag)
{
    for (const auto& model : m_itemParameters)
        if (model && model->tag == toolbarSegmentTag) {
            if (model->menu != menu) {
                model->menu = menu;
                update();
            }
            return;
        }
}

void RDSegmentedControl::setHiddenForToolbarSegmentTag(bool hidden, int toolbarSegmentTag)
{
    for (const auto& model : m_itemParameters)
        if (model && model->tag == toolbarSegmentTag) {
            if (model->hidden != hidden) {
                model->hidden = hidden;
                update();
            }
            return;
        }
}

void RDSegmentedControl::Clicked(int segment)
{
    // A segment with a menu only opens it.
    if (menuForSegment(segment) || !m_action)
        return;
    m_action(segment);
}

int RDSegmentedControl::FittedWidth() const { return m_layout->sizeHint().width(); }

QSize RDSegmentedControl::sizeHint() const { return m_layout->sizeHint(); }

int RDSegmentedControl::SegmentHeight()
{
    QToolButton* const first = buttonForSegment(0);
    if (m_segmentHeight < 0 && first) {
        // The first segment, for a moment with a label beside its icon: it carries the control's
        // style and icon size.
        const QString text = first->text();
        const Qt::ToolButtonStyle style = first->toolButtonStyle();
        first->setText(QStringLiteral("Xg"));
        first->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_segmentHeight = first->sizeHint().height();
        first->setText(text);
        first->setToolButtonStyle(style);
    }
    return std::max(m_segmentHeight, 0);
}

void RDSegmentedControl::sizeToFit()
{
    // Every segment is as high as one that shows its label, whatever it shows now: the control
    // keeps its height as it fits to a width, and a toolbar of such controls lines them up.
    int height = SegmentHeight();
    for (const Segment& segment : m_segments)
        height = std::max(height, segment.button->sizeHint().height());
    for (const Segment& segment : m_segments)
        segment.button->setMinimumHeight(height);
    m_layout->invalidate();
    const QSize fitted = m_layout->sizeHint();
    setFixedSize(fitted);
}

void RDSegmentedControl::fitToSize(QSize size)
{
    const SegmentDecoration fitted =
        FitSegmentsToWidth(m_decoration, size.width(), [this](SegmentDecoration d) { return WidthFor(d); });
    if (fitted == m_decoration && width() == WidthFor(fitted))
        return;
    setHideLabel(fitted.hideLabel);
    setHideMenuIndicator(fitted.hideMenuIndicator);
    sizeToFit();
}

} // namespace rdgui
