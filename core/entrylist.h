#pragma once

#include <QCollator>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <array>
#include <limits>
#include <optional>

// The program's one list of titles, always in ascending alphabetical order with
// case ignored, and the entry the user has selected.
class EntryList
{
public:
    static constexpr qint16 MaxEntries = std::numeric_limits<qint16>::max();

    // Collates for the user's locale, or for English where the locale is C/POSIX.
    EntryList();
    explicit EntryList(const QLocale &locale);

    // Inserts `text` after every entry that sorts before or equal to it. Fails on a
    // full list and on text holding a line break or a NUL: an entry is one line of
    // a text file.
    [[nodiscard]] bool AddEntry(const QString &text);
    // The same as adding each text in turn, without collating every pair.
    [[nodiscard]] bool AddEntries(QStringList texts);
    // The same for the lines of a text file, which hold no line break or NUL and
    // are not checked again. They may be QString::fromRawData views into
    // `backing`, which the list keeps.
    [[nodiscard]] bool AddLines(QStringList lines, const QString &backing);
    [[nodiscard]] bool RemoveEntry(qint16 index);

    // Where AddEntry would put `text`, or nothing where it would refuse it.
    std::optional<qint16> PlaceFor(const QString &text) const;

    // The entry's text, valid until the list next changes.
    std::optional<QStringView> EntryAt(qint16 index) const;
    qint16 EntryCount() const { return qint16(entries.size()); }

    qint16 CurrentIndex() const { return current; }
    [[nodiscard]] bool SetCurrentIndex(qint16 index);

    // A copy of every entry, in order.
    QStringList Entries() const;

private:
    bool isValid(qint16 index) const { return index >= 0 && index < entries.size(); }
    bool sortsBefore(const QString &a, const QString &b) const;
    std::optional<bool> asciiSortsBefore(QStringView a, QStringView b) const;
    void rankAscii();
    void sortByRanks(QStringList::iterator from, QStringList::iterator to) const;

    QCollator collator;
    // The collator's primary rank of each ASCII character, 0 for one it ignores;
    // all zero where the collation may join ASCII letters (as Danish "aa").
    std::array<quint8, 128> asciiRanks{};
    QStringList entries;
    QStringList backings; // text that loaded entries point into
    qint16 current = -1;
};
