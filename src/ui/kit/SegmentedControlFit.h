// The rules of a segmented control that shrinks to a width: what a segment shows for its label
// with labels or menu indicators hidden, and which of the two to hide so the control fits. Labels
// go first and come back last; the control only gets wider than the width when even its bare
// icons need more.
#pragma once

#include <string>

namespace rdgui {

struct SegmentDecoration {
    bool hideLabel = false;
    bool hideMenuIndicator = false;
    bool operator==(const SegmentDecoration&) const = default;
};

// The menu indicator, a small down-pointing triangle.
inline constexpr wchar_t kMenuIndicator = L'\u25BE';

// The segment's shown text: the label, with " ▾" after it when the segment has a menu; with labels
// hidden, "▾" alone for a menu and nothing otherwise; with indicators hidden, no triangle.
inline std::wstring SegmentLabelString(const std::wstring& label, SegmentDecoration decoration, bool hasMenu)
{
    const bool indicator = hasMenu && !decoration.hideMenuIndicator;
    if (decoration.hideLabel)
        return indicator ? std::wstring(1, kMenuIndicator) : std::wstring();
    return indicator ? label + L' ' + kMenuIndicator : label;
}

// The decoration that fits `width`, starting from `current`. widthFor(decoration) is the control's
// fitted width when it shows that decoration (a measurement: it is asked at most four times).
template <class WidthFor>
SegmentDecoration FitSegmentsToWidth(SegmentDecoration current, double width, WidthFor&& widthFor)
{
    SegmentDecoration d = current;
    if (widthFor(d) > width) {
        d.hideLabel = true;
        if (widthFor(d) > width)
            d.hideMenuIndicator = true;
        return d;
    }
    if (!d.hideLabel && !d.hideMenuIndicator)
        return d;
    d.hideMenuIndicator = false;
    if (width > widthFor(d)) {
        if (d.hideLabel) {
            d.hideLabel = false;
            if (widthFor(d) > width)
                d.hideLabel = true;
        }
    } else {
        d.hideMenuIndicator = true;
    }
    return d;
}

} // namespace rdgui
