#include "core/CapabilityWords.h"

#include "core/ModuleType.h"

#include <initializer_list>

namespace rdhelper {

namespace {

uint32_t BitsIf(bool on, std::initializer_list<unsigned> bits)
{
    uint32_t word = 0;
    if (on)
        for (unsigned bit : bits)
            word |= uint32_t{1} << bit;
    return word;
}

} // namespace

CapabilitySwitches CurrentCapabilitySwitches()
{
    CapabilitySwitches switches;
    switches.pelloquin = IsPelloquinModule();
    switches.neitherOrvatineNorPelloquin = IsNeitherOrvatineNorPelloquin();
    switches.fullHostOrOrvatine = IsFullHostOrOrvatineModule();
    switches.fullVersionOrModule23 = IsFullVersionOrModule23();
    switches.fixedOn = FixedEditionSwitchOn();
    switches.fixedOff = FixedEditionSwitchOff();
    return switches;
}

uint32_t ComputeFirstCapabilityWord(const CapabilitySwitches& s)
{
    return kFirstCapabilityBase | (s.pelloquin ? 0 : kFirstCapabilityNotPelloquin) |
           BitsIf(s.neitherOrvatineNorPelloquin, {24, 25}) | BitsIf(s.fullVersionOrModule23, {26}) |
           BitsIf(s.fullHostOrOrvatine, {29});
}

uint32_t ComputeSecondCapabilityWord(const CapabilitySwitches& s)
{
    return BitsIf(s.fixedOff, {0, 1, 2, 7, 8}) | BitsIf(s.fixedOn, {3}) |
           BitsIf(s.neitherOrvatineNorPelloquin, {4, 9, 11, 12}) | BitsIf(s.fullVersionOrModule23, {10});
}

uint32_t GetFirstCapabilityWord()
{
    static const uint32_t word = ComputeFirstCapabilityWord(CurrentCapabilitySwitches());
    return word;
}

uint32_t GetSecondCapabilityWord()
{
    static const uint32_t word = ComputeSecondCapabilityWord(CurrentCapabilitySwitches());
    return word;
}

} // namespace rdhelper
