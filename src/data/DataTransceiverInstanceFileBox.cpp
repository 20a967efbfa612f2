#include "data/DataTransceiverInstanceFileBox.h"

namespace rddatatransceiver {

DataTransceiverInstanceFileBox::~DataTransceiverInstanceFileBox() = default;

} // namespace rddatatransceiver
