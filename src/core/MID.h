// The machine identifier (MID): the text by which the master servers recognise this computer.
// It keeps the text of every MID version its providers compute and a current version that
// selects the machine's MID. The network side installs one per process; server requests and the
// log header read it. Derived classes keep the current version across restarts.
#pragma once

#include "core/CException.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdhelper {

class MACAddressSelection;
class MIDHandling;

class MIDHistoryNotFoundException : public CException {
public:
    MIDHistoryNotFoundException() : CException(KindGeneral, "MIDHistoryNotFoundException") {}
};

class MID {
public:
    using History = std::map<int32_t, std::wstring>;

    explicit MID(std::shared_ptr<MACAddressSelection> selection);
    virtual ~MID();
    MID(const MID&) = delete;
    MID& operator=(const MID&) = delete;

    // The process-wide instance; empty until the network side installs one.
    static std::shared_ptr<MID> GetInstance();
    static void SetInstance(std::shared_ptr<MID> instance);

    // Only while the object is set up, before other threads see it.
    void AddProvider(std::shared_ptr<MIDHandling> provider);

    // Records every provider's text under its version (a later provider of the same version
    // wins), then LoadVersion.
    void RefreshAll();
    // Records anew the texts of the version-0 providers, then StoreVersion.
    void RefreshCurrent();

    // The text of the current version; throws MIDHistoryNotFoundException when there is none.
    std::wstring GetMID() const;
    int32_t GetMIDVersion() const;
    // Versions above 0 become 0. Always ends with StoreVersion.
    void SetMIDVersion(int32_t version);
    History GetHistory() const;

    // Applies the stored version (through SetMIDVersion).
    virtual void LoadVersion() = 0;
    // Persists GetMIDVersion().
    virtual void StoreVersion() = 0;
    virtual int32_t GetBetaVersion() = 0;

private:
    // The providers are asked without the lock: they read the hardware and log, and the logger
    // reads the MID for its header under its own lock.
    void Record(bool currentOnly);

    std::shared_ptr<MACAddressSelection> m_selection;
    std::vector<std::shared_ptr<MIDHandling>> m_providers;
    mutable std::mutex m_lock;
    History m_history{{0, std::wstring()}};
    int32_t m_currentVersion = 0;
};

} // namespace rdhelper
