#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <array>
#include <vector>

// A cache of the answers that cost ICU's collator time to give: the pairs of
// neighbouring characters in its contractions and prefix rules (listing them
// takes 3 to 15 ms), and the primary weights of characters and pairs (opening
// the collation elements that give them, 2 to 5 ms). It is kept between starts
// in a file for each ICU version, collator version and locale, since those
// decide the answers, and written again only where it has grown.
class CollatorCache
{
public:
    // The primary weights of one or two characters, as the collation elements
    // give them: `count` of them, the first two in `weights`; 3 for more, or
    // where ICU failed (as if several: nothing is settled by them).
    struct Primaries
    {
        quint32 count = 0;
        std::array<quint32, 2> weights{};

        friend bool operator==(const Primaries &, const Primaries &) = default;
    };

    // Two characters as one key, first << 32 | second.
    static quint64 PairOf(char32_t first, char32_t second) { return quint64(first) << 32 | second; }

    // The cache file for a collator in the user's cache folder; empty where
    // there is no cache folder. Nothing in `locale`, which comes from the
    // environment, reaches beyond the one file name.
    static QString FileFor(QByteArrayView locale, const std::array<quint8, 4> &collatorVersion);

    // Kept in `file`; nowhere where it is empty.
    explicit CollatorCache(QString file = {});

    // Takes what the file holds. False where it is missing, or is not a whole
    // cache file (of another format, cut short, damaged): nothing is taken then.
    bool Read();
    // Writes the file where the cache has grown since it was read or written.
    // Where it cannot be written, the next start asks the collator again.
    void Write();

    // The pairs as the collator lists them, sorted and without repeats.
    void SetPairs(std::vector<quint64> sortedPairs);
    const std::vector<quint64> &pairs() const { return pairList; }
    // The characters that begin a pair, and those that end one, sorted.
    const std::vector<char32_t> &firsts() const { return firstList; }
    const std::vector<char32_t> &seconds() const { return secondList; }

    // By the characters, PairOf(first, second) or PairOf(NoCharacter, c) for one.
    const Primaries *FindPrimaries(quint64 characters) const;
    void AddPrimaries(quint64 characters, const Primaries &primaries);

private:
    void indexPairs();

    QString file;
    std::vector<quint64> pairList;
    std::vector<char32_t> firstList;
    std::vector<char32_t> secondList;
    QHash<quint64, Primaries> primaries;
    bool grown = false; // more than the file holds
};
