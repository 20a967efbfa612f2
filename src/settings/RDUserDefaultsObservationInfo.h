// The record of one observed key path of the user-defaults bridge: how many key-value observers
// it has and the settings change connection that serves them, cut when the last one goes.
#pragma once

#include "settings/RDUserDefaultsProtocols.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace rdhelper {

class RDUserDefaultsObservationInfo {
public:
    RDUserDefaultsObservationInfo(std::wstring propertyName, RDUserDefaultsConnection callbackConnection,
                                  uint32_t numberOfObservers = 1);

    const std::wstring& propertyName() const { return m_propertyName; }
    uint32_t numberOfObservers() const;
    RDUserDefaultsConnection callbackConnection() const;

    void incrementNumberOfObservers(uint32_t by = 1);
    // Disconnects the connection when the count reaches 0; a count of 0 stays 0.
    void decrementNumberOfObservers();

private:
    const std::wstring m_propertyName;
    mutable std::mutex m_mutex;
    uint32_t m_numberOfObservers;
    RDUserDefaultsConnection m_callbackConnection;
};

} // namespace rdhelper
