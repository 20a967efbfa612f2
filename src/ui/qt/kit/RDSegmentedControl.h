// A row of segments built from toolbar item models: each segment a tool button with its label,
// image, tooltip, tag and menu. A segment with a menu opens it on a click and sends no action.
// Fitted to a width, the control drops its labels first and its menu indicators second, and
// shows them again in the opposite order. Bound model properties follow: a key path holding
// "sessionPlayerTimerLabel" sets the label, one holding "Enabled" the enabled state. The control
// never takes keyboard focus. Main thread only.
#pragma once

#include "ui/kit/SegmentedControlFit.h"
#include "ui/qt/remote/RDToolbarItemParameter.h"

#include <QIcon>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QHBoxLayout;
class QMenu;
class QToolButton;

namespace rdgui {

class RDSegmentedControl : public QWidget {
    Q_OBJECT

public:
    using Parameters = std::vector<std::shared_ptr<RDToolbarItemParameter>>;
    // The segment's index, for a click on a segment without a menu.
    using Action = std::function<void(int segment)>;
    // The icon of an image name; empty by default.
    using IconForImage = std::function<QIcon(const QString& image)>;

    explicit RDSegmentedControl(QWidget* parent = nullptr);
    ~RDSegmentedControl() override;

    // A control in `view` above `sibling` (when given), sending `action`.
    static RDSegmentedControl* toolbarInView(QWidget* view, QWidget* sibling, Action action);

    void setAction(Action action) { m_action = std::move(action); }
    void setIconForImage(IconForImage icons) { m_icons = std::move(icons); }

    const Parameters& itemParameters() const { return m_itemParameters; }
    void setItemParameters(Parameters parameters) { m_itemParameters = std::move(parameters); }
    // Rebuilds every segment from the shown models, in order, and sizes to fit.
    void update();
    void addSegment(const RDToolbarItemParameter& model);
    void cleanObervations();

    int segmentCount() const { return int(m_segments.size()); }
    // Zero also forgets the plain labels.
    void setSegmentCount(int count);

    // A label is kept as the segment's plain label only the first time; later ones change only
    // what shows until the control is rebuilt.
    void setLabel(const QString& label, int segment);
    QString labelForSegment(int segment) const;
    QString plainLabelForSegment(int segment) const { return m_plainLabels.value(segment); }
    void clearHiddenLabels() { m_plainLabels.clear(); }
    // Each shows the plain labels anew, only when the value changes.
    void setHideLabel(bool hide);
    void setHideMenuIndicator(bool hide);
    bool hideLabel() const { return m_decoration.hideLabel; }
    bool hideMenuIndicator() const { return m_decoration.hideMenuIndicator; }
    void setMenu(QMenu* menu, int segment);
    QMenu* menuForSegment(int segment) const;
    void setTag(int tag, int segment);
    int tagForSegment(int segment) const;
    void setToolTip(const QString& toolTip, int segment);
    QString toolTipSegment(int segment) const;
    void setImage(const QString& image, int segment);
    // False for an index outside the segments.
    bool isEnabledForSegment(int segment) const;
    // Also the enabled flag of the first model standing at that position.
    void setEnabled(bool enabled, int segment);
    QToolButton* buttonForSegment(int segment) const;

    // The model with that tag gets the menu, or the hidden flag; a change rebuilds the control.
    void setMenuForToolbarSegmentTag(QMenu* menu, int toolbarSegmentTag);
    void setHiddenForToolbarSegmentTag(bool hidden, int toolbarSegmentTag);

    const QString& defaultImage() const { return m_defaultImage; }
    const QString& alternateImage() const { return m_alternateImage; }

    // The widest the control may be: labels and indicators go or come back to fit it.
    void fitToSize(QSize size);
    void sizeToFit();
    QSize sizeHint() const override;

    // The bound properties observed now.
    int observationCount() const { return int(m_observations.size()); }

private:
    struct Segment {
        QToolButton* button = nullptr;
        QPointer<QMenu> menu;
        int tag = 0;
    };

    void ShowLabel(int segment, const QString& label);
    // The fitted width of each decoration, measured once until the segments change: a toolbar
    // being resized fits its controls again and again.
    int WidthFor(SegmentDecoration decoration);
    void ForgetWidths() { m_widths.fill(-1); }
    bool event(QEvent* event) override;
    void UpdateLabels();
    void Clicked(int segment);
    int FittedWidth() const;
    // The height of a segment that shows its label beside its icon.
    int SegmentHeight();

    Parameters m_itemParameters;
    std::vector<Segment> m_segments;
    QMap<int, QString> m_plainLabels;
    SegmentDecoration m_decoration;
    QString m_defaultImage;
    QString m_alternateImage;
    std::vector<QPointer<QObject>> m_observations;
    QHBoxLayout* m_layout = nullptr;
    std::array<int, 4> m_widths{-1, -1, -1, -1};
    int m_segmentHeight = -1;
    Action m_action;
    IconForImage m_icons;
};

} // namespace rdgui
