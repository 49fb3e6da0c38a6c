// SPDX-License-Identifier: MIT
// The folding forms: the message is cut into 128-bit lanes, and a lane is
// carried forward over d bits by carry-less multiplication with x^d mod P,
// which keeps it congruent to the message so far. One 128-bit lane is left
// at the end and reduced to the 32-bit register.
//
// Bit order: a 128-bit lane holds bit k (little-endian) as the coefficient
// of x^(127-k), so a byte's bit 0 comes first, as in the reflected CRC. Each
// 64-bit half is a polynomial of degree < 64 (bit j is x^(63-j)), the first
// half the higher one. PCLMULQDQ of two such halves a and b yields the
// 128-bit lane of x*a*b, one factor x more than the product; the constants
// below take one x off to make up for it.
#include "checksum/crc32_forms.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <array>

namespace {

// kLanes128 independent 128-bit lanes, 16 * kLanes128 bytes a round.
constexpr int kLanes128 = 8;
// kVectors256 independent 256-bit vectors, 32 * kVectors256 bytes a round.
constexpr int kVectors256 = 8;

// A 64-bit half whose PCLMULQDQ with a half h gives h * x^bits (mod P):
// x^(bits-1) mod P, of degree < 32, at the top of the half.
constexpr uint64_t FoldFactor(unsigned bits) { return uint64_t{CrcXPow(bits - 1)} << 32; }

// Bit reversal of the low 33 bits: a polynomial of degree 32 (bit i is x^i)
// to a half holding it times x^31.
constexpr uint64_t Reverse33(uint64_t v) {
  uint64_t reversed = 0;
  for (int i = 0; i <= 32; ++i)
    if (v >> i & 1) reversed |= uint64_t{1} << (32 - i);
  return reversed;
}

// P itself, bit i being x^i.
constexpr uint64_t kPolyNormal = [] {
  uint64_t poly = uint64_t{1} << 32;
  for (int i = 0; i < 32; ++i)
    if (kCrcPolynomial >> i & 1) poly |= uint64_t{1} << (31 - i);
  return poly;
}();

// floor(x^64 / P), bit i being x^i: the Barrett quotient estimator.
constexpr uint64_t kBarrettMu = [] {
  uint64_t quotient = 0, window = uint64_t{1} << 32;  // x^64, top 33 coefficients
  for (int bit = 32; bit >= 0; --bit) {
    if (window >> 32 & 1) {
      quotient |= uint64_t{1} << bit;
      window ^= kPolyNormal;
    }
    window <<= 1;
  }
  return quotient;
}();

// The factors that carry a 128-bit lane forward over `bits`: its first half
// stands bits + 64 bits before the target, its second half bits.
struct FoldPair {
  uint64_t first, second;
};
constexpr FoldPair FoldOver(unsigned bits) { return {FoldFactor(bits + 64), FoldFactor(bits)}; }

// Every factor is evaluated here, at compile time, so that none is worked
// out at run time.
constexpr FoldPair kOver128 = FoldOver(128);
constexpr FoldPair kOver256 = FoldOver(256);
constexpr FoldPair kTo96 = FoldOver(32);
constexpr FoldPair kTo64 = {FoldFactor(64), 0};
constexpr FoldPair kBarrett = {Reverse33(kBarrettMu), Reverse33(kPolyNormal)};
constexpr FoldPair kLaneRound = FoldOver(128 * kLanes128);
constexpr FoldPair kVectorRound = FoldOver(256 * kVectors256);
// kLaneMerge[i]: lane i to the last lane. kVectorMerge[h]: vector i to
// vector i + h, for h = kVectors256 / 2, ..., 1.
constexpr auto kLaneMerge = [] {
  std::array<FoldPair, kLanes128 - 1> factors{};
  for (int i = 0; i < kLanes128 - 1; ++i) factors[i] = FoldOver(128 * (kLanes128 - 1 - i));
  return factors;
}();
constexpr auto kVectorMerge = [] {
  std::array<FoldPair, kVectors256> factors{};
  for (int half = kVectors256 / 2; half >= 1; half /= 2) factors[half] = FoldOver(256 * half);
  return factors;
}();

// pshufb masks for a shift by n bytes, 0 < n < 16: the 16 bytes at
// kShiftTable + n move a lane up by 16 - n bytes, those at kShiftTable + 16 + n
// down by n, zeros coming in. The first mask has its top bit set exactly in
// the bytes it clears, which makes it the blend mask too.
constexpr uint8_t kShiftTable[48] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
};

#define WEXIL_TARGET_PCLMUL gnu::target("pclmul,sse4.1")
#define WEXIL_TARGET_VPCLMUL gnu::target("avx2,pclmul,vpclmulqdq")

[[WEXIL_TARGET_PCLMUL]] inline __m128i Factors128(FoldPair pair) {
  return _mm_set_epi64x(static_cast<long long>(pair.second), static_cast<long long>(pair.first));
}

// lane * x^bits (mod P), the factors being FoldOver(bits).
[[WEXIL_TARGET_PCLMUL]] inline __m128i Fold128(__m128i lane, __m128i factors) {
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, factors, 0x00), _mm_clmulepi64_si128(lane, factors, 0x11));
}

[[WEXIL_TARGET_PCLMUL]] inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The register after the message that `lane` stands for (the start register
// already taken in): lane * x^32 mod P. Folded to 96 bits, then to 64, then
// reduced to 32 by Barrett's method.
[[WEXIL_TARGET_PCLMUL]] inline uint32_t Reduce128(__m128i lane) {
  const __m128i to96 = Factors128(kTo96);
  const __m128i to64 = Factors128(kTo64);
  const __m128i barrett = Factors128(kBarrett);
  // 96 bits: the first half (degree < 32) at bits 32..63, the second at 64..127.
  const __m128i wide = Fold128(lane, to96);
  // 64 bits in the second half.
  const __m128i narrow = _mm_xor_si128(wide, _mm_clmulepi64_si128(wide, to64, 0x00));
  // quotient = floor(floor(narrow / x^32) * mu / x^32), in the first half.
  const __m128i high = _mm_slli_epi64(narrow, 32);
  const __m128i quotient = _mm_clmulepi64_si128(high, barrett, 0x01);
  // The low 32 bits of quotient * P, at bits 64..95.
  const __m128i product = _mm_clmulepi64_si128(quotient, barrett, 0x10);
  return static_cast<uint32_t>(_mm_extract_epi32(narrow, 3) ^ _mm_extract_epi32(product, 2));
}

// Folds the 16-byte lanes from `data` on into `lane`, takes in the last
// count % 16 bytes, and reduces. The bytes just before `data` are readable:
// `lane` was loaded from them.
[[WEXIL_TARGET_PCLMUL]] inline uint32_t FinishFold128(__m128i lane, const uint8_t* data, size_t count) {
  const __m128i over128 = Factors128(kOver128);
  for (; count >= 16; data += 16, count -= 16) lane = _mm_xor_si128(Fold128(lane, over128), Load128(data));
  if (count) {
    // The message ends with `count` more bytes: the lane's first `count`
    // bytes become a lane of their own, 128 bits before the end, and the
    // rest of the lane joins the tail in the last 16 bytes.
    const __m128i last = Load128(data + count - 16);
    const __m128i toTop = Load128(kShiftTable + count);
    const __m128i down = _mm_shuffle_epi8(lane, Load128(kShiftTable + 16 + count));
    const __m128i head = _mm_shuffle_epi8(lane, toTop);
    lane = _mm_xor_si128(Fold128(head, over128), _mm_blendv_epi8(last, down, toTop));
  }
  return Reduce128(lane);
}

[[WEXIL_TARGET_PCLMUL]] uint32_t FoldPclmul128(uint32_t crc, const uint8_t* data, size_t count) {
  __m128i lane = _mm_xor_si128(Load128(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  data += 16;
  count -= 16;
  if (count >= 16 * (kLanes128 - 1)) {
    __m128i lanes[kLanes128];
    lanes[0] = lane;
    for (int i = 1; i < kLanes128; ++i) lanes[i] = Load128(data + 16 * (i - 1));
    data += 16 * (kLanes128 - 1);
    count -= 16 * (kLanes128 - 1);
    const __m128i overRound = Factors128(kLaneRound);
    for (; count >= 16 * kLanes128; data += 16 * kLanes128, count -= 16 * kLanes128)
      for (int i = 0; i < kLanes128; ++i)
        lanes[i] = _mm_xor_si128(Fold128(lanes[i], overRound), Load128(data + 16 * i));
    // Lane i stands 128 * (kLanes128 - 1 - i) bits before the last one.
    lane = lanes[kLanes128 - 1];
    for (int i = 0; i < kLanes128 - 1; ++i)
      lane = _mm_xor_si128(lane, Fold128(lanes[i], Factors128(kLaneMerge[i])));
  }
  return FinishFold128(lane, data, count);
}

[[WEXIL_TARGET_VPCLMUL]] inline __m256i Factors256(FoldPair pair) {
  return _mm256_set_epi64x(static_cast<long long>(pair.second), static_cast<long long>(pair.first),
                           static_cast<long long>(pair.second), static_cast<long long>(pair.first));
}

// Both 128-bit lanes of `lanes` carried forward, each by the same factors.
[[WEXIL_TARGET_VPCLMUL]] inline __m256i Fold256(__m256i lanes, __m256i factors) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(lanes, factors, 0x00),
                          _mm256_clmulepi64_epi128(lanes, factors, 0x11));
}

[[WEXIL_TARGET_VPCLMUL]] inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

[[WEXIL_TARGET_VPCLMUL]] uint32_t FoldVpclmul256(uint32_t crc, const uint8_t* data, size_t count) {
  __m256i v[kVectors256];
  v[0] = _mm256_xor_si256(Load256(data), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
  for (int i = 1; i < kVectors256; ++i) v[i] = Load256(data + 32 * i);
  data += 32 * kVectors256;
  count -= 32 * kVectors256;
  const __m256i overRound = Factors256(kVectorRound);
  for (; count >= 32 * kVectors256; data += 32 * kVectors256, count -= 32 * kVectors256)
    for (int i = 0; i < kVectors256; ++i)
      v[i] = _mm256_xor_si256(Fold256(v[i], overRound), Load256(data + 32 * i));
  // Pairwise: vector i goes onto vector i + half, 256 * half bits later.
  for (int half = kVectors256 / 2; half >= 1; half /= 2) {
    const __m256i over = Factors256(kVectorMerge[half]);
    for (int i = 0; i < half; ++i) v[i] = _mm256_xor_si256(Fold256(v[i], over), v[i + half]);
  }
  const __m256i over256 = Factors256(kOver256);
  for (; count >= 32; data += 32, count -= 32) v[0] = _mm256_xor_si256(Fold256(v[0], over256), Load256(data));
  const __m128i low = _mm256_castsi256_si128(v[0]);
  const __m128i high = _mm256_extracti128_si256(v[0], 1);
  return FinishFold128(_mm_xor_si128(high, Fold128(low, Factors128(kOver128))), data, count);
}

}  // namespace

uint32_t Crc32Pclmul128(uint32_t crc, const uint8_t* data, size_t count) {
  if (count < 16) return Crc32Bytewise(crc, data, count);
  return FoldPclmul128(crc, data, count);
}

uint32_t Crc32Vpclmul256(uint32_t crc, const uint8_t* data, size_t count) {
  if (count < 32 * kVectors256) return Crc32Pclmul128(crc, data, count);
  return FoldVpclmul256(crc, data, count);
}

#endif
