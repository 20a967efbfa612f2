// An in-memory store behind both cache factories of a meeting control, for tests and the test
// meeting host: it keeps each stream's records in order, hands them back in parts of a size the
// test sets (so that a record can fall across two parts), holds at most a set number of bytes per
// stream, and, told to, gives no writer (no space) or throws from either factory. A reader reads
// the cache as it was when the reader was made: a restart starts a new one for later readers.
#pragma once

#include "core/CCommand.h"
#include "core/CException.h"
#include "core/LittleEndian.h"
#include "ipc/CIOService.h"
#include "transport/IStreamReader.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/streambuf.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace rdtest {

class MemoryCacheStore : public rdasiolib::IStreamWriterFactory,
                         public rdasiolib::IStreamReaderFactory,
                         public std::enable_shared_from_this<MemoryCacheStore> {
public:
    enum class WriterFailure { None, NoWriter, Throw };
    // Posted: the callback runs on the process-wide I/O service, as a file read completes.
    // Inline: it runs inside ReadNext.
    enum class Delivery { Posted, Inline };

    explicit MemoryCacheStore(uint32_t partSize = 4096, uint32_t bytesPerStream = 16u << 20)
        : m_PartSize(partSize), m_BytesPerStream(bytesPerStream)
    {
    }

    void SetPartSize(uint32_t bytes) { m_PartSize = std::max<uint32_t>(bytes, 1); }
    void SetBytesPerStream(uint32_t bytes) { m_BytesPerStream = bytes; }
    void SetWriterFailure(WriterFailure failure) { m_WriterFailure = failure; }
    void SetReadersThrow(bool fail) { m_ReadersThrow = fail; }
    void SetDelivery(Delivery delivery) { m_Delivery = delivery; }

    std::shared_ptr<rdasiolib::IStreamWriter> CreateWriter(uint32_t sessionNumber, uint32_t streamId) override
    {
        if (m_WriterFailure == WriterFailure::NoWriter)
            return {};
        if (m_WriterFailure == WriterFailure::Throw)
            throw rdhelper::CException("the test store refuses a writer");
        ++m_WritersMade;
        return std::make_shared<Writer>(shared_from_this(), Key{sessionNumber, streamId});
    }

    std::shared_ptr<rdasiolib::IStreamReader> CreateReader(rdasiolib::IStreamReader::ReadCallback callback,
                                                           uint32_t sessionNumber, uint32_t streamId) override
    {
        if (m_ReadersThrow)
            throw std::runtime_error("the test store refuses a reader");
        ++m_ReadersMade;
        return std::make_shared<Reader>(shared_from_this(), Current({sessionNumber, streamId}), std::move(callback));
    }

    // The stream's records as the next reader would read them.
    std::vector<uint8_t> Bytes(uint32_t sessionNumber, uint32_t streamId)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        auto found = m_Streams.find({sessionNumber, streamId});
        return found == m_Streams.end() ? std::vector<uint8_t>{} : *found->second;
    }
    // Overwrites one byte already kept (a wrong record mark, for one).
    void Poke(uint32_t sessionNumber, uint32_t streamId, size_t offset, uint8_t value)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Streams.at({sessionNumber, streamId})->at(offset) = value;
    }
    // Appends raw bytes as if they were records.
    void PutRaw(uint32_t sessionNumber, uint32_t streamId, const std::vector<uint8_t>& bytes)
    {
        std::shared_ptr<Records> records = Current({sessionNumber, streamId});
        std::lock_guard<std::mutex> lock(m_Lock);
        records->insert(records->end(), bytes.begin(), bytes.end());
    }

    uint32_t WritersMade() const { return m_WritersMade; }
    uint32_t ReadersMade() const { return m_ReadersMade; }
    // Parts read so far by all readers, and the greatest number a single reader had handed out
    // without its callback having returned (one part in flight at a time means 1).
    uint32_t PartsRead() const { return m_PartsRead; }
    uint32_t PeakPartsInFlight() const { return m_PeakInFlight; }
    uint32_t RefusedAppends() const { return m_RefusedAppends; }

    // One record in the store's form.
    static std::vector<uint8_t> Record(uint8_t type, const std::vector<uint8_t>& payload)
    {
        std::vector<uint8_t> bytes(rdasiolib::CacheRecord::kHeaderSize + payload.size());
        bytes[0] = rdasiolib::CacheRecord::kMark0;
        bytes[1] = rdasiolib::CacheRecord::kMark1;
        bytes[rdasiolib::CacheRecord::kTypeOffset] = type;
        rdhelper::WriteLittleEndian<uint16_t>(bytes.data() + rdasiolib::CacheRecord::kLengthOffset,
                                              static_cast<uint16_t>(payload.size()));
        std::copy(payload.begin(), payload.end(), bytes.begin() + rdasiolib::CacheRecord::kHeaderSize);
        return bytes;
    }

private:
    using Key = std::pair<uint32_t, uint32_t>;
    using Records = std::vector<uint8_t>;

    std::shared_ptr<Records> Current(const Key& key)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::shared_ptr<Records>& records = m_Streams[key];
        if (!records)
            records = std::make_shared<Records>();
        return records;
    }

    class Writer : public rdasiolib::IStreamWriter {
    public:
        Writer(std::shared_ptr<MemoryCacheStore> store, Key key) : m_Store(std::move(store)), m_Key(key) {}

        void Restart() override
        {
            std::lock_guard<std::mutex> lock(m_Store->m_Lock);
            m_Store->m_Streams[m_Key] = std::make_shared<Records>();
        }

        bool Append(const rdhelper::CCommand& packet) override
        {
            std::lock_guard<std::mutex> lock(m_Store->m_Lock);
            std::shared_ptr<Records>& records = m_Store->m_Streams[m_Key];
            if (!records)
                records = std::make_shared<Records>();
            const size_t size = rdasiolib::CacheRecord::kHeaderSize + packet.GetLength();
            if (packet.GetLength() > 0xFFFF || packet.GetType() > 0xFF ||
                records->size() + size > m_Store->m_BytesPerStream) {
                ++m_Store->m_RefusedAppends;
                return false;
            }
            const size_t at = records->size();
            records->resize(at + size);
            uint8_t* out = records->data() + at;
            out[0] = rdasiolib::CacheRecord::kMark0;
            out[1] = rdasiolib::CacheRecord::kMark1;
            out[rdasiolib::CacheRecord::kTypeOffset] = static_cast<uint8_t>(packet.GetType());
            rdhelper::WriteLittleEndian<uint16_t>(out + rdasiolib::CacheRecord::kLengthOffset,
                                                  static_cast<uint16_t>(packet.GetLength()));
            if (packet.GetLength() != 0)
                std::memcpy(out + rdasiolib::CacheRecord::kHeaderSize, packet.GetData(), packet.GetLength());
            return true;
        }

    private:
        const std::shared_ptr<MemoryCacheStore> m_Store;
        const Key m_Key;
    };

    class Reader : public rdasiolib::IStreamReader, public std::enable_shared_from_this<Reader> {
    public:
        Reader(std::shared_ptr<MemoryCacheStore> store, std::shared_ptr<Records> records, ReadCallback callback)
            : m_Store(std::move(store)), m_Records(std::move(records)), m_Callback(std::move(callback))
        {
        }

        void ReadNext() override
        {
            {
                std::lock_guard<std::mutex> lock(m_Store->m_Lock);
                const size_t take = std::min<size_t>(m_Store->m_PartSize, m_Records->size() - m_Offset);
                auto space = m_Buffer.prepare(take);
                if (take != 0)
                    std::memcpy(space.data(), m_Records->data() + m_Offset, take);
                m_Buffer.commit(take);
                m_Offset += take;
            }
            ++m_Store->m_PartsRead;
            const uint32_t inFlight = ++m_InFlight;
            for (uint32_t peak = m_Store->m_PeakInFlight; inFlight > peak;)
                if (m_Store->m_PeakInFlight.compare_exchange_weak(peak, inFlight))
                    break;
            if (m_Store->m_Delivery == Delivery::Inline) {
                Deliver();
                return;
            }
            boost::asio::post(*rdhelper::CIOService::GetIOService(), [self = shared_from_this()] { self->Deliver(); });
        }

    private:
        void Deliver()
        {
            --m_InFlight;
            if (m_Callback)
                m_Callback(m_Buffer);
        }

        const std::shared_ptr<MemoryCacheStore> m_Store;
        const std::shared_ptr<Records> m_Records;
        const ReadCallback m_Callback;
        boost::asio::streambuf m_Buffer;
        size_t m_Offset = 0;
        std::atomic<uint32_t> m_InFlight{0};
    };

    std::atomic<uint32_t> m_PartSize;
    std::atomic<uint32_t> m_BytesPerStream;
    std::atomic<WriterFailure> m_WriterFailure{WriterFailure::None};
    std::atomic<bool> m_ReadersThrow{false};
    std::atomic<Delivery> m_Delivery{Delivery::Posted};
    std::atomic<uint32_t> m_WritersMade{0};
    std::atomic<uint32_t> m_ReadersMade{0};
    std::atomic<uint32_t> m_PartsRead{0};
    std::atomic<uint32_t> m_PeakInFlight{0};
    std::atomic<uint32_t> m_RefusedAppends{0};
    std::mutex m_Lock;
    std::map<Key, std::shared_ptr<Records>> m_Streams;
};

} // namespace rdtest
