#include "entrylist.h"

#include "adaptivesort.h"

#include <algorithm>
#include <cstring>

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
    rankAscii();
}

// English collates ASCII text character by character, each by its own weight,
// case ignored: ranks taken from the collator give its order without asking it
// about every pair.
void EntryList::rankAscii()
{
    if (collator.locale().language() != QLocale::English)
        return;
    QList<QString> ranked;
    for (char16_t c = 0; c < 128; ++c) {
        const QString text(QChar{c});
        if (collator.compare(QStringLiteral("a") + text, QStringLiteral("a")) != 0)
            ranked.append(text);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [this](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    quint8 rank = 1;
    for (qsizetype i = 0; i < ranked.size(); ++i) {
        if (i > 0 && collator.compare(ranked[i - 1], ranked[i]) < 0)
            ++rank;
        asciiRanks[ranked[i].front().unicode()] = rank;
    }
}

std::optional<bool> EntryList::asciiSortsBefore(QStringView a, QStringView b) const
{
    if (asciiRanks['a'] == 0)
        return std::nullopt;
    const char16_t *p = a.utf16(), *pEnd = p + a.size();
    const char16_t *q = b.utf16(), *qEnd = q + b.size();
    // What both begin with weighs the same on both sides; four characters at a time.
    const qsizetype common = std::min(a.size(), b.size());
    quint64 seen = 0;
    qsizetype i = 0;
    for (quint64 x, y; i + 4 <= common; i += 4) {
        std::memcpy(&x, p + i, sizeof x);
        std::memcpy(&y, q + i, sizeof y);
        if (x != y)
            break;
        seen |= x;
    }
    for (; i < common && p[i] == q[i]; ++i)
        seen |= p[i];
    if (seen & 0xFF80FF80FF80FF80u)
        return std::nullopt;
    p += i;
    q += i;
    for (;;) {
        quint8 rankA = 0, rankB = 0;
        for (; p < pEnd && !rankA; ++p) {
            if (*p >= 128)
                return std::nullopt;
            rankA = asciiRanks[*p];
        }
        for (; q < qEnd && !rankB; ++q) {
            if (*q >= 128)
                return std::nullopt;
            rankB = asciiRanks[*q];
        }
        if (rankA != rankB) {
            // A combining mark after either character could still change its weight.
            if ((p < pEnd && *p >= 128) || (q < qEnd && *q >= 128))
                return std::nullopt;
            return rankA < rankB;
        }
        if (rankA == 0)
            return false;
    }
}

bool EntryList::sortsBefore(const QString &a, const QString &b) const
{
    // As the collator has it: an empty text first, even before one it ignores whole.
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() && !b.isEmpty();
    if (const auto before = asciiSortsBefore(a, b))
        return *before;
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

bool EntryList::AddEntries(QStringList texts)
{
    if (std::any_of(texts.cbegin(), texts.cend(), cannotBeALine))
        return false;
    return AddLines(std::move(texts), {});
}

bool EntryList::AddLines(QStringList texts, const QString &backing)
{
    if (texts.size() > MaxEntries - entries.size())
        return false;
    if (!backing.isEmpty())
        backings.append(backing);
    AdaptiveStableSort(texts.begin(), texts.end(),
                       [this](const QString &a, const QString &b) { return sortsBefore(a, b); });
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
