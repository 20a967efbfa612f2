// Arbitrary bytes into the transport command reader, once whole and once in cuts that the input's
// first two bytes choose. Both runs must see the same commands and errors, every error must take
// bytes (a caller that reads on would otherwise spin), and no payload may pass the frame limit.
#include "core/CCommandReader.h"

#include "transport/AsioLibError.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Event {
    int error;
    uint16_t type;
    uint32_t length;
    uint32_t sum;
    bool operator==(const Event&) const = default;
};

// Reads what `pending` holds, keeping what the reader leaves for the next cut.
void Drain(rdhelper::CCommandReader& reader, std::vector<uint8_t>& pending, std::vector<Event>& events)
{
    for (;;) {
        rdhelper::CCommand command;
        rdhelper::CCommandHeader header;
        size_t consumed = 0;
        const auto ec = reader.Read(pending.data(), pending.size(), consumed, command, header);
        if (consumed > pending.size())
            std::abort();
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(consumed));
        if (ec == rdasiolib::error::not_enough_data)
            return;
        if (ec) {
            if (consumed == 0)
                std::abort();
            events.push_back({ec.value(), 0, 0, 0});
            continue;
        }
        if (command.GetLength() > rdhelper::CCommand::MaxPayloadLength || command.GetLength() != header.Length ||
            command.GetType() != header.CommandType)
            std::abort();
        uint32_t sum = 0;
        for (uint32_t i = 0; i < command.GetLength(); ++i)
            sum = sum * 31 + command.GetData()[i];
        events.push_back({0, command.GetType(), command.GetLength(), sum});
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    uint32_t state = data[0] | (data[1] << 8);
    data += 2;
    size -= 2;

    std::vector<Event> whole;
    {
        rdhelper::CCommandReader reader;
        std::vector<uint8_t> pending(data, data + size);
        Drain(reader, pending, whole);
    }

    std::vector<Event> cut;
    rdhelper::CCommandReader reader;
    std::vector<uint8_t> pending;
    for (size_t position = 0; position < size;) {
        state = state * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(1 + (state >> 16) % 64, size - position);
        pending.insert(pending.end(), data + position, data + position + n);
        position += n;
        Drain(reader, pending, cut);
    }
    if (cut != whole)
        std::abort();
    return 0;
}
