// The header strip of the meeting waiting room: the product's logo, or a customised module's,
// over a background band. The standard logo is wide and stays fixed on the right while the strip
// narrows, losing up to kStandardLogoPad pixels on its left; a custom logo moves with half of the
// widening. Main thread.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <optional>

namespace rdgui {

// What a customised module says of its logo.
struct WaitingRoomModuleLogo {
    bool isStandardLogo = true;
    QImage logoImage;
    // White when the module gives none.
    std::optional<QColor> backgroundColor;
};

class MeetingWaitingRoomHeaderView : public QWidget {
public:
    static constexpr int kMinHeight = 50;
    static constexpr int kMaxHeight = 126;
    static constexpr int kStandardLogoPad = 290;

    // frame: the strip's first frame, from which its widening is measured. Without a module, or
    // with one that keeps the standard logo, the product's logo and band are drawn.
    explicit MeetingWaitingRoomHeaderView(const QRect& frame, std::optional<WaitingRoomModuleLogo> module = {},
                                          QWidget* parent = nullptr);

    // The logo's width; its height held to kMinHeight..kMaxHeight.
    QSize sizeHint() const override;

    // Where the logo is drawn from (in the logo) and to (in the strip) at the strip's width now.
    struct Placement {
        QRect source;
        QRect target;
        bool operator==(const Placement&) const = default;
    };
    Placement LogoPlacement() const;

    const QImage& Logo() const { return m_logo; }
    const QImage& Background() const { return m_background; }

    // The product's own artwork ("waitingroom_logo", "waitingroom_logo_stretch").
    static QImage StandardLogo();
    static QImage StandardBackground();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool StandardLogoShown() const { return !m_module || m_module->isStandardLogo; }

    const QRect m_initialFrame;
    const std::optional<WaitingRoomModuleLogo> m_module;
    QImage m_logo;
    QImage m_background;
};

} // namespace rdgui
