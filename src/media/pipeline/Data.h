// The items that flow through a media graph. Every item reports a kind number and owns a
// data-type descriptor; stages tell items apart by these two. Items are created with new, owned at
// once by a shared pointer and passed as a constant reference to it; they travel shared, and a
// stage that hands one item to several consumers gives all but one a Clone.
#pragma once

#include <boost/container/small_vector.hpp>

#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

namespace MultimediaPipeline {

// Kind numbers, one per concrete item class.
namespace DataKind {
constexpr int Fusion = 1;
constexpr int SenderStatus = 2;
constexpr int MuteChannel = 3;
constexpr int Reset = 4;
constexpr int EndOfStream = 5;
constexpr int MonoPCMFrame = 6;
constexpr int PCMFrame = 7;
constexpr int EncodedFrame = 8;
} // namespace DataKind

// Type ids of the descriptors.
namespace DataTypeId {
constexpr int Fusion = 1;
constexpr int ControlData = 2;
constexpr int AudioFramePCM = 3;
constexpr int AudioFrameEncoded = 4;
} // namespace DataTypeId

class DataType {
public:
    virtual int GetTypeId() const = 0;
    // Media as opposed to control and fused items.
    virtual bool IsStreamData() const { return false; }
    virtual ~DataType() = default;
};

class DataTypeStreamData : public DataType {
public:
    bool IsStreamData() const override { return true; }
};

class DataTypeControlData final : public DataType {
public:
    int GetTypeId() const override { return DataTypeId::ControlData; }
};

class DataTypeFusion final : public DataType {
public:
    int GetTypeId() const override { return DataTypeId::Fusion; }
};

class Data {
public:
    Data() = default;
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
    virtual ~Data() = default;

    // The descriptor lives inside the item, so the reference is valid while the item lives.
    virtual const DataType& GetDataType() const = 0;
    virtual int GetKind() const = 0;
    // The caller owns the result and wraps it in a shared pointer.
    virtual Data* Clone() const = 0;
    // Same class and construction parameters, no content, zero header.
    virtual Data* CreateEmpty() const = 0;
    // Copies the header; subclasses add their own fields.
    virtual void CopyFrom(const Data& source);

    int64_t GetTimestamp() const { return m_Timestamp; }
    void SetTimestamp(int64_t microseconds) { m_Timestamp = microseconds; }
    int32_t GetFrameState() const { return m_FrameState; }
    void SetFrameState(int32_t state) { m_FrameState = state; }
    int32_t GetSequenceNumber() const { return m_SequenceNumber; }
    void SetSequenceNumber(int32_t number) { m_SequenceNumber = number; }
    // The playback clock's tick a frame was released for, set where the receiver's clock releases
    // it: a fusion lines its inputs up by tick rather than by queue position.
    bool HasPlaybackTick() const { return m_HasPlaybackTick; }
    uint32_t GetPlaybackTick() const { return m_PlaybackTick; }
    void SetPlaybackTick(uint32_t tick)
    {
        m_PlaybackTick = tick;
        m_HasPlaybackTick = true;
    }

private:
    // Microseconds since the Unix epoch; a fused item carries the smallest of its parts.
    int64_t m_Timestamp = 0;
    // 0 not set, 1 payload, 2 placeholder for a missing frame.
    int32_t m_FrameState = 0;
    int32_t m_SequenceNumber = 0;
    uint32_t m_PlaybackTick = 0;
    bool m_HasPlaybackTick = false;
};

using DataPtr = std::shared_ptr<Data>;

class ControlData : public Data {
public:
    const DataType& GetDataType() const override { return m_DataType; }

private:
    DataTypeControlData m_DataType;
};

// Asks the stages downstream to drop their state.
class ControlDataReset final : public ControlData {
public:
    explicit ControlDataReset(bool flag) : m_Flag(flag) {}

    int GetKind() const override { return DataKind::Reset; }
    Data* Clone() const override;
    Data* CreateEmpty() const override;
    void CopyFrom(const Data& source) override;

    bool GetFlag() const { return m_Flag; }

private:
    bool m_Flag;
};

// Marks the end of an input stream.
class ControlDataEndOfStream final : public ControlData {
public:
    int GetKind() const override { return DataKind::EndOfStream; }
    Data* Clone() const override;
    Data* CreateEmpty() const override;
    // An end-of-stream item has nothing worth copying, its header neither.
    void CopyFrom(const Data&) override {}
};

// True while the sender produces media, false once it stopped.
class ControlDataSenderStatus final : public ControlData {
public:
    ControlDataSenderStatus() = default;
    explicit ControlDataSenderStatus(bool active) : m_Active(active) {}

    int GetKind() const override { return DataKind::SenderStatus; }
    Data* Clone() const override;
    Data* CreateEmpty() const override;
    void CopyFrom(const Data& source) override;

    bool GetStatus() const { return m_Active; }
    void SetStatus(bool active) { m_Active = active; }

private:
    bool m_Active = false;
};

// Several items passed on together: one per input of a fusion pipe or one per part of a split.
class FusionData final : public Data {
public:
    // A fusion pipe has a few inputs and a split a few parts: up to 8 items live inside the fused
    // item, so making one allocates nothing beyond the item itself.
    using ItemList = boost::container::small_vector<DataPtr, 8>;

    // Not defaulted: make_shared value-initialises, which for a defaulted constructor zeroes the
    // whole inline list before constructing it.
    FusionData() {}
    explicit FusionData(std::vector<DataPtr> items)
        : m_Items(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()))
    {
    }

    const DataType& GetDataType() const override { return m_DataType; }
    int GetKind() const override { return DataKind::Fusion; }
    // The parts are not copied: a clone is an empty fused item with a zero header.
    Data* Clone() const override;
    Data* CreateEmpty() const override;
    void CopyFrom(const Data&) override {}

    const ItemList& GetItems() const { return m_Items; }
    // For the stage that makes the item, to fill it in place before passing it on.
    ItemList& MutableItems() { return m_Items; }

private:
    ItemList m_Items;
    DataTypeFusion m_DataType;
};

} // namespace MultimediaPipeline
