// The blue push button of the remote screen's overlays: 32 high, white text, drawn from a left
// edge, a stretched centre and the mirrored edge, with images of its own for pushed in and hovered.
#pragma once

#include <QPushButton>
#include <QString>

namespace rdgui {

class RDBlueButton : public QPushButton {
public:
    static constexpr int kHeight = 32;

    struct Images {
        QString edge;
        QString center;
        bool operator==(const Images&) const = default;
    };

    explicit RDBlueButton(const QString& text = QString(), QWidget* parent = nullptr);

    // The images of the state: pushed in, hovered, or normal.
    Images CurrentImages() const;
    bool IsMouseOver() const { return m_mouseOver; }
    // The artwork of one image name, width pixels wide.
    static QPixmap ImageNamed(const QString& name, int width);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    static constexpr int kEdgeWidth = 8;
    bool m_mouseOver = false;
};

} // namespace rdgui
