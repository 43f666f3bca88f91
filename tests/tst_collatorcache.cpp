/*
 * Tests CollatorCache's file: a cache built by `filled()` is written, read back, damaged, handed
 * to another owner or named for a locale, and each test checks what the reader takes from it.
 * `init` points XDG_CACHE_HOME at a fresh temporary folder before every test and `cleanup`
 * restores the old value, so caches never reach the user's own folder. Each damage row changes the
 * written bytes, and `fixChecksum` then makes the trailing CRC-32 agree, so that only the intended
 * fault stays.
 */
#include "collatorcache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <libdeflate.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

using Primaries = CollatorCache::Primaries;
using Damage = std::function<void(QByteArray &)>;
// Lets a lambda of type Damage travel through a QTest data column.
Q_DECLARE_METATYPE(Damage)

namespace {

// Fills the first half of a key that holds the weights of one character alone, as `filled()` and
// the reads below use it.
constexpr char32_t NoCharacter = 0xFFFFFFFF;
const std::array<quint8, 4> Version{153, 0, 1, 2};

QByteArray bytesOf(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The checksum at the end made right again for bytes changed before it.
void fixChecksum(QByteArray &bytes)
{
    // Everything but the last four bytes; the bytes must hold at least four.
    const QByteArrayView body = QByteArrayView(bytes).chopped(4);
    const auto checksum = quint32(::libdeflate_crc32(0, body.data(), size_t(body.size())));
    // The CRC is stored in the host's byte order, over the last four bytes.
    std::memcpy(bytes.data() + bytes.size() - 4, &checksum, sizeof checksum);
}

} // namespace

class TestCollatorCache : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Kept so that cleanup can put the environment back as it was.
    QByteArray previousCache;

    // Inside the "songrove" folder, where FileFor also places its names.
    QString cacheFile() const { return dir->filePath(QStringLiteral("songrove/collation-test")); }

    // A cache with two pairs ("ch" and "l·"), and the weights of a character and of a pair.
    CollatorCache filled() const
    {
        CollatorCache cache(cacheFile());
        cache.SetPairs({CollatorCache::PairOf(U'c', U'h'), CollatorCache::PairOf(U'l', U'\u00B7')});
        cache.AddPrimaries(CollatorCache::PairOf(NoCharacter, U'a'), Primaries{1, {0x2A000000, 0}});
        cache.AddPrimaries(CollatorCache::PairOf(U'c', U'h'), Primaries{2, {0x2C000000, 0x3B050000}});
        return cache;
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        previousCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir->path()));
    }
    void cleanup()
    {
        qputenv("XDG_CACHE_HOME", previousCache);
        dir.reset();
    }

    void shouldGiveBackWhatWasWritten()
    {
        CollatorCache written = filled();
        written.Write();
        CollatorCache read(cacheFile());
        QVERIFY(read.Read());
        // The pairs come back with their first and second characters split into two lists, in the
        // order of the pairs: "ch" gives 'c' and 'h', "l·" gives 'l' and '·'.
        QCOMPARE(read.pairs(), written.pairs());
        QCOMPARE(read.firsts(), (std::vector<char32_t>{U'c', U'l'}));
        QCOMPARE(read.seconds(), (std::vector<char32_t>{U'h', U'\u00B7'}));
        QVERIFY(read.FindPrimaries(CollatorCache::PairOf(NoCharacter, U'a')));
        QCOMPARE(*read.FindPrimaries(CollatorCache::PairOf(NoCharacter, U'a')), (Primaries{1, {0x2A000000, 0}}));
        QCOMPARE(*read.FindPrimaries(CollatorCache::PairOf(U'c', U'h')), (Primaries{2, {0x2C000000, 0x3B050000}}));
        QVERIFY(!read.FindPrimaries(CollatorCache::PairOf(NoCharacter, U'b')));
    }

    void shouldWriteOnlyWhatItHasLearnedSince()
    {
        CollatorCache written = filled();
        written.Write();
        // Removing the file shows whether the next Write writes anything at all.
        QVERIFY(QFile::remove(cacheFile()));
        written.Write(); // nothing new since
        QVERIFY(!QFile::exists(cacheFile()));

        filled().Write();
        CollatorCache read(cacheFile());
        QVERIFY(read.Read());
        // A cache that was read counts all it read as already written.
        read.Write(); // all of it from the file
        QVERIFY(QFile::remove(cacheFile()));
        read.Write();
        QVERIFY(!QFile::exists(cacheFile()));
        // One new weight makes Write write again, and the file then holds the old pairs and
        // weights too.
        read.AddPrimaries(CollatorCache::PairOf(NoCharacter, U'b'), Primaries{1, {0x2B000000, 0}});
        read.Write();
        CollatorCache again(cacheFile());
        QVERIFY(again.Read());
        QVERIFY(again.FindPrimaries(CollatorCache::PairOf(NoCharacter, U'b')));
        QVERIFY(again.FindPrimaries(CollatorCache::PairOf(U'c', U'h')));
    }

    void shouldTakeNothingFromAFileThatIsNotAWholeCache_data()
    {
        QTest::addColumn<Damage>("damage");
        QTest::newRow("empty") << Damage([](QByteArray &bytes) { bytes.clear(); });
        QTest::newRow("another format") << Damage([](QByteArray &bytes) {
            // Byte 19 lies in the 21 bytes before the count of pairs.
            bytes[19] = '3';
            fixChecksum(bytes);
        });
        QTest::newRow("cut short in the pairs") << Damage([](QByteArray &bytes) { bytes.truncate(30); });
        QTest::newRow("cut short at the checksum") << Damage([](QByteArray &bytes) { bytes.chop(1); });
        QTest::newRow("a byte changed") << Damage([](QByteArray &bytes) { bytes[bytes.size() / 2] ^= 0x55; });
        QTest::newRow("more pairs than it holds") << Damage([](QByteArray &bytes) {
            bytes[21] = char(3); // the count of pairs, after the first line
            fixChecksum(bytes);
        });
        QTest::newRow("pairs out of order") << Damage([](QByteArray &bytes) {
            // Swaps the first pair (bytes 25 to 32) with the second (33 to 40), so the pairs fall
            // out of order under a valid checksum.
            QByteArray first = bytes.mid(25, 8);
            bytes.replace(25, 8, bytes.mid(33, 8));
            bytes.replace(33, 8, first);
            fixChecksum(bytes);
        });
        QTest::newRow("bytes after the last item") << Damage([](QByteArray &bytes) {
            // Inserted before the last two bytes; `fixChecksum` then overwrites the last four, so
            // the extra bytes sit between the items and the checksum.
            bytes.insert(bytes.size() - 2, "more");
            fixChecksum(bytes);
        });
        QTest::newRow("larger than any cache") << Damage([](QByteArray &bytes) {
            // Adds 16 MiB of padding.
            bytes.insert(bytes.size() - 2, QByteArray(16 * 1024 * 1024, 'x'));
            fixChecksum(bytes);
        });
    }
    void shouldTakeNothingFromAFileThatIsNotAWholeCache()
    {
        QFETCH(Damage, damage);
        filled().Write();
        QByteArray bytes = bytesOf(cacheFile());
        // 21 bytes of header, a 4-byte count, two 8-byte pairs, a 4-byte count, two 24-byte weight
        // entries and a 4-byte checksum: 97 bytes.
        QCOMPARE(bytes.size(), 21 + 4 + 2 * 8 + 4 + 2 * 24 + 4);
        damage(bytes);
        writeBytes(cacheFile(), bytes);
        CollatorCache read(cacheFile());
        QVERIFY(!read.Read());
        // Nothing partial is kept: pairs, firsts and weights all stay empty.
        QVERIFY(read.pairs().empty());
        QVERIFY(read.firsts().empty());
        QVERIFY(!read.FindPrimaries(CollatorCache::PairOf(NoCharacter, U'a')));
    }

    // A cache in a folder others can write in, or another user's file, is not
    // taken: it could be anything, and would be trusted into the order.
    void shouldTakeNothingThatIsNotTheUsersOwn_data()
    {
        QTest::addColumn<bool>("otherUser");
        QTest::newRow("folder open to all") << false;
        QTest::newRow("another user's file") << true;
    }
    void shouldTakeNothingThatIsNotTheUsersOwn()
    {
        QFETCH(bool, otherUser);
        // Changing a file's owner needs root.
        if (otherUser && ::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        filled().Write();
        // The untouched file reads, so a later failure comes only from the owner or the mode.
        QVERIFY(CollatorCache(cacheFile()).Read());
        if (otherUser)
            QCOMPARE(::chown(QFile::encodeName(cacheFile()).constData(), 65534, 65534), 0);
        else
            QCOMPARE(::chmod(QFile::encodeName(QFileInfo(cacheFile()).path()).constData(), 0777), 0);
        QVERIFY(!CollatorCache(cacheFile()).Read());
    }

    void shouldNotReadOrWriteWithoutAFile()
    {
        CollatorCache missing(cacheFile());
        QVERIFY(!missing.Read());
        // Where the folder cannot be made, nothing is written, and nothing breaks.
        writeBytes(dir->filePath(QStringLiteral("songrove")), "a file where the folder goes");
        CollatorCache blocked = filled();
        blocked.Write();
        QVERIFY(!QFileInfo(cacheFile()).exists());
        CollatorCache nowhere = filled();
        // A default-constructed cache has no file name, so Write and Read are left with nothing to
        // work on.
        nowhere = CollatorCache();
        nowhere.Write();
        QVERIFY(!nowhere.Read());
    }

    // A file for each collator version and locale, in the cache folder, and
    // nothing from the locale's name reaches outside the file's name.
    void shouldNameAFileForEachVersionAndLocale_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("ending");
        QTest::newRow("plain") << QByteArray("cs_CZ") << QStringLiteral("-csCZ");
        QTest::newRow("a path") << QByteArray("../../etc/x") << QStringLiteral("-etcx");
        QTest::newRow("not ASCII") << QByteArray("de_\xC3\x9F") << QStringLiteral("-de");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("-");
    }
    void shouldNameAFileForEachVersionAndLocale()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QString, ending);
        // The row data show what is dropped from the locale: '_', '.', '/' and bytes outside
        // ASCII, so "../../etc/x" ends as "-etcx" and an empty locale as "-".
        const QString file = CollatorCache::FileFor(locale, Version);
        const QString folder = dir->filePath(QStringLiteral("songrove/"));
        QVERIFY2(file.startsWith(folder), qPrintable(file));
        // No slash after the folder means the locale cannot reach another folder.
        QVERIFY2(!file.mid(folder.size()).contains(u'/'), qPrintable(file));
        QVERIFY2(file.endsWith(QStringLiteral("153.0.1.2") + ending), qPrintable(file));
        // Versions that differ in their last byte get files of their own.
        QVERIFY(file != CollatorCache::FileFor(locale, {153, 0, 1, 3}));
    }
};

QTEST_GUILESS_MAIN(TestCollatorCache)
#include "tst_collatorcache.moc"
