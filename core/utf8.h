#pragma once

#include <QByteArrayView>

// Whether `text` is well-formed UTF-8: no stray or missing continuation byte,
// no overlong form, no surrogate, nothing past U+10FFFF. The same answer as
// QByteArrayView::isValidUtf8, which checks a character at a time once past
// ASCII: this checks thirty-two bytes at a time in any script where the
// processor has AVX2, sixteen where it has only SSE2.
enum class Utf8Blocks { Widest, Sixteen }; // the tests check both
bool IsWellFormedUtf8(QByteArrayView text, Utf8Blocks blocks = Utf8Blocks::Widest);
