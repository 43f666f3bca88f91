#include "entrylist.h"

#include <QStringDecoder>
#include <QStringEncoder>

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

// Decodes well-formed UTF-8, which takes no more characters than bytes, and
// returns the end of the text. QString::fromUtf8 would drop a byte-order mark
// in front, which in an entry is text.
const QChar *decodeInto(QChar *out, QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringDecoder::Flag::Stateless
                                                       | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.appendToBuffer(out, bytes);
}

} // namespace

EntryList::EntryList() : EntryList(Collation::SortingLocale()) { }

EntryList::EntryList(const QLocale &locale) : collation(locale) { }

std::optional<qint16> EntryList::PlaceFor(const QString &title) const
{
    if (cannotBeALine(title))
        return std::nullopt;
    return placeFor(title.toUtf8());
}

std::optional<qint16> EntryList::placeFor(QByteArrayView title) const
{
    if (entries.size() >= MaxEntries || title.size() > MaxTextBytes - entryBytes)
        return std::nullopt;
    return after(title);
}

qint16 EntryList::after(QByteArrayView title) const
{
    // Most lists grow at the end (a sorted file loads in order): one comparison.
    if (entries.isEmpty() || !sortsBefore(title, bytesOf(entries.constLast())))
        return qint16(entries.size());
    const auto at = std::upper_bound(entries.cbegin(), entries.cend(), title,
                                     [this](QByteArrayView a, Line b) { return sortsBefore(a, bytesOf(b)); });
    return qint16(at - entries.cbegin());
}

EntryList::Line EntryList::append(QByteArrayView bytes)
{
    // What removed entries took goes only once the offsets would run out.
    if (bytes.size() > MaxTextBytes - text.size()) {
        QByteArray kept;
        kept.reserve(entryBytes + bytes.size());
        for (Line &line : entries) {
            const auto offset = quint32(kept.size());
            kept.append(bytesOf(line));
            line.offset = offset;
        }
        text = std::move(kept);
    }
    const Line line{quint32(text.size()), quint32(bytes.size())};
    text.append(bytes);
    entryBytes += bytes.size();
    return line;
}

bool EntryList::AddEntry(const QString &title)
{
    if (cannotBeALine(title))
        return false;
    const QByteArray bytes = title.toUtf8();
    const auto place = placeFor(bytes);
    if (!place)
        return false;
    entries.insert(*place, append(bytes));
    if (current >= *place)
        ++current;
    return true;
}

bool EntryList::AddEntries(QStringList titles)
{
    if (std::any_of(titles.cbegin(), titles.cend(), cannotBeALine))
        return false;
    // Encoded one after another into one buffer, which has room for the most
    // any of them can take (three bytes a UTF-16 unit), not a buffer each.
    qsizetype most = 0;
    for (const QString &title : std::as_const(titles)) {
        if (title.size() > MaxTextBytes - most)
            return false;
        most += title.size();
    }
    QByteArray joined(3 * most, Qt::Uninitialized);
    QStringEncoder encoder(QStringConverter::Utf8, QStringEncoder::Flag::Stateless);
    char *const begin = joined.data();
    char *out = begin;
    QList<Line> lines;
    lines.reserve(titles.size());
    for (const QString &title : std::as_const(titles)) {
        char *const end = encoder.appendToBuffer(out, title);
        lines.append({quint32(out - begin), quint32(end - out)});
        out = end;
    }
    joined.truncate(out - begin);
    return AddLines(joined, std::move(lines));
}

bool EntryList::AddLines(const QByteArray &more, QList<Line> lines)
{
    if (lines.size() > MaxEntries - entries.size() || more.size() > MaxTextBytes - entryBytes)
        return false;
    qsizetype lineBytes = 0;
    for (const Line &line : std::as_const(lines))
        lineBytes += line.size;
    if (entries.isEmpty()) {
        text = more;
        entryBytes = lineBytes;
    } else {
        const Line all = append(more); // the lines' offsets move by where it begins
        entryBytes += lineBytes - all.size; // line ends in `more` are no entry's
        for (Line &line : lines)
            line.offset += all.offset;
    }
    collation.Sort(text.constData(), lines.data(), lines.data() + lines.size());
    if (entries.isEmpty()) {
        entries = std::move(lines);
        return true;
    }
    // A few go in by binary search; more are merged in, each old entry before
    // the new ones equal to it, in one pass rather than a move of the list each.
    if (lines.size() <= 16) {
        for (const Line &line : std::as_const(lines)) {
            const qint16 place = after(bytesOf(line));
            entries.insert(place, line);
            if (current >= place)
                ++current;
        }
        return true;
    }
    QList<Line> merged(entries.size() + lines.size());
    std::merge(entries.cbegin(), entries.cend(), lines.cbegin(), lines.cend(), merged.begin(),
               [this](Line a, Line b) { return sortsBefore(bytesOf(a), bytesOf(b)); });
    if (current >= 0) {
        const Line held = entries.at(current);
        current = qint16(std::find_if(merged.cbegin(), merged.cend(),
                                      [&](Line line) { return line.offset == held.offset && line.size == held.size; })
                         - merged.cbegin());
    }
    entries = std::move(merged);
    return true;
}

bool EntryList::RemoveEntry(qint16 index)
{
    if (!isValid(index))
        return false;
    const Line line = entries.takeAt(index);
    entryBytes -= line.size;
    // Adding a title and deleting it again leaves the text as it was.
    if (line.offset + line.size == text.size())
        text.truncate(line.offset);
    if (current == index)
        current = -1;
    else if (current > index)
        --current;
    return true;
}

bool EntryList::RemoveEntries(const QList<qint16> &indexes)
{
    if (!std::is_sorted(indexes.cbegin(), indexes.cend(), std::less_equal<qint16>())
        || (!indexes.isEmpty() && (!isValid(indexes.constFirst()) || !isValid(indexes.constLast()))))
        return false;
    qsizetype kept = 0, next = 0;
    qint16 movedCurrent = current;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (next < indexes.size() && indexes[next] == i) {
            ++next;
            entryBytes -= entries[i].size;
            if (current == i)
                movedCurrent = -1;
            else if (current > i && movedCurrent >= 0)
                --movedCurrent;
            continue;
        }
        entries[kept++] = entries[i];
    }
    entries.resize(kept);
    current = movedCurrent;
    return true;
}

QString EntryList::Decoded(QByteArrayView bytes)
{
    // QString::fromUtf8 decodes ASCII many characters at a time, several times
    // faster than a decoder that keeps the mark; the view calls this for every row
    // it searches.
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes);
    QString text(bytes.size(), Qt::Uninitialized);
    text.truncate(decodeInto(text.data(), bytes) - text.constData());
    return text;
}

std::optional<QString> EntryList::EntryAt(qint16 index) const
{
    if (!isValid(index))
        return std::nullopt;
    return Decoded(bytesOf(entries.at(index)));
}

std::optional<QByteArrayView> EntryList::EntryBytes(qint16 index) const
{
    if (!isValid(index))
        return std::nullopt;
    return bytesOf(entries.at(index));
}

QStringList EntryList::Entries() const
{
    QStringList copies;
    copies.reserve(entries.size());
    for (const Line &entry : entries)
        copies.append(Decoded(bytesOf(entry)));
    return copies;
}

bool EntryList::SetCurrentIndex(qint16 index)
{
    if (index != -1 && !isValid(index))
        return false;
    current = index;
    return true;
}

std::optional<qint16> EntryList::IndexOf(const QString &text) const
{
    const QByteArray bytes = text.toUtf8();
    for (qint16 i = 0; i < EntryCount(); ++i)
        if (bytesOf(entries[i]) == bytes)
            return i;
    return std::nullopt;
}
