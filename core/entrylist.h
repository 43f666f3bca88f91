#pragma once

#include "collation.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <limits>
#include <optional>

// The program's one list of titles, always in ascending alphabetical order with
// case ignored, and the entry the user has selected. Titles are kept as UTF-8,
// as the file holds them, in one text: a loaded list is its file's bytes and
// where each line lies in them, never copied into another encoding.
class EntryList
{
public:
    static constexpr qint16 MaxEntries = std::numeric_limits<qint16>::max();

    // Collates for the locale chosen for sorting (Collation::SortingLocale), or for
    // English where that is C/POSIX.
    EntryList();
    explicit EntryList(const QLocale &locale);

    // Inserts `text` after every entry that sorts before or equal to it. Fails on a
    // full list and on text holding a line break or a NUL: an entry is one line of
    // a text file.
    [[nodiscard]] bool AddEntry(const QString &text);
    // The same as adding each text in turn, without collating every pair.
    [[nodiscard]] bool AddEntries(QStringList texts);
    // Where a line lies in a text.
    using Line = Collation::Line;
    // No list holds more text than this in all, as lines are found by 32-bit offsets.
    static constexpr qsizetype MaxTextBytes = std::numeric_limits<quint32>::max();
    // The same for the lines of a text file, well-formed UTF-8 that holds no line
    // break or NUL, which are not checked again. An empty list keeps `text`
    // itself, not a copy.
    [[nodiscard]] bool AddLines(const QByteArray &text, QList<Line> lines);
    [[nodiscard]] bool RemoveEntry(qint16 index);
    // Removes the entries at `indexes`, in ascending order, in one pass.
    [[nodiscard]] bool RemoveEntries(const QList<qint16> &indexes);

    // Where AddEntry would put `text`, or nothing where it would refuse it.
    std::optional<qint16> PlaceFor(const QString &text) const;

    // A copy of the entry's text.
    std::optional<QString> EntryAt(qint16 index) const;
    // The entry as UTF-8, valid until the list next changes.
    std::optional<QByteArrayView> EntryBytes(qint16 index) const;
    // An entry's text from its UTF-8, a leading U+FEFF and all.
    static QString Decoded(QByteArrayView bytes);
    qint16 EntryCount() const { return qint16(entries.size()); }

    qint16 CurrentIndex() const { return current; }
    [[nodiscard]] bool SetCurrentIndex(qint16 index);

    // A copy of every entry, in order.
    QStringList Entries() const;
    // The first entry that is exactly `text`, if any.
    std::optional<qint16> IndexOf(const QString &text) const;

private:
    bool isValid(qint16 index) const { return index >= 0 && index < entries.size(); }
    std::optional<qint16> placeFor(QByteArrayView title) const;
    qint16 after(QByteArrayView title) const; // after every entry that sorts before or equal to it
    bool sortsBefore(QByteArrayView a, QByteArrayView b) const { return collation.Before(a, b); }
    QByteArrayView bytesOf(Line line) const { return {text.constData() + line.offset, line.size}; }
    Line append(QByteArrayView bytes);

    Collation collation;
    // Every entry's UTF-8, in no order, and that of entries since removed.
    QByteArray text;
    qsizetype entryBytes = 0; // how much of `text` the entries take
    QList<Line> entries;
    qint16 current = -1;
};
