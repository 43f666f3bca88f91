#include "utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A character at a time, from where one begins.
bool wellFormedFrom(const uchar *p, const uchar *end)
{
    while (p < end) {
        const uchar lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int length;
        uchar low = 0x80, high = 0xBF; // the range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : low;   // no overlong forms
            high = lead == 0xED ? 0x9F : high; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : low;
            high = lead == 0xF4 ? 0x8F : high; // nothing past U+10FFFF
        } else {
            return false;
        }
        if (end - p < length || p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i < length; ++i)
            if ((p[i] & 0xC0) != 0x80)
                return false;
        p += length;
    }
    return true;
}

} // namespace

bool IsWellFormedUtf8(QByteArrayView text)
{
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
