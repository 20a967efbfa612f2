/*
 * Shows YUYV pictures in a widget, through OpenGL where a context can be made and with the painter
 * otherwise. Both views work alike: showPicture puts the picture in the slots and schedules a
 * repaint, and the paint advances to it and draws it fitted, at the lower left over the
 * background. The GL view uploads the packed bytes and converts the colours in its shader, while
 * the painter view converts to RGB once per picture and keeps the image. Screen changes, resizes
 * and new contexts only set flags in the slots, which the next paint acts on.
 */
#include "ui/qt/widgets/QtVideoSurface.h"

#include "core/Logging.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <cmath>

namespace rdgui {

namespace {

// The widget's background where no picture lies.
const QColor kClearColour(40, 40, 40);

// The attribute names are bound to locations in makeProgram, and picturePosition has to match the
// fragment shader's varying.
const char* const kVertexShader = R"(
attribute vec2 position;
attribute vec2 texturePosition;
varying vec2 picturePosition;
void main()
{
    picturePosition = texturePosition;
    gl_Position = vec4(position, 0.0, 1.0);
}
)";

// Each texel holds two pixels (Y0 U Y1 V); the pixel's column picks its luma. BT.601, studio range.
const char* const kFragmentShader = R"(
#ifdef GL_ES
precision highp float;
#endif
uniform sampler2D picture;
uniform float pictureWidth;
varying vec2 picturePosition;
void main()
{
    float column = min(floor(picturePosition.x * pictureWidth), pictureWidth - 1.0);
    float pair = floor(column / 2.0);
    vec4 group = texture2D(picture, vec2((pair + 0.5) / (pictureWidth / 2.0), picturePosition.y)) * 255.0;
    float luma = (column - 2.0 * pair < 0.5 ? group.r : group.b) - 16.0;
    float u = group.g - 128.0;
    float v = group.a - 128.0;
    vec3 rgb = vec3(1.164 * luma + 1.596 * v, 1.164 * luma - 0.391 * u - 0.813 * v, 1.164 * luma + 2.018 * u);
    gl_FragColor = vec4(clamp(rgb / 255.0, 0.0, 1.0), 1.0);
}
)";

} // namespace

// Tries it once with an offscreen surface and keeps the answer for the life of the process.
// Creating a context is not enough: it must also become current.
bool QtVideoGLView::CanMakeContext()
{
    static const bool can = [] {
        QOpenGLContext context;
        if (!context.create())
            return false;
        QOffscreenSurface surface;
        // The surface needs the format the context really got, or makeCurrent may fail.
        surface.setFormat(context.format());
        surface.create();
        return surface.isValid() && context.makeCurrent(&surface) && (context.doneCurrent(), true);
    }();
    return can;
}

QtVideoSurface* CreateVideoSurface(QWidget* parent)
{
    if (QtVideoGLView::CanMakeContext())
        return new QtVideoGLView(parent);
    RD_LOG(rdhelper::LogLevel::Info, L"VideoView: no OpenGL context; pictures are drawn by the painter");
    return new QtVideoPainterView(parent);
}

QtVideoGLView::QtVideoGLView(QWidget* parent) : QOpenGLWidget(parent) {}

QtVideoGLView::~QtVideoGLView()
{
    QObject::disconnect(m_screenConnection);
    QObject::disconnect(m_dpiConnection);
    // There is no context when the widget was never initialised. Otherwise it must be current
    // while the texture and the program are deleted, so the program cannot be left to the member's
    // own destructor.
    if (context()) {
        makeCurrent();
        releaseGL();
        doneCurrent();
    }
}

void QtVideoGLView::releaseGL()
{
    m_program.reset();
    if (m_texture)
        glDeleteTextures(1, &m_texture);
    m_texture = 0;
    m_textureWidth = m_textureHeight = 0;
}

void QtVideoGLView::showPicture(std::shared_ptr<const YuyvPicture> picture)
{
    if (m_slots.SetNext(std::move(picture)))
        update();
}

void QtVideoGLView::showEvent(QShowEvent* event)
{
    QOpenGLWidget::showEvent(event);
    // The native window exists only once the widget is shown, so the screen is followed from here.
    // Each show drops the earlier connection, since the widget may have moved to another window
    // and would otherwise be notified twice.
    if (QWindow* window = this->window()->windowHandle()) {
        QObject::disconnect(m_screenConnection);
        m_screenConnection = connect(window, &QWindow::screenChanged, this, &QtVideoGLView::followScreen);
        followScreen(window->screen());
    }
}

// A new screen, or its settings changed: the next draw sets its drawing state up again.
void QtVideoGLView::followScreen(QScreen* screen)
{
    // Only the current screen is listened to. A null screen just ends the old connection, and the
    // reset is still asked for.
    QObject::disconnect(m_dpiConnection);
    if (screen)
        m_dpiConnection = connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this] {
            m_slots.SetNeedsContextReset();
            update();
        });
    m_slots.SetNeedsContextReset();
    update();
}

// Needs the context to be current. On failure the program stays null and paintGL shows only the
// background.
void QtVideoGLView::makeProgram()
{
    m_program = std::make_unique<QOpenGLShaderProgram>();
    // Attribute locations take effect only at linking, so they are bound before it. The comma
    // expression runs once both shaders compiled and has the value of link().
    const bool made = m_program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) &&
                      m_program->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader) &&
                      (m_program->bindAttributeLocation("position", 0),
                       m_program->bindAttributeLocation("texturePosition", 1), m_program->link());
    if (!made) {
        RD_LOG(rdhelper::LogLevel::Error,
               L"VideoView: the picture shader failed: " + m_program->log().toStdWString());
        m_program.reset();
    }
}

void QtVideoGLView::initializeGL()
{
    // Must come first: the gl calls below go through the functions it resolves. Qt calls
    // initializeGL again for a new context, hence the release before anything is made.
    initializeOpenGLFunctions();
    releaseGL();
    makeProgram();
    glGenTextures(1, &m_texture);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    // Nearest, because a texel packs two pixels: blending neighbours would mix the lumas of
    // different pixels. The default minifying filter would also need mipmaps, which are not
    // uploaded.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // A new context holds none of the old one's textures: the shown picture is uploaded again.
    m_slots.SetNeedsReshape();
}

void QtVideoGLView::resizeGL(int, int) { m_slots.SetNeedsReshape(); }

void QtVideoGLView::paintGL()
{
    if (m_slots.TakeContextReset())
        makeProgram();
    glClearColor(kClearColour.redF(), kClearColour.greenF(), kClearColour.blueF(), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Kept in a variable because it also decides on the upload below.
    const bool advanced = m_slots.Advance();
    const auto picture = m_slots.Current();
    // The background is already cleared, so an early return leaves a plain surface.
    if (!picture || !m_program)
        return;
    glBindTexture(GL_TEXTURE_2D, m_texture);
    // A repaint of the same picture reuses the texture. Its width is half the picture's, as each
    // RGBA texel carries two pixels: 640 by 480 becomes 320 by 480.
    if (advanced || m_slots.NeedsReshape() || m_textureWidth != picture->Width() / 2 ||
        m_textureHeight != picture->Height()) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // No row length is set, so the picture's rows must follow each other without padding, two
        // bytes a pixel.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(picture->Width() / 2), GLsizei(picture->Height()), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, picture->Data());
        m_textureWidth = picture->Width() / 2;
        m_textureHeight = picture->Height();
    }
    m_slots.TakeReshape(picture->Width(), picture->Height());

    // The framebuffer is in device pixels: a widget 400 wide at ratio 2 is drawn 800 wide.
    const qreal ratio = devicePixelRatioF();
    const int w = int(width() * ratio), h = int(height() * ratio);
    const VideoViewport viewport =
        FitVideoViewport(w, h, 0, 0, float(picture->Width()), float(picture->Height()));
    glViewport(viewport.x, viewport.y, viewport.width, viewport.height);
    // The picture's corners in the viewport's coordinates (-1 .. 1), anchored at the lower left.
    const float right = -1.0f + 2.0f * float(picture->Width()) * viewport.scale / float(std::max(w, 1));
    // 480 rows at scale 1.25 in a surface 750 high give -1 + 1200 / 750 = 0.6, so the background
    // shows above the picture. The max avoids dividing by zero in an empty widget.
    const float top = -1.0f + 2.0f * float(picture->Height()) * viewport.scale / float(std::max(h, 1));
    // Strip order: lower left, lower right, upper left, upper right. The texture positions must
    // keep the same order.
    const GLfloat positions[] = {-1, -1, right, -1, -1, top, right, top};
    // The picture's first row at the top.
    const GLfloat texturePositions[] = {0, 1, 1, 1, 0, 0, 1, 0};

    m_program->bind();
    m_program->setUniformValue("picture", 0);
    // The shader finds its texel with this: column 5 of 640 is in pair 2, sampled at 2.5 / 320,
    // the texel's centre, and as the pair's second pixel it takes its luma from blue.
    m_program->setUniformValue("pictureWidth", GLfloat(picture->Width()));
    glActiveTexture(GL_TEXTURE0);
    m_program->enableAttributeArray(0);
    m_program->enableAttributeArray(1);
    // Only the pointer is stored, so both arrays have to live until glDrawArrays has run.
    m_program->setAttributeArray(0, GL_FLOAT, positions, 2);
    m_program->setAttributeArray(1, GL_FLOAT, texturePositions, 2);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    m_program->disableAttributeArray(0);
    m_program->disableAttributeArray(1);
    m_program->release();
    // Counts pictures drawn, repaints of the same one included, but not paints that ended early.
    ++m_drawn;
}

QtVideoPainterView::QtVideoPainterView(QWidget* parent) : QWidget(parent)
{
    // Qt no longer erases the background, so paintEvent has to fill the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void QtVideoPainterView::showPicture(std::shared_ptr<const YuyvPicture> picture)
{
    if (m_slots.SetNext(std::move(picture)))
        update();
}

void QtVideoPainterView::resizeEvent(QResizeEvent* event)
{
    m_slots.SetNeedsReshape();
    QWidget::resizeEvent(event);
}

void QtVideoPainterView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kClearColour);
    // Advance stands first so that it runs on every paint. With no new picture the converted image
    // is reused, and a resize costs only the scaling.
    if (m_slots.Advance() || m_image.isNull()) {
        if (const auto picture = m_slots.Current()) {
            const auto rgb = RgbOfYuyv(*picture);
            m_image = QImage(int(picture->Width()), int(picture->Height()), QImage::Format_RGB888);
            // Copied row by row because QImage pads its rows to four bytes: 638 pixels take 1914
            // bytes but a row of 1916.
            for (uint32_t y = 0; y < picture->Height(); ++y)
                std::memcpy(m_image.scanLine(int(y)), rgb.data() + size_t(3) * picture->Width() * y,
                            size_t(3) * picture->Width());
        }
    }
    if (m_image.isNull())
        return;
    m_slots.TakeReshape(uint32_t(m_image.width()), uint32_t(m_image.height()));
    // In logical pixels, unlike the GL view: the painter applies the device ratio itself.
    const VideoViewport viewport = FitVideoViewport(width(), height(), 0, 0, float(m_image.width()),
                                                    float(m_image.height()));
    const QSizeF size(m_image.width() * viewport.scale, m_image.height() * viewport.scale);
    // The painter counts y downward, so the free height goes above the picture to keep it at the
    // bottom.
    painter.drawImage(QRectF(QPointF(0, height() - size.height()), size), m_image);
    ++m_drawn;
}

} // namespace rdgui
