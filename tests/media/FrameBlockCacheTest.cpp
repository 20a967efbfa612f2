#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/FrameBlockCache.h"

#include <gtest/gtest.h>

#ifdef RD_FRAME_CACHE_ASAN
#include <sanitizer/lsan_interface.h>
#endif

#include <memory>
#include <thread>
#include <vector>

namespace {

using rdmultimedia::AudioFrameMonoPCMInt16;
using rdmultimedia::GiveFrameBlock;
using rdmultimedia::TakeFrameBlock;

TEST(FrameBlockCacheTest, HandsABlockBackOutForItsSizeOnly)
{
    void* block = TakeFrameBlock(336);
    GiveFrameBlock(block, 336);
    void* other = TakeFrameBlock(344);
    EXPECT_NE(other, block);
    void* again = TakeFrameBlock(336);
    EXPECT_EQ(again, block);
    GiveFrameBlock(other, 344);
    GiveFrameBlock(again, 336);
}

// Frames pass between threads as a pipe passes them: made on one, let go on another, whose cache
// goes with it. The sanitizers find a block freed twice, raced on or left behind.
TEST(FrameBlockCacheTest, FramesLetGoOnAnotherThreadOutliveThatThreadsCache)
{
    std::vector<std::shared_ptr<AudioFrameMonoPCMInt16>> frames;
    for (int i = 0; i < 64; ++i)
        frames.push_back(AudioFrameMonoPCMInt16::Create(16000, 160));
    std::shared_ptr<AudioFrameMonoPCMInt16> madeThere;
    std::thread([&] {
        frames.resize(8);
        madeThere = AudioFrameMonoPCMInt16::Create(16000, 160);
        madeThere->SampleData()[159] = 7;
    }).join();
    for (const auto& frame : frames)
        frame->SampleData()[0] = 1;
    EXPECT_EQ(madeThere->SampleData()[159], 7);
    frames.clear();
    madeThere.reset();
}

#ifdef RD_FRAME_CACHE_ASAN
// A thread that still runs when the leak checker looks holds its cached blocks: none is taken for
// lost, also behind the first of a size.
TEST(FrameBlockCacheTest, CachedBlocksOfALiveThreadAreNoLeaks)
{
    constexpr size_t kBytes = 776;
    void* blocks[4];
    for (void*& block : blocks)
        block = TakeFrameBlock(kBytes);
    for (void* block : blocks)
        GiveFrameBlock(block, kBytes);
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    for (void*& block : blocks)
        block = TakeFrameBlock(kBytes);
    for (void* block : blocks)
        ::operator delete(block);
}
#endif

} // namespace
