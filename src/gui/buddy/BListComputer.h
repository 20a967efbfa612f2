// A computer of the contacts list, known by its Halvorn ID: its stored password (still encrypted),
// note, rights, feature bits and the online state the server reports.
#pragma once

#include "core/ByteArrayTuple.h"
#include "gui/buddy/CBListItem.h"

#include <boost/signals2/signal.hpp>

namespace rdgui {

// A signal without arguments that is made on its first connection: most computers of a long list
// never get one, and making one costs several allocations. Connecting and raising may happen on
// different threads.
class LazySignal {
public:
    using Signal = boost::signals2::signal<void()>;

    LazySignal() = default;
    LazySignal(const LazySignal&) = delete;
    LazySignal& operator=(const LazySignal&) = delete;

    template <class Slot>
    boost::signals2::connection connect(Slot&& slot)
    {
        return Made().connect(std::forward<Slot>(slot));
    }
    void operator()() const
    {
        if (const auto signal = std::atomic_load(&m_signal))
            (*signal)();
    }
    std::size_t num_slots() const
    {
        const auto signal = std::atomic_load(&m_signal);
        return signal ? signal->num_slots() : 0;
    }

private:
    Signal& Made()
    {
        auto signal = std::atomic_load(&m_signal);
        if (!signal) {
            auto made = std::make_shared<Signal>();
            // Another thread may have made one first; then that one is used.
            if (std::atomic_compare_exchange_strong(&m_signal, &signal, made))
                signal = std::move(made);
        }
        return *signal;
    }

    std::shared_ptr<Signal> m_signal;
};

class BListComputer : public CBListItem {
public:
    static constexpr int32_t kStateOnline = 2;

    explicit BListComputer(const tBuddyRecord& record, std::pmr::memory_resource* memory = std::pmr::get_default_resource());
    // Copies every field but the second text; the password's bytes are shared, and the copy's
    // stateChanged has no connections.
    BListComputer(const BListComputer& other);

    uint32_t GetType() const override { return Computer; }
    uint32_t GetHalvornID() const override { return m_halvornId; }
    std::shared_ptr<CBListItem> Clone(std::weak_ptr<CBListItem> parent, const Filter* filter) const override;
    uint32_t GetSupportedFeatures() const override { return m_supportedFeatures.load(); }
    uint32_t GetSupportedFeatures2() const override { return m_supportedFeatures2.load(); }
    bool IsOnline() const override { return m_onlineState.load() == kStateOnline; }
    void UpdateDisplayName() override;

    int32_t GetOnlineState() const { return m_onlineState.load(); }
    // Raises stateChanged only for a new value.
    void SetOnlineState(int32_t state);
    bool GetHadConnection() const { return m_hadConnection.load(); }
    void SetHadConnection(bool had) { m_hadConnection = had; }
    rdhelper::ByteArrayTuple GetPassword() const { return Guarded(m_password); }
    void SetPassword(rdhelper::ByteArrayTuple password) { SetGuarded(m_password, std::move(password)); }
    std::wstring GetNote() const { return GuardedText(m_note); }
    void SetNote(std::wstring note) { SetGuarded(m_note, std::move(note)); }
    // A further text of the computer; a copy starts without it.
    std::wstring GetSecondText() const { return GuardedText(m_secondText); }
    void SetSecondText(const std::wstring& text) { SetGuarded(m_secondText, text); }
    uint32_t GetSmartAccessRightsIncoming() const { return m_smartAccessRightsIncoming.load(); }
    uint32_t GetSmartAccessRightsOutgoing() const { return m_smartAccessRightsOutgoing.load(); }
    void SetSmartAccessRightsIncoming(uint32_t value) { m_smartAccessRightsIncoming = value; }
    void SetSmartAccessRightsOutgoing(uint32_t value) { m_smartAccessRightsOutgoing = value; }
    void SetSupportedFeatures(uint32_t value) { m_supportedFeatures = value; }
    void SetSupportedFeatures2(uint32_t value) { m_supportedFeatures2 = value; }

    LazySignal stateChanged;

private:
    uint32_t m_halvornId = 0;
    std::atomic<bool> m_hadConnection{false};
    rdhelper::ByteArrayTuple m_password;
    Text m_note;
    Text m_secondText;
    std::atomic<int32_t> m_onlineState{0};
    std::atomic<uint32_t> m_smartAccessRightsIncoming{0};
    std::atomic<uint32_t> m_smartAccessRightsOutgoing{0};
    std::atomic<uint32_t> m_supportedFeatures{0};
    std::atomic<uint32_t> m_supportedFeatures2{0};
};

} // namespace rdgui
