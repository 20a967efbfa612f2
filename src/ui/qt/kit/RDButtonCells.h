// Small button and text cells of the program's windows: a push button whose title wraps over
// several lines, a check box whose box and first title line sit at the top of a taller cell, and
// a text whose line is centred vertically in a taller cell. Main thread only.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace rdgui {

// The title is drawn into the whole frame, wrapped at word boundaries.
class RDMultiLineButtonCell : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect TitleRect(const QRect& frame) const;
};

// The box at the top left; the title, wrapped, from the top to its right.
class RDTopAlignedSwitchButtonCell : public QCheckBox {
    Q_OBJECT

public:
    using QCheckBox::QCheckBox;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QRect indicatorRect() const;
    QRect titleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;
};

// A text centred vertically in a taller cell; one taller than the cell is drawn from its top.
class RDVerticalCenterTextFieldCell : public QLabel {
    Q_OBJECT

public:
    explicit RDVerticalCenterTextFieldCell(const QString& text = QString(), QWidget* parent = nullptr);
    // Where the text is drawn now.
    QRect drawingRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace rdgui
