// The two indices of the connection map: which connections reach a partner ID (route entries,
// hashed by ID and ordered by each connection field) and when each connection was last used.
// Plain containers without locks; the map guards each with its own mutex. Templates over the
// connection type, so the bookkeeping is tested on its own.
// Heavy (boost.multi_index): included only by the map's source, its tests and its benchmark.
#pragma once

#include "crypto/RandomBytes.h"

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace rdencrypt {

// One per partner ID that some connection reaches.
template <class Connection>
struct RouteEntry {
    using Ptr = std::shared_ptr<Connection>;

    uint32_t peerID = 0;
    // The connection the partner opened to this machine.
    Ptr incoming;
    // An outgoing connection whose handshake has shown that it reaches this ID.
    Ptr established;
    // The outgoing connection opened for this ID whose reachable IDs are not yet known.
    Ptr pending;

    bool Empty() const { return !incoming && !established && !pending; }
};

// Hashes partner IDs under a key drawn once per process. The IDs come from outside (a partner's
// hello, a local process's send), and the index keeps a prime number of buckets: hashed as they
// are, IDs a multiple of that prime apart would all share one bucket and make every lookup of
// them, under the map's lock, a walk over all of them.
struct PeerIDHash {
    std::size_t operator()(uint32_t id) const
    {
        static const uint64_t key = [] {
            uint64_t drawn = 0;
            FillRandomBytes(&drawn, sizeof(drawn));
            return drawn;
        }();
        // One multiply: a longer mix cost a third more per lookup at 100k partners.
        const uint64_t x = (id ^ key) * 0x9e3779b97f4a7c15ULL;
        return std::size_t(x ^ (x >> 32));
    }
};

// Orders connections by their owner, so that the entries holding one connection are neighbours
// (empty fields are neighbours too).
template <class Connection>
using ConnectionOrder = std::owner_less<std::shared_ptr<Connection>>;

template <class Connection>
class RouteTable {
public:
    using Ptr = std::shared_ptr<Connection>;
    using Entry = RouteEntry<Connection>;
    enum class Field { Incoming, Established, Pending };

    // Sending goes over the pending connection when there is one, else the incoming one, else the
    // established one; null when the ID has no entry.
    Ptr ForSending(uint32_t id) const
    {
        auto found = m_entries.find(id);
        if (found == m_entries.end())
            return nullptr;
        if (found->pending)
            return found->pending;
        return found->incoming ? found->incoming : found->established;
    }

    // The established, else the incoming connection of the ID that has this connection number.
    // A pending connection is never found: its peer does not know it yet.
    Ptr Find(uint32_t id, uint32_t connectionNumber) const
    {
        auto found = m_entries.find(id);
        if (found == m_entries.end())
            return nullptr;
        if (found->established && found->established->GetConnectionNumber() == connectionNumber)
            return found->established;
        if (found->incoming && found->incoming->GetConnectionNumber() == connectionNumber)
            return found->incoming;
        return nullptr;
    }

    // Sets one field of the ID's entry, creating the entry. Returns the connection that held the
    // field before (dropped from the entry, not reset), so the caller can release it unlocked.
    Ptr Add(uint32_t id, const Ptr& connection, Field field)
    {
        auto found = m_entries.find(id);
        if (found == m_entries.end()) {
            Entry entry;
            entry.peerID = id;
            Slot(entry, field) = connection;
            m_entries.insert(std::move(entry));
            return nullptr;
        }
        Ptr replaced;
        m_entries.modify(found, [&](Entry& entry) { replaced = std::exchange(Slot(entry, field), connection); });
        return replaced;
    }

    static Field FieldFor(bool incoming, bool pending)
    {
        return incoming ? Field::Incoming : pending ? Field::Pending : Field::Established;
    }

    // Brings the entries of one connection in line with the IDs it reaches now (sorted; empty
    // for a connection that was reset): IDs it no longer reaches lose it, new ones gain it in the
    // field of its kind, and an outgoing connection leaves every pending field. Returns the
    // connections it pushed out of their fields, for the caller to release unlocked.
    std::vector<Ptr> Update(const Ptr& connection, bool incoming, const std::vector<uint32_t>& sortedIDs)
    {
        const Field own = incoming ? Field::Incoming : Field::Established;
        std::vector<uint32_t> kept;
        std::vector<uint32_t> removed;
        ForEach(own, connection, [&](const Entry& entry) {
            const bool reached = std::binary_search(sortedIDs.begin(), sortedIDs.end(), entry.peerID);
            (reached ? kept : removed).push_back(entry.peerID);
        });

        if (!incoming) {
            std::vector<uint32_t> pendingIDs;
            ForEach(Field::Pending, connection, [&](const Entry& entry) { pendingIDs.push_back(entry.peerID); });
            for (uint32_t id : pendingIDs) {
                auto entry = m_entries.find(id);
                if (entry->established || entry->incoming)
                    m_entries.modify(entry, [](Entry& e) { e.pending.reset(); });
                else
                    m_entries.erase(entry);
            }
        }

        const Field other = incoming ? Field::Established : Field::Incoming;
        for (uint32_t id : removed) {
            auto entry = m_entries.find(id);
            if (entry->pending || Slot(*entry, other))
                m_entries.modify(entry, [own](Entry& e) { Slot(e, own).reset(); });
            else
                m_entries.erase(entry);
        }

        std::sort(kept.begin(), kept.end());
        std::vector<uint32_t> added;
        std::set_difference(sortedIDs.begin(), sortedIDs.end(), kept.begin(), kept.end(), std::back_inserter(added));
        std::vector<Ptr> replaced;
        for (uint32_t id : added) {
            if (Ptr previous = Add(id, connection, own))
                replaced.push_back(std::move(previous));
        }
        return replaced;
    }

    const Entry* Get(uint32_t id) const
    {
        auto found = m_entries.find(id);
        return found == m_entries.end() ? nullptr : &*found;
    }
    size_t Size() const { return m_entries.size(); }
    // The most entries that share one bucket of the ID index.
    size_t LargestBucket() const
    {
        size_t largest = 0;
        for (size_t bucket = 0; bucket < m_entries.bucket_count(); ++bucket)
            largest = std::max(largest, m_entries.bucket_size(bucket));
        return largest;
    }
    // How many entries hold the connection in the given field.
    size_t Count(Field field, const Ptr& connection) const
    {
        size_t count = 0;
        ForEach(field, connection, [&](const Entry&) { ++count; });
        return count;
    }

private:
    struct ByID {};
    struct ByIncoming {};
    struct ByEstablished {};
    struct ByPending {};
    using Order = ConnectionOrder<Connection>;
    using Entries = boost::multi_index_container<
        Entry,
        boost::multi_index::indexed_by<
            // Hashed: every send and every received packet looks an ID up.
            boost::multi_index::hashed_unique<boost::multi_index::tag<ByID>,
                                              boost::multi_index::member<Entry, uint32_t, &Entry::peerID>,
                                              PeerIDHash>,
            boost::multi_index::ordered_non_unique<boost::multi_index::tag<ByIncoming>,
                                                   boost::multi_index::member<Entry, Ptr, &Entry::incoming>, Order>,
            boost::multi_index::ordered_non_unique<boost::multi_index::tag<ByEstablished>,
                                                   boost::multi_index::member<Entry, Ptr, &Entry::established>, Order>,
            boost::multi_index::ordered_non_unique<boost::multi_index::tag<ByPending>,
                                                   boost::multi_index::member<Entry, Ptr, &Entry::pending>, Order>>>;

    // The field of an entry, writable or not as the entry is.
    template <class E>
    static auto& Slot(E& entry, Field field)
    {
        if (field == Field::Incoming)
            return entry.incoming;
        return field == Field::Established ? entry.established : entry.pending;
    }

    // Visits the entries holding the connection in a field, without changing them. A null
    // connection holds nothing (under owner order it would match every empty field).
    template <class Visit>
    void ForEach(Field field, const Ptr& connection, Visit visit) const
    {
        if (!connection)
            return;
        auto each = [&](const auto& index) {
            for (auto [it, end] = index.equal_range(connection); it != end; ++it)
                visit(*it);
        };
        if (field == Field::Incoming)
            each(m_entries.template get<ByIncoming>());
        else if (field == Field::Established)
            each(m_entries.template get<ByEstablished>());
        else
            each(m_entries.template get<ByPending>());
    }

    Entries m_entries;
};

// When each connection was last used, in milliseconds of the monotonic clock. A use only stores
// the time in the connection's record, found by hash: every send and every received packet makes
// one, and moving the connection in a time order each time would cost a tree walk and rebalancing.
// The time order holds each connection once, under a time no later than its last use; the idle
// scan moves a connection used since up to that use when it meets it.
template <class Connection>
class ActivityTable {
public:
    using Ptr = std::shared_ptr<Connection>;

    // Inserts the connection with this time, or moves its time; a null connection is ignored.
    void Touch(const Ptr& connection, uint64_t now)
    {
        if (!connection)
            return;
        auto [found, inserted] = m_records.try_emplace(connection.get());
        Record& record = found->second;
        record.lastActivity = now;
        if (inserted) {
            record.connection = connection;
            record.queued = m_byTime.emplace(now, connection.get());
        } else if (now < record.queued->first) {
            // An earlier time than the one queued: queued later, the connection would be found idle late.
            m_byTime.erase(record.queued);
            record.queued = m_byTime.emplace(now, connection.get());
        }
    }

    void Remove(const Ptr& connection)
    {
        auto found = m_records.find(connection.get());
        if (found == m_records.end())
            return;
        m_byTime.erase(found->second.queued);
        m_records.erase(found);
    }

    // Takes out every connection last used before the given time, oldest first.
    std::vector<Ptr> TakeIdleBefore(uint64_t time)
    {
        std::vector<Ptr> idle;
        while (!m_byTime.empty() && m_byTime.begin()->first < time) {
            const auto [queuedAt, key] = *m_byTime.begin();
            m_byTime.erase(m_byTime.begin());
            auto found = m_records.find(key);
            Record& record = found->second;
            if (record.lastActivity == queuedAt) {
                idle.push_back(std::move(record.connection));
                m_records.erase(found);
            } else {
                // Used since it was queued: its turn comes again at its last use, which may still be
                // before `time`, and then in order with the others.
                record.queued = m_byTime.emplace(record.lastActivity, key);
            }
        }
        return idle;
    }

    bool Contains(const Ptr& connection) const { return m_records.count(connection.get()) != 0; }
    size_t Size() const { return m_records.size(); }

private:
    using TimeOrder = std::multimap<uint64_t, const Connection*>;
    struct Record {
        Ptr connection;
        uint64_t lastActivity = 0;
        typename TimeOrder::iterator queued;
    };

    std::unordered_map<const Connection*, Record> m_records;
    TimeOrder m_byTime;
};

} // namespace rdencrypt
