// A button drawn from three images per state (left cap, stretched centre, right cap): normal,
// active (checked), hover (under the cursor while enabled; wins over active) and pushed in. A
// state whose images are not named takes the normal ones. It sizes itself to its title at a
// fixed height, and a title too wide for its maximum width shrinks its font in half points, never
// below 8 points. Main thread only.
#pragma once

#include "ui/qt/kit/RDThreeImageCell.h"

#include <QColor>
#include <QImage>
#include <QPushButton>
#include <QString>

#include <functional>
#include <memory>

namespace rdgui {

class RDThreeImageMouseOverButton : public QPushButton {
    Q_OBJECT

public:
    // Title padding: the caps take 15 points on either side.
    static constexpr int kTitlePadding = 30;
    static constexpr int kDefaultHeight = 26;
    // The narrowest a button sizes itself to.
    static constexpr int kMinimumButtonWidth = 70;
    static constexpr double kFontStep = 0.5;
    static constexpr double kSmallestFontSize = 8.0;

    struct ImageNames {
        QString left;
        QString center;
        QString right;
        bool operator==(const ImageNames&) const = default;
    };
    enum class Part { Left, Center, Right };
    enum class State { Normal, Active, Hover, PushedIn };

    // The image of a name, at a height; by default the program's generated artwork.
    using ImageProvider = std::function<QImage(const QString& name, int height)>;
    static void SetImageProvider(ImageProvider provider);
    static QImage ImageNamed(const QString& name, int height);

    explicit RDThreeImageMouseOverButton(const QString& title = QString(), QWidget* parent = nullptr);
    ~RDThreeImageMouseOverButton() override;

    // A normal name also becomes the name of each other state of that part that has none.
    void setImageName(Part part, State state, const QString& name);
    QString imageName(Part part, State state) const;
    // The names drawn now: pushed in while pressed, else hover, active or normal.
    ImageNames currentImageNames() const;

    bool isMouseOver() const { return m_mouseOver; }
    void setMouseOver(bool over);
    int buttonHeight() const { return m_height; }
    void setButtonHeight(int height) { m_height = height; }
    // The widest the button may be; 0 for no limit.
    int buttonMaximumWidth() const { return m_maximumWidth; }
    void setButtonMaximumWidth(int width) { m_maximumWidth = width; }
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor& color);

    // Translates the title and, with a maximum width, shrinks the font until the title fits.
    void awakeFromNib();
    void sizeToFit();
    QSize sizeHint() const override;

    // The font made smaller by half points until the title is no wider than the width; never
    // below the smallest size (a size already smaller stays).
    static QFont ShrunkToFit(const QFont& font, const QString& title, double width);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QString& Name(Part part, State state);
    void UpdateMouseOverFromCursor();

    QString m_names[3][4];
    bool m_mouseOver = false;
    int m_height = kDefaultHeight;
    int m_maximumWidth = 0;
    QColor m_textColor;
    std::unique_ptr<RDThreeImageCell> m_threeImageCell;
    std::unique_ptr<RDThreeImageCell> m_highlightImageCell;
};

// The grey ready-made variant.
class RDGreyButton : public RDThreeImageMouseOverButton {
    Q_OBJECT

public:
    explicit RDGreyButton(const QString& title = QString(), QWidget* parent = nullptr);
};

// A plain button that publishes whether the cursor is over it.
class MouseOverStateButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(bool mouseOver READ isMouseOver NOTIFY mouseOverChanged)

public:
    using QPushButton::QPushButton;
    bool isMouseOver() const { return m_mouseOver; }

signals:
    void mouseOverChanged(bool over);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void SetMouseOver(bool over);
    bool m_mouseOver = false;
};

// The rectangle a text of the given height is drawn in, centred vertically in the bounds; a text
// taller than the bounds keeps the bounds' own rectangle. While the text is edited or selected
// the rectangle is not centred a second time.
QRectF VerticallyCentredTextRect(const QRectF& bounds, double textHeight, bool editingOrSelecting);

} // namespace rdgui
