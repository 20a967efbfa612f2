// Turns an image the user chose into the JPEG bytes of an account-picture upload: the image's sides
// are checked, a picture that is not square or is larger than the upload's side is squared and
// scaled down, and the JPEG is compressed harder until it fits the upload's size. Runs on any
// thread (QImage only, no widgets).
#pragma once

#include "ui/account/PictureErrorCode.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace rdgui {

namespace accountpictureupload {

inline constexpr int kSmallestSide = 120;
inline constexpr int kLargestSide = 6000;
inline constexpr int kLongestSentSide = 2048;
inline constexpr std::size_t kLargestData = 1048576;
// The quality of the first attempt, which sets no compression factor of its own.
inline constexpr int kDefaultQuality = 90;
// Compression factors 0.7 down to 0.1, as JPEG qualities.
inline constexpr int kRetryQualities[] = {70, 60, 50, 40, 30, 20, 10};

inline constexpr const char* kMimeType = "image/jpeg";

} // namespace accountpictureupload

// No error, or the code of a side below the smallest or (else) above the largest.
PictureErrorCode CheckAccountPictureSides(int width, int height);
// Square, with the side of the image's longest side but at most maxSide: the middle of the image,
// cut to a square, scaled smoothly. Transparent parts become white, as a JPEG has no alpha.
QImage SquaredImageResizedToMaxSideLength(const QImage& image, int maxSide);
// The JPEG of an image at a quality (1 to 100), 4:2:0; empty when the encoder fails.
std::vector<uint8_t> EncodeAccountPictureJpeg(const QImage& image, int quality);

// An encoder asked for one quality at a time.
using JpegAttempt = std::function<std::vector<uint8_t>(int quality)>;
// The first result of at most the upload's size: the default quality, then each retry quality in
// turn. Nothing when every attempt is larger (or failed).
std::optional<std::vector<uint8_t>> CompressToUploadLimit(const JpegAttempt& attempt);

struct AccountPictureUploadData {
    std::vector<uint8_t> jpeg;
    // No error with the bytes.
    PictureErrorCode error = PictureErrorCode::NoError;
};
// The whole conversion; a null image gives the code of no image.
AccountPictureUploadData AccountPictureDataToUpload(const QImage& image);

} // namespace rdgui
