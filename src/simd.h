// Vector operations of the network output, one wrapper set per instruction
// set (AVX-512, AVX2, portable), chosen once here. The portable set is plain
// lane loops on a 16-lane record, which the compiler turns into whatever the
// target has; every set gives bit-identical results: 16-bit products keep
// their low 16 bits and the 32-bit sums wrap.
#pragma once

#include <cstdint>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace simd {

#if defined(__AVX512BW__)

// One vector holds 32 values of 16 bits, or 16 sums of 32 bits; a loop over an array must advance
// by I16_LANES, as the count differs between sets.
constexpr int I16_LANES = 32;

using vec_i16 = __m512i;
using vec_i32 = __m512i;

// The aligned form: p must lie on a 64-byte boundary, or the load faults.
inline vec_i16 load_i16(const std::int16_t* p) { return _mm512_load_si512(p); }
// Sign-extended from 8 bits.
inline vec_i16 load_i8_as_i16(const std::int8_t* p) {
    // Reads 32 bytes, half a vector, so p needs 32-byte alignment here.
    return _mm512_cvtepi8_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(p)));
}
// Needs the same 64-byte alignment as load_i16.
inline void store_i16(std::int16_t* p, vec_i16 v) { _mm512_store_si512(p, v); }
// Wraps on overflow rather than saturating, as sub_i16 does: 32767 + 1 gives -32768.
inline vec_i16 add_i16(vec_i16 a, vec_i16 b) { return _mm512_add_epi16(a, b); }
inline vec_i16 sub_i16(vec_i16 a, vec_i16 b) { return _mm512_sub_epi16(a, b); }
inline vec_i16 set1_i16(std::int16_t x) { return _mm512_set1_epi16(x); }
inline vec_i16 max_i16(vec_i16 a, vec_i16 b) { return _mm512_max_epi16(a, b); }
inline vec_i16 min_i16(vec_i16 a, vec_i16 b) { return _mm512_min_epi16(a, b); }
// Keeps the low half of each product, so 300 * 300 = 90000 comes out as 24464. Factors must be
// bounded beforehand where the true product matters.
inline vec_i16 mullo_i16(vec_i16 a, vec_i16 b) { return _mm512_mullo_epi16(a, b); }
inline vec_i32 zero_i32() { return _mm512_setzero_si512(); }
// Adjacent 16-bit pairs multiplied and summed into 32-bit lanes.
inline vec_i32 madd_i16(vec_i16 a, vec_i16 b) { return _mm512_madd_epi16(a, b); }
inline vec_i32 add_i32(vec_i32 a, vec_i32 b) { return _mm512_add_epi32(a, b); }
inline std::int32_t reduce_add_i32(vec_i32 v) {
    // Zero-masked forms: the plain extract and cast intrinsics trip a false
    // uninitialised-value warning in GCC 12.
    const __m256i h =
        _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xf, v, 0), _mm512_maskz_extracti64x4_epi64(0xf, v, 1));
    // Folds eight sums to four, then two, then one. Wrapping addition gives the same total in
    // whatever order the lanes are added.
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
    // 0x4e swaps the two 64-bit halves; 0xb1 below swaps the 32-bit neighbours, leaving the full
    // total in lane 0.
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
    return _mm_cvtsi128_si32(s);
}

#elif defined(__AVX2__)

constexpr int I16_LANES = 16;

using vec_i16 = __m256i;
using vec_i32 = __m256i;

// Aligned load: p must lie on a 32-byte boundary, and so must the target of store_i16.
inline vec_i16 load_i16(const std::int16_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
// Sign-extended from 8 bits.
inline vec_i16 load_i8_as_i16(const std::int8_t* p) {
    // Sixteen bytes fill the vector once widened, so 16-byte alignment is enough.
    return _mm256_cvtepi8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
}
inline void store_i16(std::int16_t* p, vec_i16 v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
inline vec_i16 add_i16(vec_i16 a, vec_i16 b) { return _mm256_add_epi16(a, b); }
inline vec_i16 sub_i16(vec_i16 a, vec_i16 b) { return _mm256_sub_epi16(a, b); }
inline vec_i16 set1_i16(std::int16_t x) { return _mm256_set1_epi16(x); }
inline vec_i16 max_i16(vec_i16 a, vec_i16 b) { return _mm256_max_epi16(a, b); }
inline vec_i16 min_i16(vec_i16 a, vec_i16 b) { return _mm256_min_epi16(a, b); }
// Low 16 bits only; the high half is dropped without saturation.
inline vec_i16 mullo_i16(vec_i16 a, vec_i16 b) { return _mm256_mullo_epi16(a, b); }
inline vec_i32 zero_i32() { return _mm256_setzero_si256(); }
// Adjacent 16-bit pairs multiplied and summed into 32-bit lanes.
inline vec_i32 madd_i16(vec_i16 a, vec_i16 b) { return _mm256_madd_epi16(a, b); }
inline vec_i32 add_i32(vec_i32 a, vec_i32 b) { return _mm256_add_epi32(a, b); }
inline std::int32_t reduce_add_i32(vec_i32 v) {
    // The upper four lanes are added to the lower four, then the same two shuffles as in the wider
    // set finish the sum.
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
    return _mm_cvtsi128_si32(s);
}

#else

constexpr int I16_LANES = 16;

struct vec_i16 {
    std::int16_t lane[16];
};
// Lanes are unsigned because signed overflow is undefined in C++, while unsigned sums wrap as the
// vector instructions do.
struct vec_i32 {
    std::uint32_t lane[8];
};

// Unlike the vector sets, this needs no more than the natural alignment of the element type, so a
// misaligned buffer can go unnoticed here and fault there.
inline vec_i16 load_i16(const std::int16_t* p) {
    vec_i16 v;
    for (int i = 0; i < 16; i++) v.lane[i] = p[i];
    return v;
}
inline vec_i16 load_i8_as_i16(const std::int8_t* p) {
    vec_i16 v;
    for (int i = 0; i < 16; i++) v.lane[i] = p[i];
    return v;
}
inline void store_i16(std::int16_t* p, vec_i16 v) {
    for (int i = 0; i < 16; i++) p[i] = v.lane[i];
}
inline vec_i16 add_i16(vec_i16 a, vec_i16 b) {
    // The operands are promoted to int, so the sum itself cannot overflow; the cast then keeps its
    // low 16 bits.
    for (int i = 0; i < 16; i++) a.lane[i] = static_cast<std::int16_t>(a.lane[i] + b.lane[i]);
    return a;
}
inline vec_i16 sub_i16(vec_i16 a, vec_i16 b) {
    for (int i = 0; i < 16; i++) a.lane[i] = static_cast<std::int16_t>(a.lane[i] - b.lane[i]);
    return a;
}
inline vec_i16 set1_i16(std::int16_t x) {
    vec_i16 v;
    for (int i = 0; i < 16; i++) v.lane[i] = x;
    return v;
}
inline vec_i16 max_i16(vec_i16 a, vec_i16 b) {
    for (int i = 0; i < 16; i++) a.lane[i] = a.lane[i] > b.lane[i] ? a.lane[i] : b.lane[i];
    return a;
}
inline vec_i16 min_i16(vec_i16 a, vec_i16 b) {
    for (int i = 0; i < 16; i++) a.lane[i] = a.lane[i] < b.lane[i] ? a.lane[i] : b.lane[i];
    return a;
}
inline vec_i16 mullo_i16(vec_i16 a, vec_i16 b) {
    // The largest product, -32768 squared, is 2^30 and fits an int before the cast cuts it down.
    for (int i = 0; i < 16; i++) a.lane[i] = static_cast<std::int16_t>(a.lane[i] * b.lane[i]);
    return a;
}
inline vec_i32 zero_i32() { return vec_i32{}; }
// Each product fits an int, but two of -32768 squared add up to 2^31, which does not. Adding them
// as unsigned gives the bit pattern of -2^31, the same as the madd instruction.
inline vec_i32 madd_i16(vec_i16 a, vec_i16 b) {
    vec_i32 r;
    for (int i = 0; i < 8; i++)
        r.lane[i] = static_cast<std::uint32_t>(a.lane[2 * i] * b.lane[2 * i]) +
                    static_cast<std::uint32_t>(a.lane[2 * i + 1] * b.lane[2 * i + 1]);
    return r;
}
inline vec_i32 add_i32(vec_i32 a, vec_i32 b) {
    for (int i = 0; i < 8; i++) a.lane[i] += b.lane[i];
    return a;
}
inline std::int32_t reduce_add_i32(vec_i32 v) {
    std::uint32_t s = 0;
    for (int i = 0; i < 8; i++) s += v.lane[i];
    // The wrapped total is read back as signed, so lanes holding negative sums come out right.
    return static_cast<std::int32_t>(s);
}

#endif

// sum + madd_i16(a, b); one instruction where VNNI has it, wrapping alike.
inline vec_i32 madd_add_i16(vec_i32 sum, vec_i16 a, vec_i16 b) {
#if defined(__AVX512BW__) && defined(__AVX512VNNI__)
    // The non-saturating form of the instruction; the saturating one would differ from add_i32 on
    // overflow.
    return _mm512_dpwssd_epi32(sum, a, b);
#elif defined(__AVX2__) && !defined(__AVX512BW__) && defined(__AVXVNNI__)
    // Takes 256-bit vectors, hence the condition above that leaves out AVX-512 builds, where
    // vec_i32 is 512 bits wide.
    return _mm256_dpwssd_avx_epi32(sum, a, b);
#else
    return add_i32(sum, madd_i16(a, b));
#endif
}

}  // namespace simd
