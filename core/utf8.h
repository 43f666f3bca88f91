#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// The program's UTF-8 decoder, in two forms: one that checks what it reads,
// for bytes from outside, and one that trusts it, for text already checked
// (every title is well-formed), where the sort reads each character.

// The character of the well-formed UTF-8 sequence at `p`, before `end`, and the
// sequence's length; 0 where none begins there (a stray or missing continuation
// byte, an overlong form, a surrogate, anything past U+10FFFF, or too few bytes).
int DecodeUtf8(const uchar *p, const uchar *end, char32_t &code);

// The character at `p` of text known to be well-formed UTF-8, and its length.
Q_ALWAYS_INLINE char32_t DecodeWellFormedUtf8(const uchar *p, int &length)
{
    const uchar lead = *p;
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    if (lead < 0xE0) {
        length = 2;
        return char32_t(lead & 0x1F) << 6 | (p[1] & 0x3F);
    }
    if (lead < 0xF0) {
        length = 3;
        return char32_t(lead & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    }
    length = 4;
    return char32_t(lead & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
}

// Whether `text` is well-formed UTF-8, as DecodeUtf8 has it at every character.
// The same answer as QByteArrayView::isValidUtf8, which checks a character at
// a time once past ASCII: this checks thirty-two bytes at a time in any script
// where the processor has AVX2, sixteen where it has only SSE2.
enum class Utf8Blocks { Widest, Sixteen }; // the tests check both
bool IsWellFormedUtf8(QByteArrayView text, Utf8Blocks blocks = Utf8Blocks::Widest);
