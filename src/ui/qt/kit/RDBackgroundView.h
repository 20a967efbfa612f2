// The background that a window controller puts behind a window's content: a stretched main image
// and a footer line above the button bar, chosen by a background identifier (0 to 6; 0 is none).
// It follows its parent's size and tells the button bar how high the footer strip is.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

#include <optional>

namespace rdgui {

class RDBackgroundView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMainImage = 0;
    static constexpr int kFooterImage = 1;
    // Where the footer line sits: this far above the bottom, this far in from each side.
    static constexpr int kFooterOffset = 40;
    static constexpr int kFooterInset = 10;

    // Puts a background of the identifier behind the view's other children (nothing for 0). With
    // the custom colour, the view's window takes the customised edition's background colour
    // instead, and no background view is made.
    static void backgroundWithID(int identifier, QWidget& view, bool scale, bool useCustomColor = false);
    // The image names of an identifier; none above 6, an empty name for no image.
    static std::optional<QString> backgroundNameFor(int identifier);
    static std::optional<QString> footerNameFor(int identifier);
    // Our artwork by name; a null image for an unknown or empty name.
    static QImage imageNamed(const QString& name);
    // The colour of an image's top-left pixel.
    static QColor colorFromImage(const QImage& image);

    RDBackgroundView(QWidget* parent, int identifier, bool scale, bool useCustomColor);

    int footerHeight() const { return m_footerHeight; }
    // The parts drawn, in this view's coordinates; empty when the part has no image.
    QRect mainImageRect() const { return m_main.rect; }
    QRect footerImageRect() const { return m_footer.rect; }
    bool hasMainImage() const { return !m_main.image.isNull(); }
    bool hasFooterImage() const { return !m_footer.image.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Part {
        QImage image;
        QRect rect;
    };

    // The image and its place for a part in a rectangle of the given size; no image for none.
    Part PartFor(int type, const QSize& size) const;
    void Layout();

    const int m_identifier;
    const bool m_scale;
    const bool m_useCustomColor;
    Part m_main;
    Part m_footer;
    int m_footerHeight = 0;
};

} // namespace rdgui
