// The two edition-dependent capability words that the client announces to its partners and
// servers (the client base adds the bits that depend on settings). Worked out once per process from
// the edition switches, on first use.
#pragma once

#include <cstdint>

namespace rdhelper {

// Bits of the first word that every edition has, and the two that all but the quick-join
// edition add.
constexpr uint32_t kFirstCapabilityBase = 0xEF7B9C;
constexpr uint32_t kFirstCapabilityNotPelloquin = 0x41;

// The edition switches the words are made of.
struct CapabilitySwitches {
    bool pelloquin = false;                   // IsPelloquinModule
    bool neitherOrvatineNorPelloquin = false; // first word bits 24, 25; second 4, 9, 11, 12
    bool fullHostOrOrvatine = false;          // first word bit 29
    bool fullVersionOrModule23 = false;       // first word bit 26; second 10
    bool fixedOn = false;                     // second word bit 3
    bool fixedOff = false;                    // second word bits 0, 1, 2, 7, 8
};

// The switches as the held module type answers them now.
CapabilitySwitches CurrentCapabilitySwitches();
uint32_t ComputeFirstCapabilityWord(const CapabilitySwitches& switches);
uint32_t ComputeSecondCapabilityWord(const CapabilitySwitches& switches);

// Computed from CurrentCapabilitySwitches on the first call and kept for the life of the process.
uint32_t GetFirstCapabilityWord();
uint32_t GetSecondCapabilityWord();

} // namespace rdhelper
