// A fixed table from 32-bit keys to 32-bit values that the update encoders use to number the
// colours of a rectangle. No allocation after construction.
#pragma once

#include <cstdint>
#include <memory>

namespace rdshared {

class CSimpleHash {
public:
    struct THashElement {
        uint32_t key;
        int32_t value; // -1 marks an empty slot
    };

    static constexpr uint32_t kModulus = 4093;

    // All slots empty. A capacity below the modulus is raised to it, so every start slot exists.
    explicit CSimpleHash(uint32_t capacity = 4096);

    // Replaces the value of an equal key. The table must not be full; the encoders insert at most
    // 257 keys into 4096 slots, and an insert into a full table is dropped.
    void Insert(uint32_t key, int32_t value);
    // -1 when absent.
    int32_t Lookup(uint32_t key) const;

    const std::shared_ptr<THashElement[]>& GetElements() const { return m_slots; }
    uint32_t GetCapacity() const { return m_capacity; }

private:
    // The slot holding key or the first empty one on its probe; m_capacity when there is neither.
    uint32_t Probe(uint32_t key) const;

    std::shared_ptr<THashElement[]> m_slots;
    uint32_t m_capacity;
};

} // namespace rdshared
