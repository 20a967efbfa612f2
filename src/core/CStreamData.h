// A byte FIFO shared by a producer and a consumer thread, optionally deflating or inflating what
// is appended. Data streams send through a deflating buffer and receive through an inflating
// one; command records are written into it and read out of it; the IPC link buffers frames in it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace rdhelper {

class ZStream;

class CStreamData {
public:
    enum Mode : uint32_t {
        ModePlain = 0,
        ModeDeflate = 1,
        ModeInflate = 2,
    };

    static constexpr uint32_t InitialCapacity = 32768;
    // Smallest growth step while zlib writes into the buffer.
    static constexpr uint32_t CodingStep = 32768;
    static constexpr uint32_t FilePieceSize = 10000;
    // The buffer is fed from the network: it never holds more than this many bytes.
    static constexpr uint32_t DefaultMaxLength = 256u << 20;

    // GetError(): 0, ErrorLimitExceeded, or the zlib result that broke the stream.
    static constexpr int32_t ErrorNone = 0;
    static constexpr int32_t ErrorLimitExceeded = -100;

    class Held;

    CStreamData(uint32_t mode, uint32_t levelSelector, uint32_t maxLength = DefaultMaxLength);
    ~CStreamData();
    CStreamData(const CStreamData&) = delete;
    CStreamData& operator=(const CStreamData&) = delete;

    // Adds count bytes (deflated in mode 1, inflated in mode 2); flush ends the deflated block at
    // a sync-flush point. Returns false when the bytes could not all be stored: the buffer then
    // keeps the error (GetError) and refuses further bytes until ResetCompression().
    bool Append(const void* data, uint32_t count, bool flush);
    bool Flush();

    // Read and Peek copy exactly count bytes or nothing; Skip removes count (> 0) bytes or none.
    bool Read(void* destination, uint32_t count);
    bool Peek(void* destination, uint32_t count);
    bool Skip(uint32_t count);

    uint32_t GetLength() const;
    bool IsEmpty() const;
    uint32_t GetCapacity() const;
    int32_t GetError() const;
    void Clear();
    // While no bytes are held, gives back an array grown past InitialCapacity: a buffer fed from
    // the network keeps no memory for the largest burst it ever held.
    void ReleaseSpareRoom();

    // The selector takes effect at the next ResetCompression().
    void SetCompressionLevel(uint32_t levelSelector);
    // Discards held bytes and the error and starts a fresh zlib stream.
    void ResetCompression();

    // Appends the whole file and flushes; throws CException when it cannot be opened, is empty
    // or does not fit.
    void ReadDataFromFile(const std::wstring& path);

private:
    // Under m_mutex.
    bool AppendHeld(const void* data, uint32_t count, bool flush);
    bool PeekHeld(void* destination, uint32_t count) const;
    bool ReadHeld(void* destination, uint32_t count);
    void ResetCompressionHeld();
    void ReleaseSpareRoomHeld();
    bool AppendPlain(const uint8_t* data, uint32_t count);
    bool AppendCoded(const uint8_t* data, uint32_t count, bool flush);
    bool MakeRoom(uint64_t wanted);
    uint32_t WritableBytes() const;
    bool Fail(int32_t error);

    // Never taken twice: the public functions lock it, the ...Held ones expect it locked.
    mutable std::mutex m_mutex;
    std::unique_ptr<uint8_t[]> m_buffer;
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
    uint32_t m_readOffset = 0;
    uint32_t m_maxLength;
    uint32_t m_mode;
    uint32_t m_levelSelector;
    int32_t m_error = ErrorNone;
    std::shared_ptr<ZStream> m_stream;
};

// Several calls under one taking of the buffer's lock, for a reader that takes records apart field
// by field. While it lives, the buffer's own functions must not be called on this thread.
class CStreamData::Held {
public:
    explicit Held(CStreamData& stream) : m_data(stream), m_lock(stream.m_mutex) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    bool Append(const void* data, uint32_t count, bool flush) { return m_data.AppendHeld(data, count, flush); }
    bool Read(void* destination, uint32_t count) { return m_data.ReadHeld(destination, count); }
    uint32_t GetLength() const { return m_data.m_length; }
    bool IsEmpty() const { return m_data.m_length == 0; }
    int32_t GetError() const { return m_data.m_error; }
    bool IsPlain() const { return m_data.m_mode == ModePlain; }
    uint32_t GetMaxLength() const { return m_data.m_maxLength; }
    void Clear() { m_data.m_length = 0; }
    void ResetCompression() { m_data.ResetCompressionHeld(); }
    void ReleaseSpareRoom() { m_data.ReleaseSpareRoomHeld(); }

private:
    CStreamData& m_data;
    std::lock_guard<std::mutex> m_lock;
};

} // namespace rdhelper
