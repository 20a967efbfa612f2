// The result of one upload of the own account picture: passed to every upload's result function
// and used as the error code the interface shows.
#pragma once

#include <cstdint>

namespace rdgui {

enum class PictureErrorCode : int32_t {
    NoError = 0,
    NoImage = 1,
    ResolutionTooSmall = 2,
    ResolutionTooBig = 3,
    DataTooLarge = 5,
    UploadFailed = 6,
    UploadTimeout = 7,
};

} // namespace rdgui
