// Redrawing the whiteboard overlay with 200, 1 000 and 5 000 forms (freehand strokes of 20 points
// and filled rectangles, as the renderer builds them) into a 1920 x 1080 ARGB image, beside raw
// QPainter stroking and filling the same paths with the same pens. Target: ours within 1.1 times
// the yardstick, and at least 60 redraws a second at 200 forms. The overlay keeps its finished
// forms drawn, so a redraw of finished forms costs one image; the first redraw after the store
// changed under them (a form evicted, a clear, another monitor) draws them all again, and main
// prints that cost too.
#include "support/RoundRates.h"

#include "ui/qt/sessionwidgets/WhiteboardOverlayView.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace rdgui;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kStrokePoints = 20;

struct Drawing {
    std::unique_ptr<WhiteboardOverlayView> view;
    // The same forms for the yardstick: path, pen, fill.
    struct Raw {
        QPainterPath path;
        QPen pen;
        std::optional<QColor> fill;
    };
    std::vector<Raw> raw;
};

Drawing Make(int forms)
{
    Drawing drawing{std::make_unique<WhiteboardOverlayView>(QSize(kWidth, kHeight)), {}};
    std::mt19937 random(forms);
    std::uniform_real_distribution<double> x(0, kWidth), y(0, kHeight), step(-30, 30);
    const auto color = [](uint32_t rgb) {
        QColor c = QColor::fromRgb(rgb);
        c.setAlphaF(WhiteboardOverlayView::kFormAlpha);
        return c;
    };
    for (int i = 0; i < forms; ++i) {
        const std::wstring who = std::to_wstring(i % 8);
        const OverlayPoint start{x(random), y(random)};
        if (i % 4 == 3) {
            const OverlayPoint span{start.x + 80, start.y + 50};
            drawing.view->StartRectangleWithPoint(start, 5, 0xFF000000u, 0xFF0070C0u, who);
            drawing.view->ChangeRectangleWithPoint(span, start, who);
            drawing.view->EndRectangleWithParticipantIdentifier(who);
            QPainterPath rect(QPointF(start.x, start.y));
            rect.lineTo(start.x, span.y);
            rect.lineTo(span.x, span.y);
            rect.lineTo(span.x, start.y);
            rect.closeSubpath();
            drawing.raw.push_back({rect, QPen(color(0), 5, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin), color(0x0070C0)});
            continue;
        }
        drawing.view->StartPathWithPoint(start, 5, 0xFFFF0000u, who, false);
        QPainterPath path(QPointF(start.x, start.y));
        OverlayPoint p = start;
        for (int k = 1; k < kStrokePoints; ++k) {
            p = {p.x + step(random), p.y + step(random)};
            drawing.view->AppendToPathWithPoint(p, who);
            path.lineTo(p.x, p.y);
        }
        drawing.view->EndPathWithPoint(p, who);
        path.lineTo(p.x, p.y);
        drawing.raw.push_back({path, QPen(color(0xFF0000), 5, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin), {}});
    }
    return drawing;
}

void Redraw(benchmark::State& state, bool ours)
{
    const Drawing drawing = Make(int(state.range(0)));
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    if (ours) {
        // The steady state: the finished forms drawn once, as the first redraw after they came.
        QPainter first(&image);
        drawing.view->Paint(first);
    }
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        if (ours) {
            drawing.view->Paint(painter);
        } else {
            painter.setRenderHint(QPainter::Antialiasing);
            for (const auto& raw : drawing.raw) {
                painter.strokePath(raw.path, raw.pen);
                if (raw.fill)
                    painter.fillPath(raw.path, *raw.fill);
            }
        }
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_Overlay(benchmark::State& state) { Redraw(state, true); }
void BM_RawQPainter(benchmark::State& state) { Redraw(state, false); }

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    const auto medians = rdbench::RunBesideYardstickByCount({200, 1000, 5000}, "raw-qpainter", BM_Overlay,
                                                            BM_RawQPainter, [](benchmark::internal::Benchmark& run) {
                                                                run.Unit(benchmark::kMillisecond)->MinTime(0.3)->UseRealTime();
                                                            });
    std::printf("Overlay redraw into %d x %d beside raw QPainter on the same paths (medians of %d rounds)\n", kWidth,
                kHeight, rdbench::kRounds);
    for (const auto& m : medians)
        std::printf("  %5d forms: %7.2f ms beside %7.2f ms; ratio %5.2f (target at most 1.10); %6.1f redraws/s\n",
                    m.count, rdbench::NanosecondsPer(m.ours) / 1e6, rdbench::NanosecondsPer(m.yardstick) / 1e6,
                    rdbench::Ratio(rdbench::NanosecondsPer(m.ours), rdbench::NanosecondsPer(m.yardstick)), m.ours);
    // The first redraw after the store changed: every form drawn again.
    for (const int forms : {200, 1000, 5000}) {
        const Drawing drawing = Make(forms);
        QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        constexpr int kRuns = 5;
        const auto start = std::chrono::steady_clock::now();
        for (int run = 0; run < kRuns; ++run) {
            drawing.view->SetCurrentMonitor(0);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            drawing.view->Paint(painter);
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("  %5d forms, first redraw after a change: %7.2f ms\n", forms, ms / kRuns);
    }
    benchmark::Shutdown();
    return 0;
}
