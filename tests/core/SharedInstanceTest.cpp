#include "core/SharedInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Counted {
    explicit Counted(int v) : value(v) {}
    int value;
};

constinit rdhelper::SharedInstance<Counted> g_instance;

TEST(SharedInstanceTest, ReadersCopyWhileTheInstanceIsReplaced)
{
    EXPECT_FALSE(g_instance.Get());
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                if (auto copy = g_instance.Get())
                    seen += copy->value > 0 ? 1 : 0;
            }
        });
    for (int v = 1; v <= 2000; ++v)
        g_instance.Set(std::make_shared<Counted>(v));
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(g_instance.Get()->value, 2000);
    g_instance.Reset();
    EXPECT_FALSE(g_instance.Get());
}

} // namespace
