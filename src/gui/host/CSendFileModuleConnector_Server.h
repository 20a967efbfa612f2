// The incoming side's connector of the send-file module of one remote-support session: what the
// files a partner sends reach this computer through.
#pragma once

#include "gui/host/CSendFileModuleConnector.h"
