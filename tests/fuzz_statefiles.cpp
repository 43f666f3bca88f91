// libFuzzer target: whatever lies in the state and cache folders, reading it
// neither crashes nor reads out of bounds, and a recovery brings back only
// what a journal whose records all check holds.
//
// The input's first byte says what the rest is: even, a journal of the list
// (recovered); odd and below 128, a rescue copy beside a real journal; below
// 192, a collator cache file; else the record of versions beside a synced list,
// which another machine could have written. With SONGROVE_WRITE_SEEDS set to a
// folder, writes real files of each kind there instead, as the program writes
// them, and ends.
#include "collatorcache.h"
#include "journal.h"
#include "lineage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

constexpr char ListName[] = "/nonexistent-songrove-list/mp3.txt";

void writeFile(const QString &path, QByteArrayView bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes.data(), bytes.size()) != bytes.size())
        std::abort();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A journal of edits, marks and a rescue copy, and a collator's cache, each
// written by the program's own code, with the kind byte in front.
void writeSeeds(const QString &seeds)
{
    QTemporaryDir state;
    QString journalPath;
    {
        Journal journal(state.path(), QString::fromLatin1(ListName));
        (void)journal.Recover();
        if (!journal.Open({{Journal::Edit::Added, QStringLiteral("Artist - Song")}}).isEmpty())
            std::abort();
        (void)journal.Record(Journal::Edit::Deleted, QStringLiteral("Ünïcödé 日本"));
        (void)journal.MarkSaving("Artist - Song\r\n");
        (void)journal.Record(Journal::Edit::Added, QString());
        (void)journal.WriteRescue("old\r\n", "Artist - Song\r\nnew\r\n");
        journalPath = journal.path();
    }
    writeFile(seeds + QStringLiteral("/journal"), "\x02" + readFile(journalPath));
    const QString rescue = journalPath.chopped(QStringLiteral(".journal").size()) + QStringLiteral(".rescue");
    writeFile(seeds + QStringLiteral("/rescue"), "\x01" + readFile(rescue));
    CollatorCache cache(state.filePath(QStringLiteral("cache/songrove/collation")));
    cache.SetPairs({quint64(0x61) << 32 | 0x61, quint64(0x63) << 32 | 0x68});
    cache.Write();
    writeFile(seeds + QStringLiteral("/cache"), "\x90" + readFile(state.filePath(QStringLiteral("cache/songrove/collation"))));
    // Two machines' versions, one merged from both.
    const QString list = state.filePath(QStringLiteral("list/mp3.txt"));
    QDir().mkpath(QFileInfo(list).path());
    Lineage lineage(list, state.path());
    const QByteArray base = Lineage::ContentHash("a\r\n");
    const QByteArray one = lineage.Record(Lineage::ContentHash("a\r\nb\r\n"), {}, base, {});
    const QByteArray other = lineage.Record(Lineage::ContentHash("c\r\n"), {}, base, {});
    (void)lineage.Record(Lineage::ContentHash("b\r\nc\r\n"), {one, other}, {}, {});
    writeFile(seeds + QStringLiteral("/lineage"), "\xC0" + readFile(QFileInfo(list).dir().filePath(QString::fromLatin1(Lineage::FileName))));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (const QByteArray seeds = qgetenv("SONGROVE_WRITE_SEEDS"); !seeds.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(seeds));
        writeSeeds(QString::fromLocal8Bit(seeds));
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    QTemporaryDir state;
    if (!state.isValid())
        std::abort();
    if (data[0] >= 192) {
        const QString list = state.filePath(QStringLiteral("list/mp3.txt"));
        QDir().mkpath(QFileInfo(list).path());
        writeFile(QFileInfo(list).dir().filePath(QString::fromLatin1(Lineage::FileName)), rest);
        Lineage lineage(list, state.path());
        lineage.Read();
        // Its first and last versions as theirs and ours, as a merge asks.
        const QList<QByteArray> lines = rest.toByteArray().split('\n');
        const QByteArray first = lines.size() > 1 ? lines[1].left(32) : QByteArray();
        const QByteArray last = lines.size() > 1 ? lines[lines.size() - 2].left(32) : QByteArray();
        (void)lineage.Ancestor(first, {last}, lines.size() > 1 ? lines[1].mid(33, 32) : QByteArray());
        (void)lineage.VersionOf(first);
        (void)lineage.Record(Lineage::ContentHash("x\r\n"), {first, last}, last, {first});
        return 0;
    }
    if (data[0] >= 128) {
        const QString file = state.filePath(QStringLiteral("songrove/collation"));
        QDir().mkpath(QFileInfo(file).path());
        writeFile(file, rest);
        CollatorCache cache(file);
        (void)cache.Read();
        return 0;
    }
    const Journal::Contents contents = Journal::Read(rest.toByteArray());
    if (contents.validBytes > rest.size() || contents.offsets.size() != contents.edits.size())
        std::abort();
    for (qsizetype i = 1; i < contents.offsets.size(); ++i)
        if (contents.offsets[i] <= contents.offsets[i - 1])
            std::abort();
    // As a dead window's files, beside a journal that names the list.
    Journal writer(state.path(), QString::fromLatin1(ListName));
    (void)writer.Recover();
    if (!writer.Open({{Journal::Edit::Added, QStringLiteral("real")}}).isEmpty())
        std::abort();
    const QString stem = writer.path().chopped(QStringLiteral(".journal").size());
    const QString dead = stem.chopped(3) + QStringLiteral("zzz");
    if (data[0] % 2 == 0) {
        writeFile(dead + QStringLiteral(".journal"), rest);
    } else {
        writeFile(dead + QStringLiteral(".journal"), readFile(writer.path()));
        writeFile(dead + QStringLiteral(".rescue"), rest);
    }
    Journal reader(state.path(), QString::fromLatin1(ListName));
    const Journal::Recovered recovered = reader.Recover();
    if (data[0] % 2 == 0 && contents.listPath == QString::fromLatin1(ListName) && contents.marks.isEmpty()
        && contents.absorbed.isEmpty() && recovered.edits != contents.edits)
        std::abort(); // a well-formed journal of this list gives back what Read gives
    return 0;
}
