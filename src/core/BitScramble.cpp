#include "core/BitScramble.h"

#include "core/Logging.h"

#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace rdhelper {

namespace {

// Bits are numbered from the least significant bit of byte 0, so that on a little-endian machine a
// 64-bit word of the payload rotates with plain shifts.
constexpr unsigned R = ScrambleRotationBits;
static_assert(R > 0 && R < 8, "the rotation works within neighbouring bytes");

// Byte i of the scrambled string takes its high bits from byte i + 1.
inline uint8_t Left(uint8_t current, uint8_t next)
{
    return static_cast<uint8_t>((current >> R) | (next << (8 - R)));
}

// Byte i of the unscrambled string takes its low bits from byte i - 1.
inline uint8_t Right(uint8_t current, uint8_t previous)
{
    return static_cast<uint8_t>((current << R) | (previous >> (8 - R)));
}

inline uint64_t Load64(const uint8_t* in)
{
    uint64_t word;
    std::memcpy(&word, in, sizeof word);
    return word;
}

inline void Store64(uint8_t* out, uint64_t word) { std::memcpy(out, &word, sizeof word); }

constexpr uint64_t TopBits = ~((uint64_t{1} << (64 - R)) - 1);
constexpr uint64_t BottomBits = (uint64_t{1} << R) - 1;

// destination[i] = Left(source[i], source[i + 1]) for i < count; source holds count + 1 bytes.
void LeftRangeWords(const uint8_t* __restrict source, uint8_t* __restrict destination, size_t count)
{
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // The word shifts within itself; its top bits come from the first byte of the next word.
#pragma GCC unroll 4
        for (; i + 8 <= count; i += 8)
            Store64(destination + i, (Load64(source + i) >> R) | ((Load64(source + i + 1) << (8 - R)) & TopBits));
    }
    for (; i < count; ++i)
        destination[i] = Left(source[i], source[i + 1]);
}

// destination[j] = Right(source[j], source[j - 1]) for 0 < j < length.
void RightRangeWords(const uint8_t* __restrict source, uint8_t* __restrict destination, size_t length)
{
    size_t j = 1;
    if constexpr (std::endian::native == std::endian::little) {
        // The word shifts within itself; its bottom bits come from the byte before it.
#pragma GCC unroll 4
        for (; j + 8 <= length; j += 8)
            Store64(destination + j, (Load64(source + j) << R) | ((Load64(source + j - 1) >> (8 - R)) & BottomBits));
    }
    for (; j < length; ++j)
        destination[j] = Right(source[j], source[j - 1]);
}

// The copying rotations carry the payload traffic; a processor with AVX2 takes 32 bytes per step.
// The choice is made by hand rather than through an ifunc, which would run before the sanitizers
// are set up.
#if defined(__x86_64__) && defined(__GNUC__)
#define RD_DISPATCH_AVX2 1

using Vector = __m256i;
constexpr size_t VectorSize = sizeof(Vector);

__attribute__((target("avx2"))) inline Vector LoadU(const uint8_t* in)
{
    return _mm256_loadu_si256(reinterpret_cast<const Vector*>(in));
}

__attribute__((target("avx2"))) inline Vector LoadA(const uint8_t* in)
{
    return _mm256_load_si256(reinterpret_cast<const Vector*>(in));
}

__attribute__((target("avx2"))) inline void StoreU(uint8_t* out, Vector v)
{
    _mm256_storeu_si256(reinterpret_cast<Vector*>(out), v);
}

// Four words of the scrambled string from four payload words and the four that start one word
// later; and back from four wire words and the four that start one word earlier.
__attribute__((target("avx2"))) inline Vector LeftWords(Vector words, Vector nextWords)
{
    return _mm256_or_si256(_mm256_srli_epi64(words, R), _mm256_slli_epi64(nextWords, 64 - R));
}

__attribute__((target("avx2"))) inline Vector RightWords(Vector words, Vector previousWords)
{
    return _mm256_or_si256(_mm256_slli_epi64(words, R), _mm256_srli_epi64(previousWords, 64 - R));
}

// Output bytes [i, i + 32); reads source[i, i + 40).
__attribute__((target("avx2"))) inline void LeftStep(const uint8_t* source, uint8_t* destination, size_t i)
{
    StoreU(destination + i, LeftWords(LoadU(source + i), LoadU(source + i + 8)));
}

// The same reading only source[i, i + 33), for the end of the range: of the next word only its
// first byte counts.
__attribute__((target("avx2"))) inline void LeftStepAtEnd(const uint8_t* source, uint8_t* destination, size_t i)
{
    const Vector next = _mm256_and_si256(_mm256_slli_epi64(LoadU(source + i + 1), 8 - R),
                                         _mm256_set1_epi64x(static_cast<long long>(TopBits)));
    StoreU(destination + i, _mm256_or_si256(_mm256_srli_epi64(LoadU(source + i), R), next));
}

// Output bytes [j, j + 32); reads source[j - 8, j + 32).
__attribute__((target("avx2"))) inline void RightStep(const uint8_t* source, uint8_t* destination, size_t j)
{
    StoreU(destination + j, RightWords(LoadU(source + j), LoadU(source + j - 8)));
}

// The same reading only source[j - 1, j + 32), for the start of the range.
__attribute__((target("avx2"))) inline void RightStepAtStart(const uint8_t* source, uint8_t* destination, size_t j)
{
    const Vector previous = _mm256_and_si256(_mm256_srli_epi64(LoadU(source + j - 1), 8 - R),
                                             _mm256_set1_epi64x(static_cast<long long>(BottomBits)));
    StoreU(destination + j, _mm256_or_si256(_mm256_slli_epi64(LoadU(source + j), R), previous));
}

// From this many bytes on, the bulk reads whole aligned vectors and takes the neighbouring word
// from the vector beside it, so that no load straddles a cache line; on large payloads that is
// worth the extra steps that align it. Steps at the ends overlap the bulk and write the same
// bytes again, so no length needs a byte loop.
constexpr size_t AlignedBulkFrom = 512;
static_assert(AlignedBulkFrom >= 4 * VectorSize);

__attribute__((target("avx2"))) void LeftRangeAvx2(const uint8_t* source, uint8_t* destination, size_t count)
{
    if (count < VectorSize)
        return LeftRangeWords(source, destination, count);
    size_t i = 0;
    if (count >= AlignedBulkFrom) {
        LeftStep(source, destination, 0);
        i = VectorSize - (reinterpret_cast<uintptr_t>(source) & (VectorSize - 1));
        Vector words = LoadA(source + i);
#pragma GCC unroll 2
        for (; i + 2 * VectorSize <= count + 1; i += VectorSize) {
            const Vector following = LoadA(source + i + VectorSize);
            // Words 1 to 4 counted from `words`: the upper half of `words` and the lower of `following`.
            const Vector next = _mm256_alignr_epi8(_mm256_permute2x128_si256(words, following, 0x21), words, 8);
            StoreU(destination + i, LeftWords(words, next));
            words = following;
        }
    }
    for (; i + VectorSize + 8 <= count + 1; i += VectorSize)
        LeftStep(source, destination, i);
    if (i + VectorSize < count)
        LeftStepAtEnd(source, destination, i);
    LeftStepAtEnd(source, destination, count - VectorSize);
}

__attribute__((target("avx2"))) void RightRangeAvx2(const uint8_t* source, uint8_t* destination, size_t length)
{
    // Byte 0 is the caller's, so the range starts at 1.
    if (length < VectorSize + 1)
        return RightRangeWords(source, destination, length);
    RightStepAtStart(source, destination, 1);
    size_t j = VectorSize + 1;
    if (length >= AlignedBulkFrom) {
        // The first aligned vector at least a vector in, so that the one before it is ours too.
        j += -reinterpret_cast<uintptr_t>(source + j) & (VectorSize - 1);
        RightStepAtStart(source, destination, j - VectorSize);
        Vector before = LoadA(source + j - VectorSize);
#pragma GCC unroll 2
        for (; j + VectorSize <= length; j += VectorSize) {
            const Vector words = LoadA(source + j);
            // Words -1 to 2 counted from `words`: the upper half of `before` and the lower of `words`.
            const Vector previous = _mm256_alignr_epi8(words, _mm256_permute2x128_si256(before, words, 0x21), 8);
            StoreU(destination + j, RightWords(words, previous));
            before = words;
        }
    }
    for (; j + VectorSize <= length; j += VectorSize)
        RightStep(source, destination, j);
    RightStepAtStart(source, destination, length - VectorSize);
}

// Where the processor has AVX-512, the bulk takes 64 bytes per step, and both directions align
// their stores and read the neighbouring words with a second unaligned load: a store across two
// cache lines costs more than such a load. The ends are the AVX2 kernels' steps. The shifts are the zero-masking
// forms with every lane set: the plain ones of GCC 12 warn about an undefined pass-through operand.
using Wide = __m512i;
constexpr size_t WideSize = sizeof(Wide);
static_assert(AlignedBulkFrom >= 4 * WideSize);

__attribute__((target("avx512f"))) void LeftRangeAvx512(const uint8_t* source, uint8_t* destination, size_t count)
{
    if (count < AlignedBulkFrom)
        return LeftRangeAvx2(source, destination, count);
    // Output bytes [0, 64), which the aligned bulk may start after.
    LeftStep(source, destination, 0);
    LeftStep(source, destination, VectorSize);
    size_t i = WideSize - (reinterpret_cast<uintptr_t>(destination) & (WideSize - 1));
    for (; i + WideSize + 8 <= count + 1; i += WideSize) {
        const Wide words = _mm512_loadu_si512(source + i);
        const Wide next = _mm512_loadu_si512(source + i + 8);
        _mm512_store_si512(destination + i, _mm512_or_si512(_mm512_maskz_srli_epi64(0xFF, words, R),
                                                             _mm512_maskz_slli_epi64(0xFF, next, 64 - R)));
    }
    for (; i + VectorSize + 8 <= count + 1; i += VectorSize)
        LeftStep(source, destination, i);
    if (i + VectorSize < count)
        LeftStepAtEnd(source, destination, i);
    LeftStepAtEnd(source, destination, count - VectorSize);
}

__attribute__((target("avx512f"))) void RightRangeAvx512(const uint8_t* source, uint8_t* destination, size_t length)
{
    if (length < AlignedBulkFrom)
        return RightRangeAvx2(source, destination, length);
    // The first aligned output vector past byte 64; output bytes [1, j) come from AVX2 steps, the
    // last two of them ending at j.
    size_t j = 2 * VectorSize + 1;
    j += -reinterpret_cast<uintptr_t>(destination + j) & (WideSize - 1);
    RightStepAtStart(source, destination, 1);
    RightStepAtStart(source, destination, VectorSize + 1);
    RightStepAtStart(source, destination, j - 2 * VectorSize);
    RightStepAtStart(source, destination, j - VectorSize);
    for (; j + WideSize <= length; j += WideSize) {
        const Wide words = _mm512_loadu_si512(source + j);
        const Wide previous = _mm512_loadu_si512(source + j - 8);
        _mm512_store_si512(destination + j, _mm512_or_si512(_mm512_maskz_slli_epi64(0xFF, words, R),
                                                             _mm512_maskz_srli_epi64(0xFF, previous, 64 - R)));
    }
    for (; j + VectorSize <= length; j += VectorSize)
        RightStep(source, destination, j);
    RightStepAtStart(source, destination, length - VectorSize);
}

ScrambleKernel Detect()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        return ScrambleKernel::Avx512;
    return __builtin_cpu_supports("avx2") ? ScrambleKernel::Avx2 : ScrambleKernel::Words;
}

bool Supports(ScrambleKernel kernel) { return kernel <= Detect(); }

// Words until the static initialisers run, which only means the word kernels serve until then.
ScrambleKernel Kernel = Detect();
#else
bool Supports(ScrambleKernel kernel) { return kernel == ScrambleKernel::Words; }
ScrambleKernel Kernel = ScrambleKernel::Words;
#endif

void LeftRange(const uint8_t* source, uint8_t* destination, size_t count)
{
#ifdef RD_DISPATCH_AVX2
    if (Kernel == ScrambleKernel::Avx512)
        return LeftRangeAvx512(source, destination, count);
    if (Kernel == ScrambleKernel::Avx2)
        return LeftRangeAvx2(source, destination, count);
#endif
    LeftRangeWords(source, destination, count);
}

void RightRange(const uint8_t* source, uint8_t* destination, size_t length)
{
#ifdef RD_DISPATCH_AVX2
    if (Kernel == ScrambleKernel::Avx512)
        return RightRangeAvx512(source, destination, length);
    if (Kernel == ScrambleKernel::Avx2)
        return RightRangeAvx2(source, destination, length);
#endif
    RightRangeWords(source, destination, length);
}

} // namespace

bool UseScrambleKernel(ScrambleKernel kernel)
{
    if (!Supports(kernel))
        return false;
    Kernel = kernel;
    return true;
}

ScrambleKernel CurrentScrambleKernel() { return Kernel; }

void BitScramble(uint8_t* bytes, uint32_t length)
{
    if (!bytes || length == 0)
        return;
    const uint8_t first = bytes[0];
    // Forward: each step reads a byte that has not been rewritten yet.
    for (uint32_t i = 0; i + 1 < length; ++i)
        bytes[i] = Left(bytes[i], bytes[i + 1]);
    bytes[length - 1] = Left(bytes[length - 1], first);
}

void BitDescramble(uint8_t* bytes, uint32_t length)
{
    if (!bytes) {
        if (length != 0)
            RD_LOG(LogLevel::Critical, L"rdhelper::BitDescramble(): sData passed to be descrambled is NULL!");
        return;
    }
    if (length == 0)
        return;
    const uint8_t last = bytes[length - 1];
    // Backward, for the same reason as above.
    for (uint32_t i = length - 1; i > 0; --i)
        bytes[i] = Right(bytes[i], bytes[i - 1]);
    bytes[0] = Right(bytes[0], last);
}

void BitScrambleCopy(const uint8_t* source, uint8_t* destination, uint32_t length, uint8_t following)
{
    if (length == 0)
        return;
    LeftRange(source, destination, length - 1);
    destination[length - 1] = Left(source[length - 1], following);
}

void BitScrambleCopy(const uint8_t* source, uint8_t* destination, uint32_t length)
{
    if (length != 0)
        BitScrambleCopy(source, destination, length, source[0]);
}

void BitDescrambleCopy(const uint8_t* source, uint8_t* destination, uint32_t length)
{
    if (length == 0)
        return;
    destination[0] = Right(source[0], source[length - 1]);
    RightRange(source, destination, length);
}

} // namespace rdhelper
