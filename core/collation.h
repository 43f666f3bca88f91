#pragma once

#include <QByteArrayView>
#include <QLocale>

#include <memory>

// Alphabetical order for titles kept as UTF-8, exactly as ICU's collator for a
// locale has it with case ignored (secondary strength, normalization on, no
// numeric order, punctuation counted: what QCollator asks of ICU). An empty
// title comes first.
//
// Asking ICU about every pair costs a tenth of a microsecond or more, most of
// it spent before the first character that differs. Most pairs are settled
// instead by each character's primary weight, which the collator gives once
// per character and which is compared as a number; the collator itself is
// asked only where weights cannot settle it (see collation.cpp for when).
class Collation
{
public:
    // Where a line lies in a text.
    struct Line
    {
        quint32 offset;
        quint32 size;
    };

    // The C/POSIX locale collates as English: people expect "b" after "A".
    explicit Collation(const QLocale &locale);

    // The locale chosen for sorting, by the POSIX rule: the first of LC_ALL,
    // LC_COLLATE and LANG that is set and not empty; C where none is.
    static QLocale SortingLocale();

    // Whether `a` sorts before `b`.
    bool Before(QByteArrayView a, QByteArrayView b) const;
    // Sorts the lines of `text` stably, as std::stable_sort with Before would.
    void Sort(const char *text, Line *first, Line *last) const;

private:
    class Collator;
    std::shared_ptr<Collator> collator; // shared with copies: what it learns serves them all
};
