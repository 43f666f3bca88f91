#include "listfile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <fcntl.h>
#include <unistd.h>

namespace ListFile {

namespace {

constexpr QByteArrayView Bom("\xEF\xBB\xBF");
constexpr QByteArrayView LineEnd("\r\n");

// Stateless: a sequence cut off at the end is an error, not silently held back.
// The file's own byte-order mark is gone by then: one in front of a line is part of the entry.
QStringDecoder utf8Decoder()
{
    return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
}

// Lists written by older programs hold single-byte Western text: a line that is
// not UTF-8 is read as Windows-1252, so its accented letters survive.
QString decodeLine(QByteArrayView bytes)
{
    QStringDecoder utf8 = utf8Decoder();
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    QStringDecoder western("windows-1252", QStringDecoder::Flag::Stateless);
    return western.decode(bytes);
}

// Calls `take` for each line: lines end at CR LF, lone LF and lone CR; a last
// line without a line end counts.
template <typename Char, typename Take>
void forEachLine(const Char *data, qsizetype size, Take take)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const Char c = data[i];
        // Nearly every character lies above CR: one comparison settles it.
        if (c > Char('\r') || (c != Char('\n') && c != Char('\r')))
            continue;
        take(start, i - start);
        if (data[i] == Char('\r') && i + 1 < size && data[i + 1] == Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < size)
        take(start, size - start);
}

struct Lines
{
    QString text;      // the whole file decoded, where it is UTF-8 throughout
    QStringList lines; // views into `text`, or text of their own
};

// Most files are UTF-8 throughout: they decode in one go, and each line is a
// view into the decoded text, which saves an allocation per line.
Lines decodeLines(QByteArrayView data)
{
    Lines result;
    QStringDecoder utf8 = utf8Decoder();
    result.text = utf8.decode(data);
    if (!utf8.hasError()) {
        const QChar *text = result.text.constData();
        forEachLine(QStringView(result.text).utf16(), result.text.size(), [&](qsizetype at, qsizetype length) {
            result.lines.append(QString::fromRawData(text + at, length));
        });
        return result;
    }
    result.text.clear();
    forEachLine(data.data(), data.size(), [&](qsizetype at, qsizetype length) {
        result.lines.append(decodeLine(data.sliced(at, length)));
    });
    return result;
}

// A short write (a file-size limit, a disk filling up) says nothing of why:
// writing the rest fails at once with the system's reason.
bool writeAll(QIODevice &file, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const qint64 written = file.write(bytes.data(), bytes.size());
        if (written <= 0)
            return false;
        bytes = bytes.sliced(written);
    }
    return true;
}

// Makes the rename that committed the file survive a power cut.
void syncDirectoryOf(const QString &fileName)
{
    const int dir = ::open(QFile::encodeName(QFileInfo(fileName).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    ::fsync(dir);
    ::close(dir);
}

} // namespace

SaveResult SaveList(const EntryList &list, qint16 &index)
{
    QByteArray contents;
    const qint16 count = list.EntryCount();
    // The loader skips one byte-order mark, so a first entry that starts with
    // that character needs a mark of its own in front to come back unchanged.
    if (count > 0 && list.EntryAt(0)->startsWith(QChar(0xFEFF)))
        contents += Bom;
    for (index = 0; index < count; ++index) {
        contents += list.EntryAt(index)->toUtf8();
        contents += LineEnd;
    }

    QSaveFile file(QString::fromLatin1(FileName));
    // A writable file in a read-only folder is still saved, in place.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !writeAll(file, contents) || !file.commit())
        return {false, file.errorString()};
    syncDirectoryOf(file.fileName());
    return {true, {}};
}

LoadResult LoadList(EntryList &list, QString &buffer)
{
    QFile file(QString::fromLatin1(FileName));
    if (!file.exists())
        return {LoadResult::NoFile, {}};
    if (!file.open(QIODevice::ReadOnly))
        return {LoadResult::Incomplete, file.errorString()};
    const QByteArray data = file.readAll();
    LoadResult result{LoadResult::Complete, {}};
    if (file.error() != QFile::NoError)
        result = {LoadResult::Incomplete, file.errorString()};

    QByteArrayView rest(data);
    if (rest.startsWith(Bom))
        rest = rest.sliced(Bom.size());
    auto [text, lines] = decodeLines(rest);
    // A read that broke off may have cut the last line short.
    if (result.status == LoadResult::Incomplete && !lines.isEmpty() && !rest.endsWith('\n') && !rest.endsWith('\r'))
        lines.removeLast();
    const qsizetype room = EntryList::MaxEntries - list.EntryCount();
    if (lines.size() > room) {
        lines.resize(room);
        result = {LoadResult::Incomplete,
                  QStringLiteral("The file holds more than %1 entries")
                      .arg(QLocale(QLocale::English).toString(EntryList::MaxEntries))};
    }
    if (!lines.isEmpty()) {
        buffer = lines.constLast();
        buffer.detach(); // its own copy: the list may go before the buffer
    }
    if (!list.AddEntries(std::move(lines), text))
        return {LoadResult::Incomplete, QStringLiteral("The entries could not be added to the list")};
    return result;
}

} // namespace ListFile
