// The status pop-up button of the contacts window: a coloured, framed background by state (at
// rest, under the mouse, pressed), the state's image at the left, an optional accessory image at the
// right and the status text between them, cut in the middle when it does not fit. A right click
// opens the button's menu as a left click does.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QPushButton>
#include <QRect>

namespace rdgui {

class BuddyWindowStatusButton : public QPushButton {
public:
    enum State { Default = 0, Mouseover = 1, Push = 2 };
    static constexpr int kImageLeft = 2;
    static constexpr int kAccessoryRightMargin = 5;
    static constexpr int kTextGap = 7;
    static constexpr int kFontPixelSize = 12;

    struct Layout {
        QRect image;
        QRect accessory;
        // Where the text is drawn, and the text as it fits there.
        QRect text;
        QString shownText;
    };

    explicit BuddyWindowStatusButton(QWidget* parent = nullptr);

    void SetImage(State state, const QPixmap& image);
    void SetBackgroundColor(State state, const QColor& color);
    void SetBorderColor(State state, const QColor& color);
    void SetAccessoryImage(const QPixmap& image);
    void SetStatusText(const QString& text);
    QString StatusText() const { return m_statusText; }
    State CurrentState() const;
    // The state's image, or the default one where the state has none.
    QPixmap ImageFor(State state) const;

    // The places of a button of that size: without an accessory the text ends 5 pixels before
    // the right edge.
    static Layout LayoutFor(const QSize& size, const QSize& image, const QSize& accessory, const QString& text,
                            const QFont& font);
    Layout CurrentLayout() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QFont TextFont() const;

    QPixmap m_images[3];
    QColor m_backgrounds[3];
    QColor m_borders[3];
    QPixmap m_accessory;
    QString m_statusText;
    bool m_mouseover = false;
};

} // namespace rdgui
