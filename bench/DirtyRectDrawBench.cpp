// Drawing one 64 x 64 dirty rectangle of the remote screen as the view does it: lock, cut the
// rectangle out of the front buffer through the image processor, wrap it in a QImage without
// copying and QPainter::drawImage it, beside drawing a ready QImage of that size (target: at most
// 1.5 x its time at 16 and 32 bits on a 1920 x 1080 screen). The rectangle is the one the decoder
// has just copied, so it is in the cache, as in the program. The cost must not grow with the
// screen: on 1280 x 720, 1920 x 1080 and 3840 x 2160 screens ours stands beside Qt drawing a QImage
// made beforehand over the same rectangle of the buffer, and their difference, the lock and the
// wrapping, is what the view adds. (Qt's own drawing of buffer rows varies with the row stride,
// which decides how the rows share the cache.) 8-bit screens are converted through the palette
// inside the rectangle, beside Qt's own conversion of an Indexed8 image of that size before it is
// drawn.
#include "support/RoundRates.h"

#include "gui/host/PixelDepthConversion.h"
#include "screen/CBitmapBuffer.h"
#include "ui/qt/remote/ImageBufferQImage.h"
#include "ui/remote/ImageBufferDataProvider.h"
#include "ui/remote/ImageBufferProcessor.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace dirtyrectdrawbench {
namespace {

using rdshared::CBitmapBuffer;

constexpr int kRect = 64;

struct Screen {
    uint32_t width;
    uint32_t height;
};
constexpr Screen kScreens[] = {{1280, 720}, {1920, 1080}, {3840, 2160}};

// A front buffer of random pixels behind its lock, as the mediator serves the panel's.
class Provider : public rdgui::ImageBufferDataProvider {
public:
    Provider(uint32_t width, uint32_t height, uint32_t depth) : m_buffer(width, height, depth)
    {
        std::mt19937 random(depth + width);
        for (uint32_t i = 0; i < m_buffer.GetByteSize(); ++i)
            m_buffer.GetData()[i] = uint8_t(random());
    }
    const uint8_t* Buffer() const override { return m_buffer.GetData(); }
    NSSize BufferSize() const override
    {
        return NSSize{float(rdgui::RowAlignedWidth(m_buffer.GetWidth(), m_buffer.GetBitsPerPixel())),
                      float(m_buffer.GetHeight())};
    }
    uint32_t BytesPerRow() const override { return m_buffer.GetStride(); }
    uint32_t BytesInBufferPerRow() const override { return BitsPerPixel() < 8 ? 2 * BytesPerRow() : BytesPerRow(); }
    uint32_t BitsPerPixel() const override { return m_buffer.GetBitsPerPixel(); }
    bool TryLock() override
    {
        m_mutex.lock();
        return true;
    }
    void Unlock() override { m_mutex.unlock(); }
    const CBitmapBuffer& Bitmap() const { return m_buffer; }

private:
    CBitmapBuffer m_buffer;
    std::recursive_mutex m_mutex;
};

// One screen per depth and size, with its processor, made once.
struct Source {
    Source(uint32_t width, uint32_t height, uint32_t depth) : provider(width, height, depth), processor(&provider)
    {
        processor.SetSize(provider.BufferSize());
        processor.SetBitsPerPixel(depth);
    }
    Provider provider;
    rdgui::ImageBufferProcessor processor;
};

Source& SourceOf(uint32_t depth, const Screen& screen)
{
    static std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<Source>> sources;
    auto& source = sources[{depth, screen.width}];
    if (!source)
        source = std::make_unique<Source>(screen.width, screen.height, depth);
    return *source;
}

// Where the view draws: the window's backing store of the screen's size.
QImage& Target(const Screen& screen)
{
    static std::map<uint32_t, QImage> targets;
    QImage& target = targets[screen.width];
    if (target.isNull()) {
        target = QImage(int(screen.width), int(screen.height), QImage::Format_RGB32);
        target.fill(Qt::black);
    }
    return target;
}

// A rectangle in the screen's middle, in the view's coordinates (y upwards).
NSRect ViewRect(const Screen& screen)
{
    return NSRect{NSPoint{float(screen.width / 2), float(screen.height / 2)}, NSSize{float(kRect), float(kRect)}};
}

QPointF WidgetPoint(const Screen& screen, const NSRect& rect)
{
    return QPointF(rect.origin.x, double(screen.height) - rect.origin.y - rect.size.height);
}

QImage::Format QtFormat(uint32_t depth)
{
    return depth == 16 ? QImage::Format_RGB555 : depth == 8 ? QImage::Format_Indexed8 : QImage::Format_RGB32;
}

template <uint32_t Depth, int ScreenIndex>
void Ours(benchmark::State& state)
{
    const Screen& screen = kScreens[ScreenIndex];
    Source& source = SourceOf(Depth, screen);
    QPainter painter(&Target(screen));
    const NSRect rect = ViewRect(screen);
    for (auto _ : state) {
        if (!source.processor.TryLock()) {
            state.SkipWithError("the processor's lock failed");
            break;
        }
        if (const auto image = source.processor.CopyImageInRect(rect))
            painter.drawImage(WidgetPoint(screen, image->actualRect), rdgui::QImageOverImageBufferImage(*image));
        source.processor.Unlock();
    }
    state.SetItemsProcessed(state.iterations());
}

// The rectangle as a ready image of its own of the same format (8 bits: 32-bit pixels).
template <uint32_t Depth>
void Ready(benchmark::State& state)
{
    const Screen& screen = kScreens[1];
    const NSRect rect = ViewRect(screen);
    const QPointF at = WidgetPoint(screen, rect);
    const CBitmapBuffer& bitmap = SourceOf(Depth, screen).provider.Bitmap();
    const QImage whole(bitmap.GetData(), int(bitmap.GetWidth()), int(bitmap.GetHeight()), qsizetype(bitmap.GetStride()),
                       Depth == 8 ? QImage::Format_Grayscale8 : QtFormat(Depth));
    QImage image = whole.copy(QRect(at.toPoint(), QSize(kRect, kRect)));
    if (Depth == 8)
        image = image.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&Target(screen));
    for (auto _ : state)
        painter.drawImage(at, image);
    state.SetItemsProcessed(state.iterations());
}

// Qt drawing a QImage made beforehand over the same rectangle of the buffer: ours without the
// lock and the wrapping.
template <uint32_t Depth, int ScreenIndex>
void BufferView(benchmark::State& state)
{
    const Screen& screen = kScreens[ScreenIndex];
    Source& source = SourceOf(Depth, screen);
    source.processor.TryLock();
    const auto image = source.processor.CopyImageInRect(ViewRect(screen));
    source.processor.Unlock();
    if (!image) {
        state.SkipWithError("no image");
        return;
    }
    const QImage view = rdgui::QImageOverImageBufferImage(*image);
    const QPointF at = WidgetPoint(screen, image->actualRect);
    QPainter painter(&Target(screen));
    for (auto _ : state)
        painter.drawImage(at, view);
    state.SetItemsProcessed(state.iterations());
}

// Qt's way for a palettised screen: an Indexed8 image of the rectangle with the default colour
// table, converted to 32 bits, then drawn.
void QtConvert8(benchmark::State& state)
{
    const Screen& screen = kScreens[1];
    Source& source = SourceOf(8, screen);
    const CBitmapBuffer& bitmap = source.provider.Bitmap();
    std::vector<uint8_t> palette(1024);
    rdgui::FillDefaultPalette8(palette.data());
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table.push_back(qRgb(palette[size_t(i) * 4 + 2], palette[size_t(i) * 4 + 1], palette[size_t(i) * 4]));
    QPainter painter(&Target(screen));
    const QPointF at = WidgetPoint(screen, ViewRect(screen));
    for (auto _ : state) {
        QImage part(bitmap.GetData() + size_t(at.y()) * bitmap.GetStride() + size_t(at.x()), kRect, kRect,
                    qsizetype(bitmap.GetStride()), QImage::Format_Indexed8);
        part.setColorTable(table);
        painter.drawImage(at, part.convertToFormat(QImage::Format_RGB32));
    }
    state.SetItemsProcessed(state.iterations());
}

std::string Name(const char* what, uint32_t depth, int screen)
{
    return std::string(what) + ":" + std::to_string(depth) + ":" + std::to_string(kScreens[screen].width);
}

} // namespace
} // namespace dirtyrectdrawbench

int main(int argc, char** argv)
{
    using namespace dirtyrectdrawbench;
    benchmark::Initialize(&argc, argv);
    rdgui::InitColorTables();
    const std::vector<rdbench::RoundEntry> entries = {
        {Name("ready", 32, 1), Ready<32>},
        {Name("ours", 32, 0), Ours<32, 0>},
        {Name("ours", 32, 1), Ours<32, 1>},
        {Name("ours", 32, 2), Ours<32, 2>},
        {Name("view", 32, 0), BufferView<32, 0>},
        {Name("view", 32, 1), BufferView<32, 1>},
        {Name("view", 32, 2), BufferView<32, 2>},
        {Name("ready", 16, 1), Ready<16>},
        {Name("ours", 16, 0), Ours<16, 0>},
        {Name("ours", 16, 1), Ours<16, 1>},
        {Name("ours", 16, 2), Ours<16, 2>},
        {Name("view", 16, 0), BufferView<16, 0>},
        {Name("view", 16, 1), BufferView<16, 1>},
        {Name("view", 16, 2), BufferView<16, 2>},
        {Name("ours", 8, 1), Ours<8, 1>},
        {Name("ready", 8, 1), Ready<8>},
        {Name("qt", 8, 1), QtConvert8},
    };
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.MinTime(0.1)->UseRealTime();
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ns = [&](const std::string& name) { return rdbench::NanosecondsPer(reporter.Median(name)); };
    std::printf("64 x 64 rectangle, medians of %d rounds (ns a rectangle):\n", rdbench::kRounds);
    for (uint32_t depth : {32u, 16u}) {
        const double ready = ns(Name("ready", depth, 1));
        const double ours = ns(Name("ours", depth, 1));
        std::printf("  %2u bits: ours %6.0f, ready QImage %6.0f: ours at %.2f x ready (target 1.5 or less)\n", depth,
                    ours, ready, ready > 0 ? ours / ready : 0.0);
        for (int screen = 0; screen < 3; ++screen)
            std::printf("           %4u x %4u: ours %6.0f, Qt over the same rows %6.0f, lock and wrap %5.0f\n",
                        kScreens[screen].width, kScreens[screen].height, ns(Name("ours", depth, screen)),
                        ns(Name("view", depth, screen)), ns(Name("ours", depth, screen)) - ns(Name("view", depth, screen)));
    }
    std::printf("   8 bits: converted and drawn %6.0f; Qt's Indexed8 conversion and draw %6.0f; ready 32-bit %6.0f\n",
                ns(Name("ours", 8, 1)), ns(Name("qt", 8, 1)), ns(Name("ready", 8, 1)));
    return 0;
}
