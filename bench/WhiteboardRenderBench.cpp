// Rendering 1,000 mixed whiteboard draw commands as a whiteboard receives them (strokes of the pen,
// the marker and the eraser point by point, rectangles and ellipses as they are dragged open,
// texts and text bubbles as they are typed), through the command renderer into the overlay's
// store and painted onto a 1280 x 720 image, beside the same drawings painted with the same
// QPainter calls made directly from the finished shapes (target: ours at most 1.2 x the direct
// time, an "ours_over_yardstick" of 0.83 or more). The difference is what the renderer adds:
// the table lookups, the participants' open forms and the point-by-point building of the paths.
#include "support/PairedBatches.h"

#include "ui/qt/sessionwidgets/WhiteboardOverlayView.h"
#include "ui/remote/CommandRenderer.h"
#include "ui/sessionwidgets/WhiteboardCommands.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace whiteboardrenderbench {
namespace {

using namespace rdgui;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kStrokes = 30;
constexpr int kStrokeSteps = 25; // start, 23 continues, end
constexpr int kShapes = 25;
constexpr int kShapeSteps = 6; // start, 4 changes, end
constexpr int kTexts = 20;
constexpr int kTextSteps = 5; // start, 3 keystrokes, end
static_assert(kStrokes * kStrokeSteps + kShapes * kShapeSteps + kTexts * kTextSteps == 1000);

// A finished drawing, as the direct painting draws it.
struct Shape {
    enum Kind { Line, Marker, Eraser, Rect, Ellipse, Text, Bubble } kind = Line;
    std::vector<WhiteboardPoint> points; // strokes: every point; shapes: the two corners; texts: anchor, tip
    int32_t color = 0;
    int32_t secondary = 0;
    int32_t thickness = 0;
    int32_t font = 0;
    int32_t fontSize = 0;
    std::wstring text;
};

struct Workload {
    std::vector<Shape> shapes;
    std::vector<std::shared_ptr<const IWhiteboardCommand>> commands;
};

// The commands of one shape, in the order a partner sends them.
void AddCommands(const Shape& s, std::vector<std::shared_ptr<const IWhiteboardCommand>>& out)
{
    switch (s.kind) {
    case Shape::Line:
    case Shape::Marker:
    case Shape::Eraser:
        for (size_t i = 0; i < s.points.size(); ++i) {
            const int32_t phase = i == 0 ? 0 : i + 1 == s.points.size() ? 2 : 1;
            const WhiteboardPoint from = s.points[i == 0 ? 0 : i - 1];
            const WhiteboardPoint to = s.points[i];
            if (s.kind == Shape::Line)
                out.push_back(std::make_shared<CDrawLineCommand>(phase, from, to, s.color, s.thickness));
            else if (s.kind == Shape::Marker)
                out.push_back(std::make_shared<CDrawMarkerCommand>(phase, from, to, s.color, s.thickness));
            else
                out.push_back(std::make_shared<CEraserCommand>(phase, from, to, s.thickness));
        }
        break;
    case Shape::Rect:
    case Shape::Ellipse: {
        const WhiteboardPoint start = s.points[0];
        const WhiteboardPoint end = s.points[1];
        for (int step = 0; step < kShapeSteps; ++step) {
            const int32_t phase = step == 0 ? 0 : step + 1 == kShapeSteps ? 2 : 1;
            // Dragged open towards the final corner.
            const WhiteboardPoint at{start.x + (end.x - start.x) * step / (kShapeSteps - 2),
                                     start.y + (end.y - start.y) * step / (kShapeSteps - 2)};
            const WhiteboardPoint span = step >= kShapeSteps - 2 ? end : at;
            if (s.kind == Shape::Rect)
                out.push_back(std::make_shared<CDrawRectCommand>(start, span, s.color, s.secondary, s.thickness, phase));
            else
                out.push_back(
                    std::make_shared<CDrawEllipseCommand>(start, span, s.color, s.secondary, s.thickness, phase));
        }
        break;
    }
    case Shape::Text:
    case Shape::Bubble:
        for (int step = 0; step < kTextSteps; ++step) {
            const int32_t phase = step == 0 ? 0 : step + 1 == kTextSteps ? 2 : 1;
            const std::wstring typed = s.text.substr(0, s.text.size() * size_t(step) / (kTextSteps - 2));
            if (s.kind == Shape::Text)
                out.push_back(
                    std::make_shared<CDrawTextCommand>(s.points[0], typed, s.font, s.fontSize, s.color, phase, step & 1));
            else
                out.push_back(std::make_shared<CDrawTextBubbleCommand>(s.points[0], s.points[1], typed, s.font,
                                                                       s.fontSize, s.color, phase, step & 1));
        }
        break;
    }
}

const Workload& TheWorkload()
{
    static const Workload workload = [] {
        Workload w;
        std::mt19937 random(1209);
        const auto coordinate = [&](int limit) { return int32_t(random() % uint32_t(limit)); };
        for (int i = 0; i < kStrokes; ++i) {
            Shape s;
            s.kind = i % 5 == 4 ? Shape::Eraser : i % 3 == 2 ? Shape::Marker : Shape::Line;
            WhiteboardPoint at{coordinate(kWidth), coordinate(kHeight)};
            for (int p = 0; p < kStrokeSteps; ++p) {
                s.points.push_back(at);
                at = {std::clamp(at.x + coordinate(41) - 20, 0, kWidth - 1),
                      std::clamp(at.y + coordinate(41) - 20, 0, kHeight - 1)};
            }
            s.color = coordinate(20);
            s.thickness = coordinate(5);
            w.shapes.push_back(std::move(s));
        }
        for (int i = 0; i < kShapes; ++i) {
            Shape s;
            s.kind = i % 2 ? Shape::Ellipse : Shape::Rect;
            const WhiteboardPoint start{coordinate(kWidth - 200), coordinate(kHeight - 150)};
            s.points = {start, {start.x + 20 + coordinate(180), start.y + 20 + coordinate(130)}};
            s.color = i % 3 == 0 ? -1 : coordinate(20);
            s.secondary = coordinate(20);
            s.thickness = coordinate(3);
            w.shapes.push_back(std::move(s));
        }
        for (int i = 0; i < kTexts; ++i) {
            Shape s;
            s.kind = i % 2 ? Shape::Bubble : Shape::Text;
            const WhiteboardPoint anchor{100 + coordinate(kWidth - 300), 60 + coordinate(kHeight - 120)};
            s.points = {anchor, {anchor.x + 60, anchor.y + 50}};
            s.color = coordinate(20);
            s.font = coordinate(5);
            s.fontSize = coordinate(3);
            s.text = L"Look here, " + std::to_wstring(i);
            w.shapes.push_back(std::move(s));
        }
        for (const Shape& s : w.shapes)
            AddCommands(s, w.commands);
        return w;
    }();
    return workload;
}

// Whiteboard points are the overlay's; one author.
class PlainMediator : public IWhiteboardMediator {
public:
    explicit PlainMediator(IWhiteboardOverlayView* overlay) : m_overlay(overlay) {}
    IWhiteboardOverlayView* OverlayView() override { return m_overlay; }
    OverlayPoint ConvertPointToOverlay(WhiteboardPoint p) override { return {double(p.x), double(p.y)}; }
    std::wstring ParticipantIdentifierToString(const rdhelper::ParticipantIdentifier& who) override
    {
        return std::to_wstring(who.ToUInt64());
    }

private:
    IWhiteboardOverlayView* m_overlay;
};

QImage& Target()
{
    static QImage target(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    return target;
}

void RenderThroughTheRenderer()
{
    WhiteboardOverlayView overlay(QSize(kWidth, kHeight));
    PlainMediator mediator(&overlay);
    CommandRenderer renderer(&mediator);
    for (const auto& command : TheWorkload().commands)
        renderer.Render(command);
    QImage& target = Target();
    target.fill(Qt::transparent);
    QPainter painter(&target);
    overlay.Paint(painter);
}

// The same pens, brushes, fonts and drawing calls, straight from the finished shapes.
QColor Direct(uint32_t rgb)
{
    QColor color = QColor::fromRgb(rgb);
    color.setAlphaF(0.8);
    return color;
}

QPen DirectPen(double width, uint32_t rgb)
{
    QPen pen(Direct(rgb), width > 0 ? width : 0);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

QFont DirectFont(int32_t family, int32_t size)
{
    static const char* const kFamilies[] = {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans", "DejaVu Sans Mono",
                                            "DejaVu Sans"};
    static const double kSizes[] = {12, 16, 20, 40, 60};
    QFont font(QString::fromLatin1(kFamilies[family]));
    font.setPointSizeF(kSizes[size]);
    return font;
}

void PaintDirectly()
{
    static const uint32_t kPen[] = {0x000000, 0x3F3F3F, 0xA5A5A5, 0xFFFFFF, 0xFF0000, 0xFFFF00, 0x92D050,
                                    0x0070C0, 0xC00000, 0x7F6000, 0x00B050, 0x002060, 0xD11F47, 0xED7D31,
                                    0x00B0F0, 0x2F5496, 0x7030A0, 0x833C0B, 0x008080, 0x4A2E8B};
    static const uint32_t kMarker[] = {0x000000, 0x464646, 0xB4B4B4, 0xFFFFFF, 0x0000FF, 0x00FFFF, 0x00FF00,
                                       0xFF0000, 0x000080, 0x008080, 0x008000, 0x800000, 0xFF00FF, 0x0066FF,
                                       0x00B0F0, 0xFF0042, 0x800080, 0x003380, 0x808000, 0x800033};
    static const double kWidths[] = {2, 5, 15, 25, 35};
    QImage& target = Target();
    target.fill(Qt::transparent);
    QPainter painter(&target);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Shape& s : TheWorkload().shapes) {
        const QPointF first(s.points[0].x, s.points[0].y);
        const QPointF second(s.points[1].x, s.points[1].y);
        switch (s.kind) {
        case Shape::Line:
        case Shape::Marker:
        case Shape::Eraser: {
            QPainterPath path;
            path.moveTo(first);
            for (size_t i = 1; i < s.points.size(); ++i)
                path.lineTo(s.points[i].x, s.points[i].y);
            const uint32_t rgb = s.kind == Shape::Marker ? kMarker[s.color] : kPen[s.color];
            painter.setPen(DirectPen(kWidths[s.thickness], s.kind == Shape::Eraser ? 0 : rgb));
            painter.setBrush(Qt::NoBrush);
            if (s.kind == Shape::Eraser) {
                painter.setCompositionMode(QPainter::CompositionMode_Clear);
                painter.drawPath(path);
                painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            } else {
                painter.drawPath(path);
            }
            break;
        }
        case Shape::Rect:
        case Shape::Ellipse:
            painter.setPen(DirectPen(kWidths[s.thickness], kPen[s.secondary]));
            painter.setBrush(s.color < 0 ? QBrush(Qt::NoBrush) : QBrush(Direct(kPen[s.color])));
            if (s.kind == Shape::Rect)
                painter.drawRect(QRectF(first, second).normalized());
            else
                painter.drawEllipse(QRectF(first, second).normalized());
            break;
        case Shape::Text:
            painter.setPen(QPen(Direct(kPen[s.color])));
            painter.setFont(DirectFont(s.font, s.fontSize));
            painter.drawText(first, QString::fromStdWString(s.text));
            break;
        case Shape::Bubble: {
            const QFont font = DirectFont(s.font, s.fontSize);
            const QString text = QString::fromStdWString(s.text);
            painter.setPen(QPen(Direct(kPen[s.color])));
            painter.setFont(font);
            QRectF box = QFontMetricsF(font).boundingRect(text).adjusted(-6, -6, 6, 6);
            box.moveCenter(first);
            QPainterPath bubble;
            bubble.addRoundedRect(box, 8, 8);
            QPainterPath tail;
            tail.moveTo(first.x() - 6, first.y());
            tail.lineTo(second);
            tail.lineTo(first.x() + 6, first.y());
            tail.closeSubpath();
            painter.setBrush(QColor(255, 255, 255, 204));
            painter.drawPath(bubble.united(tail));
            painter.drawText(box, Qt::AlignCenter, text);
            break;
        }
        }
    }
}

double g_Ratio = 0;

void BM_RendererBesideDirectPainting(benchmark::State& state)
{
    rdbench::RunPairedBatches(state, 2, 0, RenderThroughTheRenderer, PaintDirectly);
    g_Ratio = state.counters["ours_over_yardstick"];
}

void BM_Renderer(benchmark::State& state)
{
    for (auto _ : state)
        RenderThroughTheRenderer();
    state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_DirectPainting(benchmark::State& state)
{
    for (auto _ : state)
        PaintDirectly();
    state.SetItemsProcessed(state.iterations() * 1000);
}

} // namespace
} // namespace whiteboardrenderbench

BENCHMARK(whiteboardrenderbench::BM_Renderer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(whiteboardrenderbench::BM_DirectPainting)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(whiteboardrenderbench::BM_RendererBesideDirectPainting)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Fonts need the application object; no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (whiteboardrenderbench::g_Ratio > 0)
        std::printf("1,000 mixed commands: ours at %.2f x direct painting (target 1.2 or less)\n",
                    1 / whiteboardrenderbench::g_Ratio);
    return 0;
}
