// The view that draws one tile's video: the newest pending picture, scaled to fit with its aspect
// ratio kept, at the view's lower left. The OpenGL view uploads the packed 4:2:2 bytes as an RGBA
// texture of half the width and converts them in a shader; where no OpenGL context can be made,
// a painter view converts them on the CPU. Both redraw only for a new picture or a new size.
// Pictures are handed over on the main thread.
#pragma once

#include "ui/widgets/VideoPicture.h"

#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QImage>
#include <QMetaObject>
#include <QWidget>

#include <cstdint>
#include <memory>

class QOpenGLShaderProgram;
class QScreen;

namespace rdgui {

class QtVideoSurface {
public:
    virtual ~QtVideoSurface() = default;
    virtual QWidget* widget() = 0;
    // Main thread. A picture that is shown already asks for no redraw.
    virtual void showPicture(std::shared_ptr<const YuyvPicture> picture) = 0;
    virtual bool usesOpenGL() const = 0;
    // Draws that showed a picture, and pictures that a newer one replaced before they were drawn.
    virtual uint64_t drawnPictures() const = 0;
    virtual const VideoPictureSlots& pictureSlots() const = 0;
};

// The OpenGL view when the machine can make a context, else the painter view.
QtVideoSurface* CreateVideoSurface(QWidget* parent = nullptr);

class QtVideoGLView : public QOpenGLWidget, protected QOpenGLFunctions, public QtVideoSurface {
    Q_OBJECT

public:
    explicit QtVideoGLView(QWidget* parent = nullptr);
    ~QtVideoGLView() override;

    QWidget* widget() override { return this; }
    void showPicture(std::shared_ptr<const YuyvPicture> picture) override;
    bool usesOpenGL() const override { return true; }
    uint64_t drawnPictures() const override { return m_drawn; }
    const VideoPictureSlots& pictureSlots() const override { return m_slots; }

    // Whether this machine can make an OpenGL context at all.
    static bool CanMakeContext();

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;
    void showEvent(QShowEvent* event) override;

private:
    void makeProgram();
    void releaseGL();
    void followScreen(QScreen* screen);

    VideoPictureSlots m_slots;
    std::unique_ptr<QOpenGLShaderProgram> m_program;
    unsigned m_texture = 0;
    uint32_t m_textureWidth = 0;
    uint32_t m_textureHeight = 0;
    uint64_t m_drawn = 0;
    QMetaObject::Connection m_screenConnection;
    QMetaObject::Connection m_dpiConnection;
};

class QtVideoPainterView : public QWidget, public QtVideoSurface {
    Q_OBJECT

public:
    explicit QtVideoPainterView(QWidget* parent = nullptr);

    QWidget* widget() override { return this; }
    void showPicture(std::shared_ptr<const YuyvPicture> picture) override;
    bool usesOpenGL() const override { return false; }
    uint64_t drawnPictures() const override { return m_drawn; }
    const VideoPictureSlots& pictureSlots() const override { return m_slots; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    VideoPictureSlots m_slots;
    QImage m_image;
    uint64_t m_drawn = 0;
};

} // namespace rdgui
