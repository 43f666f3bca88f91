#pragma once

#include <QCollator>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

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
    // full list and on text holding a line break: an entry is one line of the file.
    [[nodiscard]] bool AddEntry(const QString &text);
    // The same as adding each text in turn, without collating every pair.
    [[nodiscard]] bool AddEntries(QStringList texts);
    [[nodiscard]] bool RemoveEntry(qint16 index);

    // Where AddEntry would put `text`, or nothing where it would refuse it.
    std::optional<qint16> PlaceFor(const QString &text) const;

    std::optional<QString> EntryAt(qint16 index) const;
    qint16 EntryCount() const { return qint16(entries.size()); }

    qint16 CurrentIndex() const { return current; }
    [[nodiscard]] bool SetCurrentIndex(qint16 index);

    const QStringList &Entries() const { return entries; }

private:
    bool isValid(qint16 index) const { return index >= 0 && index < entries.size(); }
    bool sortsBefore(const QString &a, const QString &b) const;

    QCollator collator;
    QStringList entries;
    qint16 current = -1;
};
