// Packets with any numbers, stamps and lengths, sender statuses, mutes, resets and ticks in any
// order into the jitter-buffer filter. Every tick sends at most one frame, exactly one while the
// output streams, with a sender-status item wherever the output switches; the buffer never holds
// more than its bound. Afterwards, fed packets in order, the filter streams one frame per tick.
#include "media/audio/AudioFrameEncoded.h"
#include "media/audio/ControlDataMuteChannel.h"
#include "media/audio/JitterBufferB.h"
#include "media/pipeline/AudioJitterBufferFilter.h"
#include "media/pipeline/PipeInterfaces.h"
#include "core/Logging.h"
#include "FuzzInput.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct Outcome {
    int frames = 0;
    int statuses = 0;
    bool lastStatus = false;
};

[[noreturn]] void Fail() { std::abort(); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The log is off: its statistics lines are not even formatted.
    rdtest::KeepLogLevelFromFirstInput(rdhelper::LogLevel::Critical);
    rdfuzz::FuzzInput input(data, size);
    Outcome outcome;
    auto port = std::make_shared<MultimediaPipeline::PipeInputPort>([&](const MultimediaPipeline::DataPtr& item) {
        if (item->GetKind() == MultimediaPipeline::DataKind::SenderStatus) {
            const bool status = static_cast<const MultimediaPipeline::ControlDataSenderStatus&>(*item).GetStatus();
            // The output switches: never the same status twice in a row.
            if (outcome.statuses > 0 && status == outcome.lastStatus)
                Fail();
            outcome.lastStatus = status;
            ++outcome.statuses;
        } else if (item->GetKind() == MultimediaPipeline::DataKind::EncodedFrame) {
            const int state = item->GetFrameState();
            if (state != 1 && state != 2)
                Fail();
            ++outcome.frames;
        }
    });
    auto filter = rdmultimedia::AudioJitterBufferFilter::Create(20.0);
    filter->SetOutput(port);
    const auto& buffer = *filter->GetJitterBuffer();
    uint32_t tick = 0;
    auto Tick = [&] {
        const int before = outcome.frames;
        filter->OnClockTick(tick++, false, 0);
        const int sent = outcome.frames - before;
        if (sent != (filter->IsOutputStreaming() ? 1 : 0))
            Fail();
    };
    int32_t base = 0;
    while (!input.Empty()) {
        const uint8_t op = input.Byte();
        switch (op % 8) {
        case 0:
        case 1:
        case 2: {
            auto frame = std::make_shared<rdmultimedia::AudioFrameEncoded>();
            // Mostly near the stream, sometimes anywhere.
            const int32_t number = (op & 0x80) ? int32_t(uint32_t(input.I16()) << 16 | uint16_t(input.I16()))
                                               : base + int32_t(input.Byte() % 70) - 8;
            frame->SetSequenceNumber(number);
            frame->SetTimestamp(int64_t(input.I16()) * 977);
            const std::vector<uint8_t> bytes = input.Bytes(input.Byte() % 40);
            std::shared_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + 1]);
            std::copy(bytes.begin(), bytes.end(), copy.get());
            frame->SetEncodedData(uint32_t(bytes.size()), copy);
            filter->Process(frame);
            ++base;
            break;
        }
        case 3:
        case 4:
            Tick();
            break;
        case 5: {
            auto status = std::make_shared<MultimediaPipeline::ControlDataSenderStatus>((op & 0x10) != 0);
            status->SetSequenceNumber(base + int32_t(input.Byte() % 20) - 10);
            filter->Process(status);
            break;
        }
        case 6:
            if (op & 0x10)
                filter->Process(std::make_shared<rdmultimedia::ControlDataMuteChannel>(base - int32_t(input.Byte() % 8)));
            else
                filter->Process(std::make_shared<MultimediaPipeline::ControlDataReset>(true));
            break;
        case 7:
            filter->OnClockTick(tick++, true, 0);
            break;
        }
        if (buffer.GetBufferedFrameCount() > buffer.GetMaxBufferedFrames())
            Fail();
    }

    // A sender that comes back in order, far from where the input left the stream, is heard
    // again: once the buffer has ramped up, one frame per tick.
    filter->Process(std::make_shared<MultimediaPipeline::ControlDataReset>(true));
    Tick();
    int32_t next = base + 100000;
    for (int i = 0; i < 4000 && !filter->IsOutputStreaming(); ++i) {
        auto frame = std::make_shared<rdmultimedia::AudioFrameEncoded>();
        frame->SetSequenceNumber(next++);
        filter->Process(frame);
        Tick();
    }
    if (!filter->IsOutputStreaming())
        Fail();
    for (int i = 0; i < 6; ++i) {
        auto frame = std::make_shared<rdmultimedia::AudioFrameEncoded>();
        frame->SetSequenceNumber(next++);
        filter->Process(frame);
        const int before = outcome.frames;
        filter->OnClockTick(tick++, false, 0);
        if (outcome.frames - before != 1 || !filter->IsOutputStreaming())
            Fail();
    }
    return 0;
}
