// The value with which the back end and the interface name a window across the process
// boundary. Interface window numbers are 32-bit and widen into it with their sign; records keep it
// as the key of ordered maps.
#pragma once

#include <cstdint>

class WindowHandle {
public:
    static const WindowHandle Invalid;
    static const WindowHandle Null;

    constexpr WindowHandle() = default;
    // Sign-extended, so window number -1 stays -1.
    constexpr WindowHandle(int32_t number) // NOLINT(google-explicit-constructor): window numbers widen
        : m_Low(static_cast<uint32_t>(number)), m_High(number < 0 ? 0xFFFFFFFFu : 0u)
    {
    }
    constexpr WindowHandle(uint32_t low, uint32_t high) : m_Low(low), m_High(high) {}

    constexpr int64_t Value() const
    {
        return static_cast<int64_t>((static_cast<uint64_t>(m_High) << 32) | m_Low);
    }
    constexpr uint32_t Low() const { return m_Low; }
    constexpr uint32_t High() const { return m_High; }

    friend constexpr bool operator<(const WindowHandle& a, const WindowHandle& b)
    {
        const auto highA = static_cast<int32_t>(a.m_High);
        const auto highB = static_cast<int32_t>(b.m_High);
        return highA != highB ? highA < highB : a.m_Low < b.m_Low;
    }
    friend constexpr bool operator==(const WindowHandle& a, const WindowHandle& b)
    {
        return a.m_Low == b.m_Low && a.m_High == b.m_High;
    }

private:
    uint32_t m_Low = 0;
    uint32_t m_High = 0;
};

inline constexpr WindowHandle WindowHandle::Invalid{0xFFFFFFFFu, 0xFFFFFFFFu};
inline constexpr WindowHandle WindowHandle::Null{};
