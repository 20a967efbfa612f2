// A list of commands kept in one parameter of another command: each as its 4-byte length and
// its wire form, one after the other. The session recorder stores its per-participant commands so.
#pragma once

#include "core/BCommand.h"

#include <cstdint>
#include <vector>

namespace rdmultimedia {

// The element writer: the command's wire form.
rdhelper::ByteArrayTuple SerializeBCommand(const rdhelper::BCommand& command);

// An empty list adds no parameter; one too long for a parameter throws CException and leaves
// the target as it was.
template <class Iterator>
void AddCommandList(rdhelper::BCommand& target, uint8_t id, Iterator first, Iterator last)
{
    struct Range {
        Iterator b, e;
        Iterator begin() const { return b; }
        Iterator end() const { return e; }
    };
    target.AddParamVector(id, Range{first, last}, [](const rdhelper::BCommand& c) { return SerializeBCommand(c); });
}

// The listed commands in order; a list that does not parse whole is logged and gives none.
rdhelper::ParamResult<std::vector<rdhelper::BCommand>> ReadCommandList(const rdhelper::BCommand& command, uint8_t id);

} // namespace rdmultimedia
