#include "utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SONGROVE_AVX2 1
#endif

int DecodeUtf8(const uchar *p, const uchar *end, char32_t &code)
{
    const uchar lead = *p;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    int length;
    uchar low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : low;   // no overlong forms
        high = lead == 0xED ? 0x9F : high; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high; // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (end - p < length || p[1] < low || p[1] > high)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    return length;
}

namespace {

// A character at a time, from where one begins.
bool wellFormedFrom(const uchar *p, const uchar *end)
{
    for (char32_t code; p < end;) {
        const int length = DecodeUtf8(p, end, code);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

#if defined(SONGROVE_AVX2)
// Thirty-two bytes at a time, by the lookup method of Keiser and Lemire
// ("Validating UTF-8 in less than one instruction per byte", 2021): each byte
// with the one before it falls into one of a few kinds of fault, told by the
// high half of the byte before, its low half, and the high half of the byte
// itself, three tables of sixteen; a byte owed as the third or fourth of a
// character is told apart by the bytes two and three before it.
#define SONGROVE_TARGET_AVX2 __attribute__((target("avx2")))

// A table of sixteen, in both halves, for _mm256_shuffle_epi8.
template <typename... Values>
SONGROVE_TARGET_AVX2 __m256i table(Values... values)
{
    static_assert(sizeof...(values) == 16);
    return _mm256_setr_epi8(char(values)..., char(values)...);
}

SONGROVE_TARGET_AVX2 __m256i highHalves(__m256i bytes)
{
    return _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
}

SONGROVE_TARGET_AVX2 bool wellFormedAvx2(const uchar *p, const uchar *end)
{
    constexpr char TooShort = 1 << 0;  // a lead without its continuation
    constexpr char TooLong = 1 << 1;   // a continuation after ASCII
    constexpr char Overlong3 = 1 << 2; // E0 80..9F
    constexpr char TooLarge = 1 << 3;  // F4 90..BF, F5..FF 90..BF
    constexpr char Surrogate = 1 << 4; // ED A0..BF
    constexpr char Overlong2 = 1 << 5; // C0, C1
    constexpr char TooLarge1000 = 1 << 6; // F5..FF 80..8F
    constexpr char Overlong4 = 1 << 6;    // F0 80..8F
    constexpr char TwoConts = char(1 << 7); // a continuation after a continuation: fine only where owed
    constexpr char Carry = TooShort | TooLong | TwoConts;
    const __m256i byte1High = table(TooLong, TooLong, TooLong, TooLong, TooLong, TooLong, TooLong, TooLong,
                                    TwoConts, TwoConts, TwoConts, TwoConts, char(TooShort | Overlong2), TooShort,
                                    char(TooShort | Overlong3 | Surrogate),
                                    char(TooShort | TooLarge | TooLarge1000 | Overlong4));
    const __m256i byte1Low = table(char(Carry | Overlong3 | Overlong2 | Overlong4), char(Carry | Overlong2), Carry,
                                   Carry, char(Carry | TooLarge), char(Carry | TooLarge | TooLarge1000),
                                   char(Carry | TooLarge | TooLarge1000), char(Carry | TooLarge | TooLarge1000),
                                   char(Carry | TooLarge | TooLarge1000), char(Carry | TooLarge | TooLarge1000),
                                   char(Carry | TooLarge | TooLarge1000), char(Carry | TooLarge | TooLarge1000),
                                   char(Carry | TooLarge | TooLarge1000),
                                   char(Carry | TooLarge | TooLarge1000 | Surrogate),
                                   char(Carry | TooLarge | TooLarge1000), char(Carry | TooLarge | TooLarge1000));
    const __m256i byte2High = table(TooShort, TooShort, TooShort, TooShort, TooShort, TooShort, TooShort, TooShort,
                                    char(TooLong | Overlong2 | TwoConts | Overlong3 | TooLarge1000 | Overlong4),
                                    char(TooLong | Overlong2 | TwoConts | Overlong3 | TooLarge),
                                    char(TooLong | Overlong2 | TwoConts | Surrogate | TooLarge),
                                    char(TooLong | Overlong2 | TwoConts | Surrogate | TooLarge), TooShort, TooShort,
                                    TooShort, TooShort);
    const __m256i lowNibble = _mm256_set1_epi8(0x0F);
    __m256i previous = _mm256_setzero_si256();
    __m256i error = _mm256_setzero_si256();
    for (; end - p >= 32; p += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        // The bytes one, two and three places before each.
        const __m256i carried = _mm256_permute2x128_si256(previous, bytes, 0x21);
        const __m256i before1 = _mm256_alignr_epi8(bytes, carried, 15);
        if (_mm256_movemask_epi8(bytes) == 0) {
            // ASCII: fine where no character before it is left unfinished.
            const __m256i unfinished = _mm256_subs_epu8(
                previous, _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, char(0xEF), char(0xDF),
                                           char(0xBF)));
            error = _mm256_or_si256(error, unfinished);
            previous = bytes;
            continue;
        }
        const __m256i before2 = _mm256_alignr_epi8(bytes, carried, 14);
        const __m256i before3 = _mm256_alignr_epi8(bytes, carried, 13);
        const __m256i kinds = _mm256_and_si256(
            _mm256_and_si256(_mm256_shuffle_epi8(byte1High, highHalves(before1)),
                             _mm256_shuffle_epi8(byte1Low, _mm256_and_si256(before1, lowNibble))),
            _mm256_shuffle_epi8(byte2High, highHalves(bytes)));
        // Owed as a third or fourth byte: after E0 and above two back, or F0
        // and above three back.
        const __m256i owed = _mm256_and_si256(
            _mm256_or_si256(_mm256_subs_epu8(before2, _mm256_set1_epi8(char(0xE0 - 0x80))),
                            _mm256_subs_epu8(before3, _mm256_set1_epi8(char(0xF0 - 0x80)))),
            _mm256_set1_epi8(char(0x80)));
        error = _mm256_or_si256(error, _mm256_xor_si256(kinds, owed));
        previous = bytes;
    }
    if (!_mm256_testz_si256(error, error))
        return false;
    // The rest from where the last character begun before it begins.
    for (int back = 0; back < 3 && (p[-1] & 0xC0) == 0x80; ++back)
        --p;
    if ((p[-1] & 0xC0) == 0xC0)
        --p;
    return wellFormedFrom(p, end);
}
#endif

} // namespace

bool IsWellFormedUtf8(QByteArrayView text, Utf8Blocks blocks)
{
#if defined(SONGROVE_AVX2)
    if (blocks == Utf8Blocks::Widest && __builtin_cpu_supports("avx2") && text.size() >= 32)
        return wellFormedAvx2(reinterpret_cast<const uchar *>(text.data()),
                              reinterpret_cast<const uchar *>(text.data()) + text.size());
#endif
    const auto *p = reinterpret_cast<const uchar *>(text.data());
    const uchar *const begin = p, *const end = p + text.size();
#if defined(__SSE2__)
    // Each byte's kind as a mask of sixteen bits; every lead byte owes as many
    // continuation bytes after it as its length says, and every continuation
    // byte must be owed. The bytes less 0x80, compared as signed, put the kinds
    // in order: continuation 0 to 63, two-byte leads 66 to 95, three-byte 96 to
    // 111, four-byte 112 to 116, ASCII below 0. A lead of three bytes owes the
    // one after it as every lead does, and one more; of four, one more again.
    __m128i previous = _mm_setzero_si128();
    unsigned owed = 0; // continuation bytes the next sixteen must begin with, a bit each
    for (; end - p >= 16; p += 16) {
        // Sixty-four bytes of ASCII at once, as most of an English list is.
        while (owed == 0 && end - p >= 64) {
            const auto *block = reinterpret_cast<const __m128i *>(p);
            const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(block), _mm_loadu_si128(block + 1)),
                                             _mm_or_si128(_mm_loadu_si128(block + 2), _mm_loadu_si128(block + 3)));
            if (_mm_movemask_epi8(any) != 0)
                break;
            previous = _mm_loadu_si128(block + 3);
            p += 64;
        }
        if (end - p < 16)
            break;
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const unsigned high = unsigned(_mm_movemask_epi8(bytes));
        if (high == 0) {
            if (owed != 0)
                return false;
            previous = bytes;
            continue;
        }
        const __m128i s = _mm_xor_si128(bytes, _mm_set1_epi8(char(0x80)));
        const auto above = [&](char value) { return unsigned(_mm_movemask_epi8(_mm_cmpgt_epi8(s, _mm_set1_epi8(value)))); };
        const unsigned continuation = high & unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(s, _mm_set1_epi8(64))));
        const unsigned lead = above(65), lead3 = above(95), lead4 = above(111); // from 0xC2, 0xE0, 0xF0
        if ((high & ~(continuation | lead)) | above(116))
            return false; // 0xC0, 0xC1 or 0xF5 and above
        const unsigned owes = owed | lead << 1 | lead3 << 2 | lead4 << 3;
        if ((owes & 0xFFFF) != continuation)
            return false;
        owed = owes >> 16;
        // The second byte after E0 (overlong), ED (surrogates), F0 (overlong) and
        // F4 (past U+10FFFF), where there is one of those before any byte here.
        const __m128i before = _mm_or_si128(_mm_slli_si128(bytes, 1), _mm_srli_si128(previous, 15));
        const __m128i beforeS = _mm_xor_si128(before, _mm_set1_epi8(char(0x80)));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(before, _mm_set1_epi8(char(0xE0))),
                                           _mm_cmpgt_epi8(beforeS, _mm_set1_epi8(0x6C))))
            != 0) {
            const auto after = [&](uchar lead) { return _mm_cmpeq_epi8(before, _mm_set1_epi8(char(lead))); };
            const __m128i wrong = _mm_or_si128(
                _mm_or_si128(_mm_and_si128(after(0xE0), _mm_cmplt_epi8(s, _mm_set1_epi8(0x20))),
                             _mm_and_si128(after(0xED), _mm_cmpgt_epi8(s, _mm_set1_epi8(0x1F)))),
                _mm_or_si128(_mm_and_si128(after(0xF0), _mm_cmplt_epi8(s, _mm_set1_epi8(0x10))),
                             _mm_and_si128(after(0xF4), _mm_cmpgt_epi8(s, _mm_set1_epi8(0x0F)))));
            if (_mm_movemask_epi8(wrong) != 0)
                return false;
        }
        previous = bytes;
    }
    // The rest from where its first character begins.
    if (owed != 0)
        do
            --p;
        while (p > begin && (*p & 0xC0) == 0x80);
#endif
    (void)begin;
    return wellFormedFrom(p, end);
}
