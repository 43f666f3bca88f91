#include "textlines.h"

#include "mapahead.h"
#include "utf8.h"

#include <QStringDecoder>

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TextLines {

namespace {

// Windows-1252 for the bytes 0x80 to 0x9F; the rest of its upper half is Latin-1.
// The five bytes it leaves undefined map to the control characters of that value.
constexpr char16_t Western80[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// How many bytes the text from `p` on takes as well-formed UTF-8, where a byte
// that begins no well-formed sequence is a Windows-1252 character. `out`, where
// given, takes the text.
qsizetype westernToUtf8(const uchar *p, const uchar *end, uchar *out)
{
    qsizetype length = 0;
    while (p < end) {
        char32_t code;
        int n = DecodeUtf8(p, end, code);
        if (n > 0) {
            if (out)
                std::memcpy(out + length, p, size_t(n));
            p += n;
            length += n;
            continue;
        }
        const char16_t c = *p < 0xA0 ? Western80[*p - 0x80] : char16_t(*p);
        ++p;
        uchar encoded[3];
        if (c < 0x800) {
            encoded[0] = uchar(0xC0 | c >> 6);
            encoded[1] = uchar(0x80 | (c & 0x3F));
            n = 2;
        } else {
            encoded[0] = uchar(0xE0 | c >> 12);
            encoded[1] = uchar(0x80 | ((c >> 6) & 0x3F));
            encoded[2] = uchar(0x80 | (c & 0x3F));
            n = 3;
        }
        if (out)
            std::memcpy(out + length, encoded, size_t(n));
        length += n;
    }
    return length;
}

// The text after a UTF-16 byte-order mark, where all of it is lines of text in
// UTF-16: no decoding error or lone surrogate, no unassigned character, no NUL
// or other control character but tab and the line ends. A Windows-1252 list
// whose first title begins with "ÿþ" or "þÿ" reads as UTF-16 without an error;
// its line ends do not: where its bytes are lines of text and the UTF-16 text
// is one line, it is no UTF-16.
std::optional<QByteArray> utf16Text(QByteArrayView bytes, QStringConverter::Encoding encoding)
{
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError() || !QStringView(text).isValidUtf16())
        return std::nullopt;
    bool lineEnd = false;
    for (const char32_t c : QStringView(text).toUcs4()) {
        if (c == '\n' || c == '\r')
            lineEnd = true;
        else if ((c < 0x20 && c != '\t') || (c >= 0x7F && c < 0xA0) || QChar::category(c) == QChar::Other_NotAssigned)
            return std::nullopt;
    }
    // Bytes that read as lines of text one byte a character are those lines.
    const auto control = [](char c) { return uchar(c) < 0x20 && c != '\t' && c != '\n' && c != '\r'; };
    if (!lineEnd && (bytes.contains('\n') || bytes.contains('\r')) && std::none_of(bytes.begin(), bytes.end(), control))
        return std::nullopt;
    return text.toUtf8();
}

} // namespace

std::optional<QByteArray> Utf8Text(QByteArray bytes)
{
    const bool littleEndian = bytes.startsWith("\xFF\xFE");
    if (littleEndian || bytes.startsWith("\xFE\xFF")) {
        // Half a character at the end: what the rest would decode to is no text.
        if (bytes.size() % 2 != 0)
            return std::nullopt;
        if (auto text = utf16Text(QByteArrayView(bytes).sliced(2),
                                  littleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE))
            return text;
    }
    if (std::memchr(bytes.constData(), 0, size_t(bytes.size())))
        return std::nullopt;
    // Nearly every file is well-formed already, and its bytes are its text.
    if (IsWellFormedUtf8(bytes))
        return bytes;
    const auto *begin = reinterpret_cast<const uchar *>(bytes.constData()), *end = begin + bytes.size();
    QByteArray text(westernToUtf8(begin, end, nullptr), Qt::Uninitialized);
    westernToUtf8(begin, end, reinterpret_cast<uchar *>(text.data()));
    return text;
}

namespace {

// Where each CR and LF lies among the 64 bytes from `at` (fewer at the end), a bit each.
quint64 lineEndsAt(const char *chars, qsizetype at, qsizetype size)
{
    quint64 ends = 0;
#if defined(__SSE2__)
    if (size - at >= 64) {
        const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
        for (int k = 0; k < 4; ++k) {
            const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars + at + 16 * k));
            const auto found = quint32(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(sixteen, cr), _mm_cmpeq_epi8(sixteen, lf))));
            ends |= quint64(found) << (16 * k);
        }
        return ends;
    }
#endif
    for (qsizetype k = 0; k < std::min<qsizetype>(64, size - at); ++k)
        if (chars[at + k] == '\n' || chars[at + k] == '\r')
            ends |= quint64(1) << k;
    return ends;
}

} // namespace

QList<EntryList::Line> Split(const QByteArray &text, qsizetype from, qsizetype most)
{
    // As many lines as there can be, filled in place: the list never grows, and
    // what is left over goes at the end.
    QList<EntryList::Line> lines;
    lines.reserve(std::min(text.size() - from, most));
    MapAhead(lines.data(), size_t(lines.capacity()) * sizeof(EntryList::Line));
    lines.resize(lines.capacity());
    EntryList::Line *line = lines.data();
    EntryList::Line *const linesEnd = line + lines.size();
    const char *chars = text.constData();
    const qsizetype size = text.size();
    // The line ends of 64 bytes at a time, found at once: a branch on each
    // sixteen bytes would go the wrong way at nearly every line end.
    qsizetype start = from;
    for (qsizetype block = from; block < size && line < linesEnd; block += 64) {
        for (quint64 ends = lineEndsAt(chars, block, size); ends != 0 && line < linesEnd; ends &= ends - 1) {
            const qsizetype end = block + std::countr_zero(ends);
            if (end < start)
                continue; // the LF of a CR LF
            *line++ = {quint32(start), quint32(end - start)};
            start = end + 1;
            if (chars[end] == '\r' && start < size && chars[start] == '\n')
                ++start;
        }
    }
    if (start < size && line < linesEnd)
        *line++ = {quint32(start), quint32(size - start)};
    lines.resize(line - lines.data());
    return lines;
}

} // namespace TextLines
