// The network side's builder of the master login request: who this computer is, how it reaches
// the network and what it can do. The master login client installs it in place of the client
// functions' base builder; "ID", "IC", "MID" and "MIDv" then come from the master-connect handler.
#pragma once

#include "settings/MasterCommand.h"

namespace rdnetwork {

class CMasterConnector {
public:
    // Reads the machine's transport settings; empties "LastKeepalivePerformance" once it was
    // added, so that each value is reported once.
    static rdhelper::MasterCommand LoginUser();
};

} // namespace rdnetwork
