// libFuzzer target: Collation::Sort puts any list in exactly the order of
// std::stable_sort with Collation::Before, and Before says what ICU's own
// comparison says at the strength the list sorts by (but for the empty title,
// which comes first).
//
// The fuzzer's bytes are read as a little program that builds the list, so
// that short inputs reach lists of thousands of titles with long runs of equal
// keys, shared beginnings and titles equal but for case:
//   '\n'      ends the title being written;
//   '*' n     repeats the last title n more times (n a byte: 0 to 255);
//   '%' n     the same, each copy in another case;
//   '+' n     adds 8n titles of a few plain words each, drawn at random;
//   '&' n     the same, from all the words;
//   '~'       shuffles the list so far; '<' puts it in byte order; '/' reverses it;
//   '@' n     sorts for the n-th locale of `Locales`;
//   any other byte appends a word of `Words`, as it stands, in capitals or in
//   small letters.
// The seeds are written by tests/CMakeLists.txt.
#include "collation.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <unicode/ucol.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr std::array Locales{"en_US", "de_DE", "ru_RU", "ja_JP", "da_DK", "tr_TR", "cs_CZ", "sv_SE"};

// Cased, accented and multi-script words, several of which are one another but
// for case or accent or weigh as two letters. The first `PlainWords` have a
// weight of their own in every locale here; the rest join with a neighbour
// (contractions, prefix rules, combining marks) or are ignored by the collator.
constexpr std::array Words{
    "a", "A", "ab", "abc", "å", "æ", "Æther", "ae", "ß", "ss", "Straße", "STRASSE", "é", "É", "école", "ecole", "Кино",
    "КИНО", "кино", "ё", "е", "東京", "Ελλάδα", "ελλαδα", "1", "\U0001F3B5", " ", " - ", ",", "Unknown Artist",
    "Track 01",
    // joining (a Hangul syllable is its letters, which join) or ignored
    "한", "aa", "e\u0301", "\u0301", "\u0308", "ch", "Ch", "l·l", "dzs", "ı", "İ", "i", "とうきょう", "トウキョウ", "ー", "カ",
    "ガ", "'", "\uFEFF", "\u200D", "01"};
constexpr std::size_t PlainWords = 31;

struct Ordering
{
    std::unique_ptr<Collation> collation;
    UCollator *icu = nullptr;

    Ordering() = default;
    Ordering(const Ordering &) = delete;
    Ordering &operator=(const Ordering &) = delete;
    ~Ordering()
    {
        if (icu)
            ucol_close(icu);
    }
};

// One collation and one ICU collator for each locale, kept between inputs:
// opening them costs more than a run.
Ordering &orderingFor(std::size_t which)
{
    static std::map<std::size_t, Ordering> made;
    Ordering &ordering = made[which];
    if (!ordering.icu) {
        const char *name = Locales[which];
        ordering.collation = std::make_unique<Collation>(QLocale(QString::fromLatin1(name)));
        UErrorCode status = U_ZERO_ERROR;
        ordering.icu = ucol_open(name, &status);
        ucol_setAttribute(ordering.icu, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
        ucol_setAttribute(ordering.icu, UCOL_STRENGTH, UCOL_SECONDARY, &status);
        ucol_setAttribute(ordering.icu, UCOL_NUMERIC_COLLATION, UCOL_OFF, &status);
        ucol_setAttribute(ordering.icu, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
        if (U_FAILURE(status))
            std::abort();
    }
    return ordering;
}

QByteArray inCase(const QByteArray &title, std::size_t shape)
{
    switch (shape % 3) {
    case 1:
        return QString::fromUtf8(title).toUpper().toUtf8();
    case 2:
        return QString::fromUtf8(title).toLower().toUtf8();
    default:
        return title;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr std::size_t MaxTitles = 5000;
    std::vector<QByteArray> titles;
    QByteArray title;
    std::size_t locale = 0;
    std::mt19937 random{unsigned(size)};
    const auto add = [&](const QByteArray &text) {
        if (titles.size() < MaxTitles)
            titles.push_back(text);
    };
    for (std::size_t at = 0; at < size; ++at) {
        const uint8_t op = data[at];
        const bool hasArgument = at + 1 < size;
        switch (op) {
        case '\n':
            add(title);
            title.clear();
            break;
        case '*':
        case '%':
            if (!hasArgument)
                break;
            for (std::size_t n = data[++at], k = 1; n > 0 && !titles.empty(); --n, ++k)
                add(op == '*' ? titles.back() : inCase(titles.back(), k));
            break;
        case '+':
        case '&':
            if (!hasArgument)
                break;
            for (std::size_t n = std::size_t(data[++at]) * 8; n > 0; --n) {
                QByteArray drawn;
                for (std::size_t words = random() % 4 + 1; words > 0; --words)
                    drawn += Words[random() % (op == '+' ? PlainWords : Words.size())];
                add(drawn);
            }
            break;
        case '~':
            std::shuffle(titles.begin(), titles.end(), random);
            break;
        case '<':
            std::sort(titles.begin(), titles.end());
            break;
        case '/':
            std::reverse(titles.begin(), titles.end());
            break;
        case '@':
            if (hasArgument)
                locale = data[++at] % Locales.size();
            break;
        default:
            title += inCase(Words[op % Words.size()], op / Words.size());
        }
    }
    if (!title.isEmpty())
        add(title);

    const Ordering &ordering = orderingFor(locale);
    const Collation &collation = *ordering.collation;
    QByteArray text;
    QList<Collation::Line> lines;
    for (const QByteArray &each : titles) {
        lines.append({quint32(text.size()), quint32(each.size())});
        text += each;
    }
    const auto bytesOf = [&](Collation::Line line) { return QByteArrayView(text.constData() + line.offset, line.size); };
    const auto before = [&](Collation::Line a, Collation::Line b) { return collation.Before(bytesOf(a), bytesOf(b)); };

    QList<Collation::Line> expected = lines;
    std::stable_sort(expected.begin(), expected.end(), before);
    QList<Collation::Line> sorted = lines;
    collation.Sort(text.constData(), sorted.data(), sorted.data() + sorted.size());
    for (qsizetype i = 0; i < sorted.size(); ++i)
        if (sorted[i].offset != expected[i].offset || sorted[i].size != expected[i].size)
            std::abort();

    // Before is ICU's "less" for every neighbour in the order, both ways round,
    // and for neighbours as they were given.
    const auto icuLess = [&](Collation::Line a, Collation::Line b) {
        // The empty title comes first, before one the collator ignores whole.
        if (a.size == 0 || b.size == 0)
            return a.size == 0 && b.size != 0;
        UErrorCode status = U_ZERO_ERROR;
        const QByteArrayView x = bytesOf(a), y = bytesOf(b);
        const UCollationResult result
            = ucol_strcollUTF8(ordering.icu, x.data(), int32_t(x.size()), y.data(), int32_t(y.size()), &status);
        if (U_FAILURE(status))
            std::abort();
        return result == UCOL_LESS;
    };
    for (const QList<Collation::Line> *order : {&sorted, &lines})
        for (qsizetype i = 1; i < order->size(); ++i) {
            const Collation::Line a = (*order)[i - 1], b = (*order)[i];
            if (before(a, b) != icuLess(a, b) || before(b, a) != icuLess(b, a))
                std::abort();
        }
    return 0;
}
