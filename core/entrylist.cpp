#include "entrylist.h"

#include <algorithm>

namespace {

// A line break would split the entry in the file, and a NUL would make the file
// read as binary.
bool cannotBeALine(QStringView text)
{
    const char16_t *chars = text.utf16();
    return std::any_of(chars, chars + text.size(),
                       [](char16_t c) { return c <= u'\r' && (c == u'\n' || c == u'\r' || c == 0); });
}

// Under the C locale QCollator leaves ICU aside and compares code points, case
// and all; English gives the order people expect and needs no installed locale.
QLocale collationLocale(const QLocale &locale)
{
    return locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates)
                                           : locale;
}

} // namespace

EntryList::EntryList() : EntryList(QLocale()) { }

EntryList::EntryList(const QLocale &locale) : collator(collationLocale(locale))
{
    collator.setCaseSensitivity(Qt::CaseInsensitive);
}

bool EntryList::sortsBefore(const QString &a, const QString &b) const
{
    return collator.compare(a, b) < 0;
}

std::optional<qint16> EntryList::PlaceFor(const QString &text) const
{
    if (entries.size() >= MaxEntries || cannotBeALine(text))
        return std::nullopt;
    // Most lists grow at the end (a sorted file loads in order): one comparison.
    if (entries.isEmpty() || !sortsBefore(text, entries.constLast()))
        return qint16(entries.size());
    const auto at = std::upper_bound(entries.cbegin(), entries.cend(), text,
                                     [this](const QString &a, const QString &b) { return sortsBefore(a, b); });
    return qint16(at - entries.cbegin());
}

bool EntryList::AddEntry(const QString &text)
{
    const auto place = PlaceFor(text);
    if (!place)
        return false;
    entries.insert(*place, text);
    if (current >= *place)
        ++current;
    return true;
}

bool EntryList::AddEntries(QStringList texts, const QString &backing)
{
    if (texts.size() > MaxEntries - entries.size() || std::any_of(texts.cbegin(), texts.cend(), cannotBeALine))
        return false;
    const auto before = [this](const QString &a, const QString &b) { return sortsBefore(a, b); };
    if (!backing.isEmpty())
        backings.append(backing);
    if (!std::is_sorted(texts.cbegin(), texts.cend(), before))
        std::stable_sort(texts.begin(), texts.end(), before);
    if (entries.isEmpty()) {
        entries = std::move(texts);
        return true;
    }
    for (const QString &text : std::as_const(texts))
        (void)AddEntry(text); // cannot fail: room and content were checked above
    return true;
}

bool EntryList::RemoveEntry(qint16 index)
{
    if (!isValid(index))
        return false;
    entries.removeAt(index);
    if (current == index)
        current = -1;
    else if (current > index)
        --current;
    return true;
}

std::optional<QStringView> EntryList::EntryAt(qint16 index) const
{
    if (!isValid(index))
        return std::nullopt;
    return QStringView(entries.at(index));
}

QStringList EntryList::Entries() const
{
    QStringList copies;
    copies.reserve(entries.size());
    for (const QString &entry : entries)
        copies.append(QString(entry.constData(), entry.size())); // owns its text, unlike a loaded entry
    return copies;
}

bool EntryList::SetCurrentIndex(qint16 index)
{
    if (index != -1 && !isValid(index))
        return false;
    current = index;
    return true;
}
