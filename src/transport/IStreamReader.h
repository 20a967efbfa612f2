// The stream reader and writer that a meeting's routing asks its factories for: a reader is made
// for one stream with its two numbers and the callable that takes what it reads; a writer takes
// the bytes of one stream. What reading and writing mean is the implementation's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace rdasiolib {

class IStreamReader {
public:
    using DataCallback = std::function<void(const uint8_t* data, uint32_t length)>;
    virtual ~IStreamReader() = default;
    virtual void Read() = 0;
};

class IStreamWriter {
public:
    virtual ~IStreamWriter() = default;
    virtual void Write(const uint8_t* data, uint32_t length) = 0;
    virtual void Flush() = 0;
};

class IStreamReaderFactory {
public:
    virtual ~IStreamReaderFactory() = default;
    virtual std::shared_ptr<IStreamReader> CreateReader(IStreamReader::DataCallback callback, uint32_t first,
                                                        uint32_t second) = 0;
};

class IStreamWriterFactory {
public:
    virtual ~IStreamWriterFactory() = default;
    virtual std::shared_ptr<IStreamWriter> CreateWriter() = 0;
};

} // namespace rdasiolib
