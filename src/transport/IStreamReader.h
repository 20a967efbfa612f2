// The store behind a meeting's stream caches, as the meeting control sees it: a writer per cached
// stream that keeps each routed packet as one cache record, and a reader per late subscriber that
// hands the records back part by part from the beginning. The meeting control holds one factory
// of each; what a store keeps, and where, is the implementation's.
#pragma once

#include <boost/asio/basic_streambuf_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace rdhelper {
class CCommand;
}

namespace rdasiolib {

// One cache record: the mark, the command type, the payload length and the payload, little-endian.
struct CacheRecord {
    static constexpr uint8_t kMark0 = 0x17;
    static constexpr uint8_t kMark1 = 0x24;
    static constexpr uint32_t kHeaderSize = 5;
    static constexpr uint32_t kTypeOffset = 2;
    static constexpr uint32_t kLengthOffset = 3;
};

class IStreamWriter {
public:
    virtual ~IStreamWriter() = default;
    // Drops every record kept so far: the stream's cache starts anew with the next Append.
    virtual void Restart() = 0;
    // Keeps the packet as one record at the cache's end; false when it was not kept (the store
    // keeps nothing, or it is full), after which the cache misses the packet.
    virtual bool Append(const rdhelper::CCommand& packet) = 0;
};

class IStreamReader {
public:
    // Takes the reader's buffer after a part was added to it; bytes left in it (the start of a
    // record that the next part completes) stay there.
    using ReadCallback = std::function<void(boost::asio::basic_streambuf<>& buffer)>;

    virtual ~IStreamReader() = default;
    // Adds the next part of the cache (the first part on the first call) to the buffer and then
    // calls the callback, on whatever thread the reader chooses.
    virtual void ReadNext() = 0;
};

class IStreamWriterFactory {
public:
    virtual ~IStreamWriterFactory() = default;
    // Empty when there is no free space for the cache; throws rdhelper::CException when it fails
    // otherwise.
    virtual std::shared_ptr<IStreamWriter> CreateWriter(uint32_t sessionNumber, uint32_t streamId) = 0;
};

class IStreamReaderFactory {
public:
    virtual ~IStreamReaderFactory() = default;
    // May throw any standard exception.
    virtual std::shared_ptr<IStreamReader> CreateReader(IStreamReader::ReadCallback callback, uint32_t sessionNumber,
                                                        uint32_t streamId) = 0;
};

} // namespace rdasiolib
