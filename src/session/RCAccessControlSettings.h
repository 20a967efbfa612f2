// The remote-control access control of each side of a session as the user keeps it: the stored
// type and, for the Custom type, one stored value per subject. Loading builds the record; saving
// writes only what changed, leaves enforced keys alone and tells the service the side's type.
#pragma once

#include "session/RCAccessControl.h"

#include <cstdint>

namespace rdshared {

class RCAccessControlSettings {
public:
    // Other numbers may be passed: loading them gives DenyAccess, saving them does nothing.
    enum ClientOrServer : int32_t { Client = 0, Server = 1 };

    // The value ids under which the service learns each side's type.
    static constexpr uint32_t ValueIdClientType = 28;
    static constexpr uint32_t ValueIdServerType = 29;

    // DenyAccess without user settings, for an unknown side or a stored type above 10.
    static rdclientbase::RCAccessControl Load(ClientOrServer side);
    // A Custom record of the side's stored subjects.
    static rdclientbase::RCAccessControl LoadCustom(ClientOrServer side);
    // Stores the type (and, for Custom, the subjects) and announces the type to the service,
    // also when the key is enforced or unchanged.
    static void Save(ClientOrServer side, const rdclientbase::RCAccessControl& record);
    // Stores the record's subjects whatever its type.
    static void SaveCustom(ClientOrServer side, const rdclientbase::RCAccessControl& record);
};

} // namespace rdshared
