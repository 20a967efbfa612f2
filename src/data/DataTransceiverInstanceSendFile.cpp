#include "data/DataTransceiverInstanceSendFile.h"

namespace rddatatransceiver {

DataTransceiverInstanceSendFile::~DataTransceiverInstanceSendFile() = default;

} // namespace rddatatransceiver
