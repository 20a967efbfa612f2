// A toolbar's segmented control fitted to a width that changes as the window is resized (five
// segments, three with menus; the widths cycle from too narrow for icons to wide enough for
// everything), beside the same row of bare QToolButtons fitted by a QFontMetrics measuring loop
// of the four label choices with the same rule (target: at most 1.5 x). And a three-image
// button's title shrunk in half points to a maximum width, beside the same QFontMetricsF loop
// written out (target: at most 1.5 x). Offscreen.
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include "ui/kit/SegmentedControlFit.h"
#include "ui/qt/kit/RDSegmentedControl.h"
#include "ui/qt/kit/RDThreeImageMouseOverButton.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMenu>
#include <QPixmap>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

namespace segmentedcontrolfitbench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFits = 200;
const char* const kLabels[] = {"Actions", "View", "Audio/Video", "Files & Extras", "Communicate"};

QIcon Icon()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkBlue);
    return QIcon(pixmap);
}

std::vector<int> Widths(int full)
{
    std::vector<int> widths;
    for (const double share : {1.2, 0.95, 0.7, 0.4, 0.1, 0.6, 0.85, 1.1})
        widths.push_back(int(full * share));
    return widths;
}

// The bare row: tool buttons whose texts are chosen by measuring each choice with QFontMetrics.
class BareRow {
public:
    explicit BareRow(QMenu* menu)
    {
        auto* layout = new QHBoxLayout(&widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        for (int i = 0; i < 5; ++i) {
            auto* button = new QToolButton(&widget);
            button->setIcon(Icon());
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            if (i % 2 == 1)
                button->setMenu(menu);
            buttons.push_back(button);
            layout->addWidget(button);
        }
        Apply({});
    }
    void Fit(int width)
    {
        const QFontMetrics metrics(buttons.front()->font());
        const auto measure = [&](rdgui::SegmentDecoration d) {
            int total = 0;
            for (int i = 0; i < 5; ++i)
                total += 16 + 8 +
                         metrics.horizontalAdvance(QString::fromStdWString(rdgui::SegmentLabelString(
                             QString::fromLatin1(kLabels[i]).toStdWString(), d, i % 2 == 1)));
            return total;
        };
        const rdgui::SegmentDecoration fitted = rdgui::FitSegmentsToWidth(shown, width, measure);
        if (!(fitted == shown))
            Apply(fitted);
    }
    void Apply(rdgui::SegmentDecoration d)
    {
        shown = d;
        for (int i = 0; i < 5; ++i)
            buttons[std::size_t(i)]->setText(QString::fromStdWString(
                rdgui::SegmentLabelString(QString::fromLatin1(kLabels[i]).toStdWString(), d, i % 2 == 1)));
        widget.layout()->invalidate();
        widget.setFixedSize(widget.layout()->sizeHint());
    }

    QWidget widget;
    std::vector<QToolButton*> buttons;
    rdgui::SegmentDecoration shown;
};

void BM_FitToWidth(benchmark::State& state)
{
    QMenu menu;
    rdgui::RDSegmentedControl control;
    control.setIconForImage([](const QString&) { return Icon(); });
    std::vector<std::shared_ptr<rdgui::RDToolbarItemParameter>> models;
    for (int i = 0; i < 5; ++i) {
        auto model = std::make_shared<rdgui::RDToolbarItemParameter>();
        model->tag = i;
        model->label = QString::fromLatin1(kLabels[i]);
        model->image = QStringLiteral("icon");
        if (i % 2 == 1)
            model->menu = &menu;
        models.push_back(model);
    }
    control.setItemParameters(models);
    control.update();
    const std::vector<int> ourWidths = Widths(control.width());
    BareRow bare(&menu);
    const std::vector<int> bareWidths = Widths(bare.widget.width());

    const auto ours = [&] {
        const auto start = Clock::now();
        for (int i = 0; i < kFits; ++i)
            control.fitToSize(QSize(ourWidths[std::size_t(i) % ourWidths.size()], 30));
        return Clock::now() - start;
    };
    const auto yardstick = [&] {
        const auto start = Clock::now();
        for (int i = 0; i < kFits; ++i)
            bare.Fit(bareWidths[std::size_t(i) % bareWidths.size()]);
        return Clock::now() - start;
    };
    const Clock::duration total = rdbench::TimePairedGroups(state, ours, yardstick);
    state.counters["ours_us_per_fit"] =
        std::chrono::duration<double, std::micro>(total).count() / (2.0 * kFits * double(state.iterations()));
}

void BM_FontShrink(benchmark::State& state)
{
    const QString title = QStringLiteral("Connect to a partner and control the remote computer");
    QFont font;
    font.setPointSizeF(14);
    const double widths[] = {60, 180, 240, 10};
    const auto ours = [&] {
        const auto start = Clock::now();
        double sum = 0;
        for (int i = 0; i < kFits; ++i)
            sum += rdgui::RDThreeImageMouseOverButton::ShrunkToFit(font, title, widths[i % 4]).pointSizeF();
        benchmark::DoNotOptimize(sum);
        return Clock::now() - start;
    };
    const auto yardstick = [&] {
        const auto start = Clock::now();
        double sum = 0;
        for (int i = 0; i < kFits; ++i) {
            QFont shrunk = font;
            while (shrunk.pointSizeF() - 0.5 >= 8 && QFontMetricsF(shrunk).horizontalAdvance(title) > widths[i % 4])
                shrunk.setPointSizeF(shrunk.pointSizeF() - 0.5);
            sum += shrunk.pointSizeF();
        }
        benchmark::DoNotOptimize(sum);
        return Clock::now() - start;
    };
    rdbench::TimePairedGroups(state, ours, yardstick);
}

BENCHMARK(BM_FitToWidth)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
BENCHMARK(BM_FontShrink)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace
} // namespace segmentedcontrolfitbench

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return rdbench::RunWithTargets(argc, argv,
                                   {{"BM_FitToWidth", "segmented control fitted to a width vs bare buttons", 1.5},
                                    {"BM_FontShrink", "title font shrunk to a width vs the QFontMetricsF loop", 1.5}});
}
