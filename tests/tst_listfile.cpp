/*
 * Tests ListFile's loading and saving of a one-entry-per-line list file against real files, links,
 * permissions and extended attributes. Each test runs in a new working folder made by init, names
 * files relative to the current folder, and uses the helpers' writeFile and fileBytes to set up
 * and check the bytes on disk. The helpers in the anonymous namespace load or save an
 * English-locale EntryList. inChild forks a child, as the user Nobody when the tests run as root,
 * so permission checks apply and a hang or crash shows up only as an exit code. The data-driven
 * tests pair each row's setup with the exact bytes, entries, statuses or reasons expected.
 */
#include "listfilehelpers.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Every list uses the United States English locale, so the sort order the expected entries assume,
// such as "alpha", "ALPHA", "Alpha", "Zed", is the same on any machine.
EntryList english() { return EntryList(QLocale(QLocale::English, QLocale::UnitedStates)); }

// A figure from /proc/self/status, such as "VmHWM:", in KiB.
qint64 memoryKiB(const char *field)
{
    // Returns -1 when the file cannot be opened, as where /proc is absent, and also when no line
    // starts with the field.
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Loads the list file into a new English list and returns its sorted entries; the load's status
// must match `expected`, which is Complete unless given.
QStringList load(ListFile::LoadResult::Status expected = ListFile::LoadResult::Complete)
{
    EntryList list = english();
    QString buffer;
    const auto result = ListFile::LoadList(list, buffer);
    // On failure QCOMPARE returns from the function it sits in, and that function must return
    // void; the lambda called in place is that function, so the failure is recorded and this
    // helper still returns the entries.
    [&] { QCOMPARE(result.status, expected); }();
    return list.Entries();
}

// Saves `entries` through ListFile::SaveList and returns the bytes then on disk, failing the test
// with the save's reason if the status is not Saved.
QByteArray saved(const QStringList &entries)
{
    EntryList list = english();
    [&] { QVERIFY(list.AddEntries(entries)); }();
    qint16 index = 0;
    const auto result = ListFile::SaveList(list, index);
    // Besides Saved, the save must leave `index` equal to the list's entry count.
    [&] { QVERIFY2(result.status == ListFile::SaveResult::Saved, qPrintable(result.reason)); QCOMPARE(index, list.EntryCount()); }();
    return fileBytes();
}

// Runs `step` in a child process, as an unprivileged user when the tests run as
// root (who ignores file permissions), with `dir` handed over to that user
// unless `handOver` is false.
// Returns the child's exit code; `message` receives what it wrote to `out`.
constexpr uid_t Nobody = 65534;

int inChild(const QString &dir, const std::function<int(int out)> &step, QByteArray *message = nullptr,
            bool handOver = true)
{
    // Only the folder and its top-level entries are handed over, not what lies in subfolders; with
    // handOver false nothing is chowned, for tests that set ownership themselves.
    if (geteuid() == 0 && handOver) {
        for (const QString &name : QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            (void)!chown(QFile::encodeName(dir + u'/' + name).constData(), Nobody, Nobody);
        (void)!chown(QFile::encodeName(dir).constData(), Nobody, Nobody);
    }
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    // In the child, setgid must come before setuid, because once the process is Nobody it can no
    // longer change its group; if either fails the child exits with 99 rather than run the step
    // with root's rights.
    if (pid == 0) {
        close(fds[0]);
        if (geteuid() == 0 && (setgid(Nobody) != 0 || setuid(Nobody) != 0))
            _exit(99);
        // _exit ends the child without running the exit handlers or static destructors it
        // inherited from the parent through fork.
        _exit(step(fds[1]));
    }
    // The parent closes its copy of the write end, so read sees end of file once the child exits
    // and its copy closes too.
    close(fds[1]);
    QByteArray text;
    char chunk[256];
    // Reads until end of file or an error, so a child that hangs keeps the parent waiting here;
    // the tests that could hang arm alarm in the child.
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (message)
        *message = text;
    // A child ended by a signal, such as the SIGALRM from alarm, gives -1, as does a failed pipe
    // above.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sends the UTF-8 form of `text` to the pipe in one write; the parent turns it back into text with
// QString::fromUtf8.
void send(int out, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    (void)!write(out, bytes.constData(), size_t(bytes.size()));
}

// Saves "x" and "y" in a child; exit code 0 when saved, 1 when not (reason sent).
int saveInChild(const QString &dir, QByteArray *reason, const std::function<void()> &prepare = {},
                const QStringList &entries = {"x", "y"}, bool handOver = true)
{
    // `prepare` runs after the drop to Nobody, so changes it makes, such as chmod, are made as the
    // folder's new owner; exit code 2 means the entries could not be added.
    return inChild(dir, [&](int out) {
        if (prepare)
            prepare();
        EntryList list = english();
        if (!list.AddEntries(entries))
            return 2;
        qint16 index = 0;
        const auto result = ListFile::SaveList(list, index);
        send(out, result.reason);
        return result.status == ListFile::SaveResult::Saved ? 0 : 1;
    }, reason, handOver);
}

// Builds `count` titles like "Artist 00042 - " padded with x to `length` characters; leftJustified
// does not cut, so a length under 15 leaves each title at 15 characters, as titles(3, 10) does.
QStringList titles(int count, int length)
{
    QStringList many;
    for (int i = 0; i < count; ++i)
        many.append(QStringLiteral("Artist %1 - ").arg(i, 5, 10, QLatin1Char('0')).leftJustified(length, u'x'));
    return many;
}

// Returns the stat of `path`, failing the test through the same lambda device as load when stat
// fails; the result is then all zeros.
struct stat statOf(const char *path)
{
    struct stat info = {};
    [&] { QCOMPARE(::stat(path, &info), 0); }();
    return info;
}

} // namespace

// Each test slot runs between init and cleanup, which create and destroy the WorkingFolder the
// test works in.
class TestListFile : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkingFolder> folder;

private slots:
    // A new folder for every test; if it is not valid the test fails before its body runs.
    void init()
    {
        folder = std::make_unique<WorkingFolder>();
        QVERIFY(folder->isValid());
    }
    // Drops the folder after every test, failed ones included.
    void cleanup() { folder.reset(); }

    // Each row gives entries to save and the exact bytes expected: the entries sorted, each
    // followed by CR LF, with no header and no quoting of commas, quotes or spaces.
    void shouldStoreEachEntryAsOneLineVerbatim_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty list") << QStringList{} << QByteArray();
        QTest::newRow("a and b") << QStringList{"b", "a"} << QByteArray("a\r\nb\r\n");
        // The empty entry sorts first and is written as a bare CR LF.
        QTest::newRow("empty entry") << QStringList{"x", ""} << QByteArray("\r\nx\r\n");
        QTest::newRow("comma") << QStringList{"Artist, Song"} << QByteArray("Artist, Song\r\n");
        QTest::newRow("double quotes") << QStringList{"\"Quoted\" - \"x,y\""} << QByteArray("\"Quoted\" - \"x,y\"\r\n");
        QTest::newRow("spaces and tabs") << QStringList{"  lead", "\ttab\t", "trail  "}
                                         << QByteArray("\ttab\t\r\n  lead\r\ntrail  \r\n");
        QTest::newRow("accents") << QStringList{"Beyoncé", "Édith Piaf - Non, je ne regrette rien"}
                                 << QByteArray("Beyonc\xC3\xA9\r\n\xC3\x89" "dith Piaf - Non, je ne regrette rien\r\n");
        QTest::newRow("emoji") << QStringList{"\U0001F3B5 tune"} << QByteArray("\xF0\x9F\x8E\xB5 tune\r\n");
        // An entry that starts with the BOM character gets, ahead of its own bytes, the three
        // bytes that the "BOM skipped" row shows being dropped on load, so loading it back keeps
        // the character.
        QTest::newRow("leading BOM character") << QStringList{QString(QChar(0xFEFF)) + "x"}
                                               << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFx\r\n");
    }
    // Checks the saved bytes, that a reload saves to the same bytes, and that the reloaded entries
    // equal what EntryList itself makes of the original entries, its sorting included.
    void shouldStoreEachEntryAsOneLineVerbatim()
    {
        QFETCH(QStringList, entries);
        QFETCH(QByteArray, bytes);
        QCOMPARE(saved(entries), bytes);
        const QStringList loaded = load();
        QCOMPARE(saved(loaded), bytes);
        EntryList expected = english();
        QVERIFY(expected.AddEntries(entries));
        QCOMPARE(loaded, expected.Entries());
    }

    // Each row gives file bytes and the sorted entries a load must produce; CR LF, LF and a lone
    // CR each end a line, and the last line need not end with one.
    void shouldReadOneEntryPerLine_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("0 bytes") << QByteArray() << QStringList{};
        QTest::newRow("sorted on load") << QByteArray("b\r\na\r\n") << QStringList{"a", "b"};
        QTest::newRow("empty line between") << QByteArray("b\r\n\r\na\r\n") << QStringList{"", "a", "b"};
        QTest::newRow("comma is no separator") << QByteArray("Artist, Song\r\n") << QStringList{"Artist, Song"};
        QTest::newRow("quotes and spaces kept") << QByteArray("  \"x\"  \r\n") << QStringList{"  \"x\"  "};
        QTest::newRow("LF") << QByteArray("a\nb\n") << QStringList{"a", "b"};
        QTest::newRow("lone CR") << QByteArray("a\rb\r") << QStringList{"a", "b"};
        // In "a\r\r\nb" the first CR ends "a" and the CR LF after it ends an empty line, so the
        // empty entry sorts first.
        QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << QStringList{"", "a", "b"};
        QTest::newRow("no final line end") << QByteArray("a\r\nb") << QStringList{"a", "b"};
        // Line ends fall at several offsets within blocks of eight bytes; the CR CR LF and the LF
        // LF each give one empty line, hence two empty entries.
        QTest::newRow("line ends across blocks of eight")
            << QByteArray("abcdefg\r\nhijklm\r\r\nnopqrstuvwxyz\rABCDEFGHIJKLMNOP\n\nQ")
            << QStringList{"", "", "abcdefg", "ABCDEFGHIJKLMNOP", "hijklm", "nopqrstuvwxyz", "Q"};
        QTest::newRow("only a line end") << QByteArray("\r\n") << QStringList{""};
        QTest::newRow("BOM skipped") << QByteArray("\xEF\xBB\xBFz\r\na\r\n") << QStringList{"a", "z"};
        // Bytes that are no valid UTF-8 read as Windows-1252; the rows below expect this whichever
        // kind of line comes first, and even within one line.
        QTest::newRow("Windows-1252") << QByteArray("Beyonc\xE9\r\n\x93Hi\x94 \x80\r\n")
                                      << QStringList{"“Hi” €", "Beyoncé"};
        QTest::newRow("UTF-8 and 1252 lines mixed") << QByteArray("caf\xC3\xA9\r\ncaf\xE9\r\n")
                                                    << QStringList{"café", "café"};
        QTest::newRow("1252 line before UTF-8 line") << QByteArray("caf\xE9\r\n\xC3\xA9t\xC3\xA9\r\n")
                                                      << QStringList{"café", "été"};
        QTest::newRow("invalid bytes") << QByteArray("x \xFF\xFE\r\n") << QStringList{"x ÿþ"};
        QTest::newRow("UTF-8 and 1252 in one line") << QByteArray("caf\xC3\xA9 / caf\xE9 \x80\r\n")
                                                    << QStringList{"café / café €"};
        // UTF-16 rows begin with the byte-order mark; the explicit lengths keep the NUL bytes,
        // which the constructor without a size would stop at.
        QTest::newRow("UTF-16 LE") << QByteArray("\xFF\xFE" "b\0\r\0\n\0\xE9\0\r\0\n\0", 14)
                                   << QStringList{"b", "é"};
        // Big-endian, with a lone LF line end and none after the last line.
        QTest::newRow("UTF-16 BE, lone LF") << QByteArray("\xFE\xFF\0z\0\n\x20\xAC", 8) << QStringList{"€", "z"};
        QTest::newRow("UTF-16 emoji") << QByteArray("\xFF\xFE\x3C\xD8\xB5\xDF", 6) << QStringList{"\U0001F3B5"};
        // These files begin with the bytes of a UTF-16 mark, yet the rows expect them read as
        // Windows-1252, the two bytes becoming letters of the first title.
        QTest::newRow("Windows-1252, first title from \"ÿþ\"") << QByteArray("\xFF\xFELive\r\nSong B\r\n")
                                                          << QStringList{"Song B", "ÿþLive"};
        QTest::newRow("Windows-1252, first title from \"þÿ\", LF") << QByteArray("\xFE\xFFLive\nSong B\n")
                                                              << QStringList{"Song B", "þÿLive"};
        QTest::newRow("Windows-1252 after \"ÿþ\", LF: every pair a character") << QByteArray("\xFF\xFELive\nSong B\n")
                                                                          << QStringList{"Song B", "ÿþLive"};
        QTest::newRow("Windows-1252 after \"ÿþ\", line ends at odd places")
            << QByteArray("\xFF\xFE" "Abc\r\nDe\n") << QStringList{"De", "ÿþAbc"};
        // The CR and LF bytes here sit inside UTF-16 units, which read as letters, not as line
        // ends.
        QTest::newRow("UTF-16 without a line end, CR and LF bytes in it")
            << QByteArray("\xFF\xFE\x0D\x01\x0A\x01", 6) << QStringList{"čĊ"};
        // A UTF-8 lead byte cut off by the end of the file reads as its Windows-1252 letter.
        QTest::newRow("cut UTF-8 sequence at end") << QByteArray("ok\r\nend\xC3") << QStringList{"endÃ", "ok"};
    }
    void shouldReadOneEntryPerLine()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, entries);
        writeFile(bytes);
        QCOMPARE(load(), entries);
    }

    // Long text pieced together from parts whose reading is known: runs of
    // ASCII, UTF-8 characters of every length, bytes that are no UTF-8 and
    // read as Windows-1252, line ends. Pieces fall across every position of
    // the sixteen bytes the decoder takes at a time, and the text is decoded
    // into the memory its bytes were read into.
    void shouldReadMixedTextAsItsPieces_data()
    {
        QTest::addColumn<int>("seed");
        QTest::addColumn<bool>("utf8");
        // Without UTF-8 each byte is one character, and what is written comes closest to what is still to be read.
        for (int seed = 1; seed <= 3; ++seed) {
            QTest::addRow("seed %d", seed) << seed << true;
            QTest::addRow("seed %d, a character a byte", seed) << seed << false;
        }
    }
    void shouldReadMixedTextAsItsPieces()
    {
        QFETCH(int, seed);
        QFETCH(bool, utf8);
        // Each piece holds bytes and the text they must load as; the pieces' texts, split at line
        // ends, give the expected entries.
        struct Piece
        {
            QByteArray bytes;
            QString text;
        };
        // Lone bytes, each followed by ASCII so that none joins what follows into UTF-8.
        const QList<Piece> western{{"\x80x", "€x"}, {"\x93q", "“q"}, {"\xA9 ", "© "}, {"\xBF!", "¿!"},
                                   {"\xE9" "e", "ée"}, {"\xC3Z", "ÃZ"}, {"\xF0.", "ð."}, {"\xFF,", "ÿ,"}};
        // UTF-8 characters of two, three and four bytes, U+FFFD and U+FEFF among them, each of
        // which must load as itself.
        const QList<char32_t> characters{U'é', U'ß', U'\u07FF', U'€', U'\uFFFD', U'\uFEFF', U'\U0001F3B5', U'\U0010FFFF'};
        // A fixed seed makes each row's text the same on every run.
        std::mt19937 random(seed);
        QByteArray bytes;
        QString text;
        for (int piece = 0; piece < 3000; ++piece) {
            // The last pieces are no ASCII, and so come near the bytes still to be read.
            const unsigned kind = piece < 2980 ? random() % 10 : 5 + random() % 4;
            if (kind < 5) {
                const int length = int(random() % 40) + 1;
                for (int i = 0; i < length; ++i) {
                    // Printable ASCII only, 0x20 to 0x7E, so no run adds a line end or a byte
                    // above 0x7F.
                    const char c = char(0x20 + random() % 0x5F);
                    bytes += c;
                    text += QLatin1Char(c);
                }
            } else if (kind < 7 && utf8) {
                const QString character = QString::fromUcs4(&characters[random() % characters.size()], 1);
                bytes += character.toUtf8();
                text += character;
            } else if (kind < 9) {
                const Piece &lone = western[random() % western.size()];
                bytes += lone.bytes;
                text += lone.text;
            } else {
                // CR LF and LF each end one line, so the text gets a single \n either way.
                bytes += random() % 2 ? "\r\n" : "\n";
                text += u'\n';
            }
        }
        writeFile(bytes);
        EntryList expected = english();
        // Splitting on \n gives one entry per line, empty ones included; both sides of the
        // comparison take their order from EntryList.
        QVERIFY(expected.AddEntries(text.split(u'\n')));
        QCOMPARE(load(), expected.Entries());
    }

    // A file can hold more than its size says (a file of the kernel's, one
    // written while it is read): all of it is read.
    void shouldReadAFileLongerThanItsSize()
    {
        // The list file's name becomes a link to /proc/self/comm, whose size reads as 0 though it
        // holds the process name; QFileInfo follows the link.
        QVERIFY(QFile::link("/proc/self/comm", ListFile::FileName));
        QCOMPARE(QFileInfo(ListFile::FileName).size(), 0);
        QFile comm("/proc/self/comm");
        QVERIFY(comm.open(QIODevice::ReadOnly));
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        QVERIFY(!name.isEmpty());
        // The load runs in this same process, so it reads the same name the test read.
        QCOMPARE(load(), QStringList{name});
    }

    void shouldSaveTheSameListToTheSameBytes()
    {
        // Case variants of one word: the expected order puts "alpha", then "ALPHA", then "Alpha",
        // all before "Zed".
        writeFile("Zed\r\nalpha\r\nALPHA\r\nAlpha\r\n");
        const QStringList first = load();
        QCOMPARE(first, (QStringList{"alpha", "ALPHA", "Alpha", "Zed"}));
        const QByteArray once = saved(first);
        // Further load and save rounds must reach the same bytes each time, so the order among
        // case variants must not change between saves.
        QCOMPARE(saved(load()), once);
        QCOMPARE(saved(load()), once);
    }

    void shouldStartEmptyWithoutAFileAndCreateNone()
    {
        // A missing file gives NoFile, not Complete, and the load must not create it.
        QCOMPARE(load(ListFile::LoadResult::NoFile), QStringList{});
        QVERIFY(!QFile::exists(ListFile::FileName));
    }

    void shouldKeepOneTenMegabyteLine()
    {
        const QString line(10 * 1024 * 1024, QChar(u'x'));
        // The 10,485,760-character line with CR LF, then "a" with CR LF, come to line.size() + 5
        // bytes, with "a" first.
        QCOMPARE(saved({line, "a"}).size(), line.size() + 5);
        QCOMPARE(load(), (QStringList{"a", line}));
    }

    void shouldKeepTheFirstEntriesOfAnOverlongFile()
    {
        QByteArray bytes;
        for (int i = 40000; i > 0; --i)
            bytes += QByteArray::number(i) + "\r\n";
        writeFile(bytes);
        EntryList list = english();
        QString buffer;
        const auto result = ListFile::LoadList(list, buffer);
        // A list cut at the limit loads as Incomplete, and its reason names the limit as "32,767".
        QCOMPARE(result.status, ListFile::LoadResult::Incomplete);
        QVERIFY(result.reason.contains("32,767"));
        QCOMPARE(list.EntryCount(), EntryList::MaxEntries);
        // Lines 40000 down to 7234 are the first 32,767 of the file.
        QVERIFY(list.Entries().contains("7234"));
        QVERIFY(!list.Entries().contains("7233"));
        // The load leaves `buffer` equal to "7234", the text of the last line kept.
        QCOMPARE(buffer, QString("7234"));
    }

    void shouldTakeNoMemoryForLinesPastTheLimit()
    {
        // Millions of empty lines: the list takes 32,767 of them, and memory for no more.
        writeFile(QByteArray(32 * 1024 * 1024, '\n'));
        // Writing "5" to /proc/self/clear_refs resets the peak resident size that VmHWM reports,
        // so the peak measured next belongs to this load.
        QFile peak("/proc/self/clear_refs");
        if (!peak.open(QIODevice::WriteOnly) || peak.write("5") != 1)
            QSKIP("this system cannot reset the peak memory of a process");
        peak.close();
        // Peak in KiB just after the reset; the difference checked below is the load's own growth.
        const qint64 before = memoryKiB("VmHWM:");
        EntryList list = english();
        QString buffer;
        const auto result = ListFile::LoadList(list, buffer);
        QCOMPARE(result.status, ListFile::LoadResult::Incomplete);
        QCOMPARE(list.EntryCount(), EntryList::MaxEntries);
        // The file's bytes and their text take 96 MiB; a list of every line would take 768 MiB more.
        QVERIFY2(memoryKiB("VmHWM:") - before < 300 * 1024, qPrintable(QString::number(memoryKiB("VmHWM:") - before)));
    }

    void shouldReportAFolderInPlaceOfTheFile()
    {
        // A folder at the file's name: loading gives Incomplete with a reason, and saving is
        // refused with a reason and leaves the folder in place.
        QVERIFY(QDir().mkdir(ListFile::FileName));
        EntryList list = english();
        QString buffer;
        const auto loaded = ListFile::LoadList(list, buffer);
        QCOMPARE(loaded.status, ListFile::LoadResult::Incomplete);
        QVERIFY(!loaded.reason.isEmpty());
        QVERIFY(list.AddEntry("x"));
        qint16 index = 0;
        const auto result = ListFile::SaveList(list, index);
        QCOMPARE(result.status, ListFile::SaveResult::NotSaved);
        QVERIFY(!result.reason.isEmpty());
        QVERIFY(QFileInfo(ListFile::FileName).isDir());
    }

    void shouldReportAFileThatCannotBeRead()
    {
        writeFile("secret\r\n");
        // No permission bits at all, so even the owner cannot read the file; root ignores that,
        // which is why the load runs through inChild.
        QVERIFY(QFile::setPermissions(ListFile::FileName, QFile::Permissions()));
        QByteArray reason;
        const int status = inChild(folder->dir.path(), [](int out) {
            EntryList list = english();
            QString buffer;
            const auto result = ListFile::LoadList(list, buffer);
            send(out, result.reason);
            // Exit 0 only for Incomplete with nothing loaded; the reason sent must be exactly
            // "Permission denied".
            return result.status == ListFile::LoadResult::Incomplete && list.EntryCount() == 0 ? 0 : 1;
        }, &reason);
        QCOMPARE(status, 0);
        QCOMPARE(QString::fromUtf8(reason), QString("Permission denied"));
    }

    void shouldSaveInPlaceInAReadOnlyFolder()
    {
        writeFile("old\r\n");
        QByteArray reason;
        // In the child the folder becomes read-only (0555), so no new file can be made beside the
        // list; the save must still succeed by writing into the existing file.
        const int status = saveInChild(folder->dir.path(), &reason, [] { chmod(".", 0555); });
        // Restored before any check that may return early, so the folder is writable again
        // whatever the outcome.
        chmod(QFile::encodeName(folder->dir.path()).constData(), 0700);
        QVERIFY2(status == 0, reason.constData());
        QCOMPARE(fileBytes(), QByteArray("x\r\ny\r\n"));
    }

    // Another program appending while an in-place save keeps its rescue copy:
    // nothing is written over its line, which is left to the caller's merge.
    void shouldLeaveWhatIsAppendedDuringAnInPlaceSaveToTheMerge()
    {
        writeFile("old\r\n");
        QByteArray reason;
        const int status = inChild(folder->dir.path(), [](int out) {
            chmod(".", 0555); // no new file beside it: the save writes into the old one
            EntryList list = english();
            if (!list.AddEntries({"x", "y"}))
                return 2;
            ListFile::SaveHooks hooks;
            // Runs just before the in-place write, given the old bytes; it appends a line as
            // another program would, and ends the child with 3 if the old bytes differ or the
            // append fails.
            hooks.beforeInPlace = [](const QByteArray &old, const QByteArray &) {
                QFile file(ListFile::FileName);
                if (old != "old\r\n" || !file.open(QIODevice::Append) || file.write("appended\r\n") != 10)
                    _exit(3);
            };
            qint16 index = 0;
            const auto result = ListFile::SaveList(list, index, std::nullopt, nullptr, hooks);
            send(out, result.reason);
            // The test expects Changed here, and the final bytes show the save wrote nothing over
            // the appended line.
            return result.status == ListFile::SaveResult::Changed ? 0 : 1;
        }, &reason);
        chmod(QFile::encodeName(folder->dir.path()).constData(), 0700);
        QVERIFY2(status == 0, reason.constData());
        QCOMPARE(fileBytes(), QByteArray("old\r\nappended\r\n"));
    }

    void shouldKeepTheOldFileWhenItCannotBeWritten_data()
    {
        QTest::addColumn<bool>("folderWritable");
        QTest::newRow("read-only file") << true;
        QTest::newRow("read-only file in read-only folder") << false;
    }
    void shouldKeepTheOldFileWhenItCannotBeWritten()
    {
        QFETCH(bool, folderWritable);
        writeFile("old\r\n");
        QByteArray reason;
        // The file is made read-only inside the child, whose user owns it after the hand-over; in
        // the second row the folder is too, which rules out a new file beside it as well.
        const int status = saveInChild(folder->dir.path(), &reason, [folderWritable] {
            chmod(ListFile::FileName, 0444);
            if (!folderWritable)
                chmod(".", 0555);
        });
        chmod(QFile::encodeName(folder->dir.path()).constData(), 0700);
        QCOMPARE(status, 1);
        QVERIFY(!reason.isEmpty());
        QCOMPARE(fileBytes(), QByteArray("old\r\n"));
        // Only the list file remains: the failed save leaves no temporary file behind.
        QCOMPARE(QDir().entryList(QDir::Files), QStringList{ListFile::FileName});
    }

    void shouldKeepTheOldFileWhenASaveBreaksOffMidway()
    {
        // The old file comes from a full save, so its bytes are what a good save produces.
        const QByteArray old = saved({"first", "second"});
        QByteArray reason;
        const int status = inChild(folder->dir.path(), [](int out) {
            // Writes past 4 KiB fail as on a full disk, instead of killing the process.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{4096, 4096};
            setrlimit(RLIMIT_FSIZE, &limit);
            EntryList list = english();
            QStringList many;
            // With CR LF these 2000 titles take 38,890 bytes, far past the 4,096 allowed.
            for (int i = 0; i < 2000; ++i)
                many.append(QStringLiteral("Artist %1 - Song").arg(i));
            if (!list.AddEntries(many))
                return 2;
            qint16 index = 0;
            const auto result = ListFile::SaveList(list, index);
            send(out, result.reason);
            return result.status == ListFile::SaveResult::Saved ? 0 : 1;
        }, &reason);
        QCOMPARE(status, 1);
        // The reason carries the system's text for the failed write, which contains "too large".
        QVERIFY2(reason.contains("too large"), reason.constData());
        QCOMPARE(fileBytes(), old);
        QCOMPARE(QDir().entryList(QDir::Files), QStringList{ListFile::FileName});
    }

    // Each of these reads without waiting and without taking a line of it for a
    // title, in a child that a hang would leave stuck: the test then fails.
    void shouldNotLoadWhatIsNotAList_data()
    {
        QTest::addColumn<QString>("make");
        QTest::addColumn<QString>("reason");
        QTest::newRow("FIFO") << "fifo" << "the file is not a regular file";
        QTest::newRow("link to /dev/zero") << "zero" << "the file is not a regular file";
        QTest::newRow("folder") << "folder" << "the file is not a regular file";
        // Cut to 200 MiB, a sparse file past the 64 MiB bound, though its first lines are text.
        QTest::newRow("past the size bound") << "huge" << "the file is larger than 64 MiB";
        QTest::newRow("binary") << "binary" << "the file does not look like a text file";
        // A NUL within UTF-16 text marks the file as not text, and so does an odd byte count: the
        // last row has 13 bytes after the mark.
        QTest::newRow("UTF-16 holding NUL") << "utf16nul" << "the file does not look like a text file";
        QTest::newRow("UTF-16 with an odd byte at the end") << "utf16odd" << "the file does not look like a text file";
    }
    void shouldNotLoadWhatIsNotAList()
    {
        QFETCH(QString, make);
        QFETCH(QString, reason);
        const QByteArray name(ListFile::FileName);
        QCOMPARE(chmod(QFile::encodeName(folder->dir.path()).constData(), 0755), 0); // the child may be nobody
        // Each branch puts one kind of thing at the file's name; opening the FIFO for reading
        // would wait until some writer opened it.
        if (make == "fifo")
            QCOMPARE(mkfifo(name, 0600), 0);
        else if (make == "zero")
            QVERIFY(QFile::link("/dev/zero", ListFile::FileName));
        else if (make == "folder")
            QVERIFY(QDir().mkdir(ListFile::FileName));
        else if (make == "huge") {
            writeFile("first\r\nsecond\r\n");
            QCOMPARE(truncate(name, 200 * 1024 * 1024), 0);
        } else if (make == "binary")
            writeFile(QByteArray("\x7F" "ELF\x02\x01\x01\0\0\0\0\r\nname\r\n", 19));
        else if (make == "utf16nul")
            writeFile(QByteArray("\xFF\xFE" "a\0\0\0b\0", 8));
        else
            writeFile(QByteArray("\xFF\xFE" "a\0\r\0\n\0b\0\r\0\n\0c", 15));
        const auto [status, message] = [&] {
            QByteArray text;
            const int code = inChild(folder->dir.path(), [](int out) {
                // alarm ends a child that hangs, as on opening the FIFO; inChild then returns -1
                // and the status check fails.
                alarm(20);
                EntryList list = english();
                QString buffer;
                const auto result = ListFile::LoadList(list, buffer);
                send(out, result.reason);
                // For an Incomplete load the exit code is the number of entries taken, so 0 also
                // proves no line was taken as a title; any other status gives 99.
                return result.status == ListFile::LoadResult::Incomplete ? list.EntryCount() : 99;
            }, &text, false);
            return std::pair(code, QString::fromUtf8(text));
        }();
        QCOMPARE(message, reason.replace("mp3.txt", QDir::currentPath() + "/mp3.txt")); // named by its full path
        QCOMPARE(status, 0); // no title taken from it
        QVERIFY(QFileInfo(ListFile::FileName).exists());
    }

    void shouldWriteInPlaceWithoutDamageOnAFullDisk()
    {
        // 400 titles of 100 characters, 102 bytes each with CR LF, make 40,800 bytes; the
        // 600-title save needs 61,200, past the 49,152-byte limit, so it fails partway through
        // writing in place.
        const QStringList old = titles(400, 100); // about 40 KB
        const QByteArray oldBytes = saved(old);
        // A file-size limit of 48 KB stands for the disk filling up, for root as well.
        const auto limited = [] {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{48 * 1024, 48 * 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
            chmod(".", 0555); // no new file beside it: the save writes into the old one
        };
        QByteArray reason;
        int status = saveInChild(folder->dir.path(), &reason, limited, titles(600, 100));
        QCOMPARE(status, 1);
        QCOMPARE(QString::fromUtf8(reason), QString("File too large"));
        // The failed in-place write must leave the old bytes as they were, not partly overwritten.
        QCOMPARE(fileBytes(), oldBytes);

        // Three titles of 15 characters, 51 bytes with CR LF, fit within the limit, and the file
        // must shrink to them.
        status = saveInChild(folder->dir.path(), &reason, limited, titles(3, 10));
        chmod(QFile::encodeName(folder->dir.path()).constData(), 0700);
        QVERIFY2(status == 0, reason.constData());
        QCOMPARE(fileBytes(), saved(titles(3, 10))); // cut to its new length
    }

    void shouldKeepTheFileWithItsOwnerAndGroup()
    {
        if (geteuid() != 0)
            QSKIP("only root can save a file that belongs to another user");
        writeFile("old\r\n");
        QCOMPARE(chown(ListFile::FileName, Nobody, Nobody), 0);
        QCOMPARE(chmod(ListFile::FileName, 0640), 0);
        // Root saves over a file owned by Nobody with mode 0640; the saved file keeps that owner,
        // group and mode.
        saved({"new"});
        struct stat info = statOf(ListFile::FileName);
        QCOMPARE(info.st_uid, Nobody);
        QCOMPARE(info.st_gid, Nobody);
        QCOMPARE(info.st_mode & 07777, 0640u);

        // Someone else's file, writable for all, in a folder anyone may write: the
        // owner cannot be given away, so the file is rewritten in place, still theirs.
        QCOMPARE(chown(ListFile::FileName, 0, 0), 0);
        QCOMPARE(chmod(ListFile::FileName, 0666), 0);
        QCOMPARE(chmod(QFile::encodeName(folder->dir.path()).constData(), 0777), 0);
        // The file's inode before this save, to tell a rewrite in place from a replacement.
        const ino_t inode = info.st_ino;
        QByteArray reason;
        // The save runs as Nobody with no hand-over, so the file stays root's; success and an
        // unchanged inode show it was rewritten in place.
        const int status = saveInChild(folder->dir.path(), &reason, {}, {"by another user"}, false);
        QVERIFY2(status == 0, reason.constData());
        info = statOf(ListFile::FileName);
        QCOMPARE(info.st_uid, 0u);
        QCOMPARE(info.st_ino, inode);
        QCOMPARE(fileBytes(), QByteArray("by another user\r\n"));
    }

    void shouldReplaceOnlyTheFileItWasToldOf()
    {
        writeFile("theirs\r\n");
        // The state a caller would hold after reading the file; moving modifiedNs back by one
        // nanosecond is enough to make it stale.
        ListFile::FileState expected = ListFile::CurrentState();
        QVERIFY(expected.exists);
        expected.modifiedNs -= 1; // as if read before someone wrote it
        EntryList list = english();
        QVERIFY(list.AddEntry("mine"));
        qint16 index = 0;
        // A stale state and a default FileState both give Changed, and the other program's bytes
        // stay as they are.
        QCOMPARE(ListFile::SaveList(list, index, expected).status, ListFile::SaveResult::Changed);
        QCOMPARE(ListFile::SaveList(list, index, ListFile::FileState{}).status, ListFile::SaveResult::Changed);
        QCOMPARE(fileBytes(), QByteArray("theirs\r\n"));
        const auto result = ListFile::SaveList(list, index, ListFile::CurrentState());
        QCOMPARE(result.status, ListFile::SaveResult::Saved);
        // A successful save returns the state of the file it wrote, equal to what CurrentState
        // reports afterwards.
        QCOMPARE(result.state, ListFile::CurrentState());
        QCOMPARE(fileBytes(), QByteArray("mine\r\n"));
        QCOMPARE(QDir().entryList(QDir::Files), QStringList{ListFile::FileName});
    }

    // A sync engine renames its download into place between a save's last look
    // at the file and its rename: the file it put there comes back to be merged
    // (the save reports being overtaken, with its titles), or, where there was
    // no file, is left as it is for the next attempt.
    void shouldNotReplaceAFileRenamedIntoPlaceUnread_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("engine");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("theirs");
        QTest::addColumn<QByteArray>("after");
        using R = ListFile::SaveResult;
        // With a file already there, the save reports Overtaken and `read` must hold the engine's
        // titles, sorted.
        QTest::newRow("renamed over the file") << QByteArray("old\r\n") << true << int(R::Overtaken)
                                               << QStringList{"from the engine", "old"} << QByteArray("mine\r\n");
        // With no file at first, the engine's file is left exactly as the engine wrote it, and the
        // save reports Changed.
        QTest::newRow("renamed where there was none") << QByteArray() << true << int(R::Changed) << QStringList{}
                                                      << QByteArray("from the engine\r\nold\r\n");
        QTest::newRow("nobody in between") << QByteArray("old\r\n") << false << int(R::Saved) << QStringList{}
                                           << QByteArray("mine\r\n");
    }
    void shouldNotReplaceAFileRenamedIntoPlaceUnread()
    {
        QFETCH(QByteArray, before);
        QFETCH(bool, engine);
        QFETCH(int, status);
        QFETCH(QStringList, theirs);
        QFETCH(QByteArray, after);
        if (!before.isEmpty())
            writeFile(before);
        EntryList list = english();
        QVERIFY(list.AddEntry("mine"));
        ListFile::SaveHooks hooks;
        if (engine)
            hooks.beforeReplace = [](const QByteArray &) {
                QFile download(".mp3.txt.download");
                QVERIFY(download.open(QIODevice::WriteOnly));
                QCOMPARE(download.write("from the engine\r\nold\r\n"), 22);
                download.close();
                QCOMPARE(::rename(".mp3.txt.download", "mp3.txt"), 0); // over it, as an engine does
            };
        EntryList read = english();
        qint16 index = 0;
        const auto result = ListFile::SaveList(list, index, ListFile::CurrentState(), &read, hooks);
        QCOMPARE(int(result.status), status);
        if (status == int(ListFile::SaveResult::Overtaken))
            QCOMPARE(read.Entries(), theirs);
        QCOMPARE(fileBytes(), after);
        // Hidden files included: neither the download nor a temporary of the save may remain.
        QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList{ListFile::FileName});
    }

    void shouldSaveThroughASymbolicLink()
    {
        QVERIFY(QDir().mkdir("lists"));
        // The link's target does not exist yet; the save must create it inside lists and leave the
        // list file's name a link.
        QVERIFY(QFile::link("lists/mine.txt", ListFile::FileName));
        saved({"linked"});
        QVERIFY(QFileInfo(ListFile::FileName).isSymLink());
        QFile target("lists/mine.txt");
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), QByteArray("linked\r\n"));
        QCOMPARE(QDir("lists").entryList(QDir::Files), QStringList{"mine.txt"});
    }

    // Whatever the program writes it reads back whole: a list past the bound,
    // however it came to be, is refused with nothing written.
    void shouldSaveOnlyWhatItReadsBackWhole_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("added"); // added to the list loaded from the file, if not empty
        QTest::addColumn<bool>("saves");
        // 32,001 lines of CR LF text, exactly MaxFileBytes in all.
        QByteArray exact;
        exact.reserve(ListFile::MaxFileBytes);
        // Each line is "Title " (6 bytes), a 5-digit number, 2084 x and CR LF, 2097 bytes in all;
        // 32000 of them make 67,104,000 bytes.
        for (int i = 0; i < 32000; ++i)
            exact += QByteArray("Title ") + QByteArray::number(i).rightJustified(5, '0') + QByteArray(2084, 'x') + "\r\n";
        // The last line pads to exactly MaxFileBytes: with the 67,108,864 the refusal names, it
        // gets 67,108,864 - 67,104,000 - 7 = 4,857 y between "Last " and CR LF.
        exact += "Last " + QByteArray(ListFile::MaxFileBytes - exact.size() - 7, 'y') + "\r\n";
        QTest::newRow("CR LF list of exactly the bound") << exact << QString() << true;
        // "z" adds 3 bytes with CR LF, so this save would pass the bound and must be refused.
        QTest::newRow("a title more than the bound takes") << exact << "z" << false;
        // LF lines: under the bound, and over it with CR LF.
        QByteArray lf;
        // MaxEntries lines of 2048 bytes with LF: 32,767 × 2048 = 67,106,816, under the bound, but
        // with CR LF each takes 2049, 67,139,583 in all, over it.
        for (int i = 0; i < EntryList::MaxEntries; ++i)
            lf += QByteArray("Title ") + QByteArray::number(i).rightJustified(5, '0') + QByteArray(2036, 'x') + "\n";
        QTest::newRow("LF list near the bound") << lf << QString() << false;
        // Windows-1252 letters take two bytes each in UTF-8.
        QByteArray western;
        // 19000 lines of "Caf", a number of one to five digits and 2000 bytes 0xE9, 38,178,890
        // bytes in all; each 0xE9 loads as é, two bytes in UTF-8, so a save would need 38,000,000
        // more.
        for (int i = 0; i < 19000; ++i)
            western += QByteArray("Caf") + QByteArray::number(i) + QByteArray(2000, '\xE9') + "\r\n";
        QTest::newRow("Windows-1252 list of 38 MiB") << western << QString() << false;
    }
    void shouldSaveOnlyWhatItReadsBackWhole()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, added);
        QFETCH(bool, saves);
        QVERIFY(file.size() <= ListFile::MaxFileBytes);
        writeFile(file);
        EntryList list = english();
        QString buffer;
        QCOMPARE(ListFile::LoadList(list, buffer).status, ListFile::LoadResult::Complete);
        if (!added.isEmpty())
            QVERIFY(list.AddEntry(added));
        qint16 index = 0;
        const auto result = ListFile::SaveList(list, index);
        QCOMPARE(result.status, saves ? ListFile::SaveResult::Saved : ListFile::SaveResult::NotSaved);
        if (!saves) {
            QVERIFY2(result.reason.contains("more than the 67,108,864"), qPrintable(result.reason));
            // A refused save leaves the file's bytes as they were read.
            QCOMPARE(fileBytes(), file);
        }
        QVERIFY(QFileInfo(ListFile::FileName).size() <= ListFile::MaxFileBytes);
        QCOMPARE(QDir().entryList(QDir::Files), QStringList{ListFile::FileName});
        EntryList again = english();
        QCOMPARE(ListFile::LoadList(again, buffer).status, ListFile::LoadResult::Complete);
        // When the save with an added title was refused, the reread list lacks exactly that title;
        // otherwise the counts match.
        QCOMPARE(again.EntryCount(), list.EntryCount() - (saves ? 0 : !added.isEmpty()));
    }

    // Where the list goes, made of links, files and what is neither. `saved`
    // names the file that holds the list afterwards; otherwise the save is
    // refused, with `reason`, before any question, and nothing changes.
    void shouldWriteOnlyAFileAtTheEndOfTheLinks_data()
    {
        QTest::addColumn<QString>("make");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("reason"); // <here>: the working folder's full path
        // The chain ends at a file not yet made; the save must create it where the last link
        // points, other/missing.txt.
        QTest::newRow("two links to a file yet to be made") << "chain to missing" << "other/missing.txt" << "";
        // The list file's name, then hop1 through hop30: 31 links before the file.
        QTest::newRow("thirty links to a file") << "thirty links" << "other/end.txt" << "";
        QTest::newRow("link to a FIFO in another folder")
            << "link to FIFO" << "" << "the file is a link to <here>/other/fifo, which is a FIFO, not a file";
        QTest::newRow("link to a device") << "link to device" << "" << "the file is a link to /dev/null, which is a device, not a file";
        QTest::newRow("link to a socket") << "link to socket" << "" << "the file is a link to <here>/other/socket, which is a socket, not a file";
        QTest::newRow("link to a folder") << "link to folder" << "" << "the file is a link to <here>/other, which is a folder, not a file";
        QTest::newRow("loop of two links") << "loop" << "" << "the file is a link that leads back to itself";
        QTest::newRow("read-only file") << "read-only" << "" << "the file is read-only";
        QTest::newRow("link to a read-only file") << "link to read-only" << "" << "the file is read-only";
    }
    void shouldWriteOnlyAFileAtTheEndOfTheLinks()
    {
        QFETCH(QString, make);
        QFETCH(QString, saved);
        QFETCH(QString, reason);
        reason.replace("<here>", QDir::currentPath());
        QVERIFY(QDir().mkdir("other"));
        // QCOMPARE inside the lambda returns only from the lambda, so a failed symlink is recorded
        // and the setup goes on.
        const auto link = [](const char *to, const char *from) { QCOMPARE(symlink(to, from), 0); };
        if (make == "chain to missing") {
            QVERIFY(QDir().mkdir("links"));
            link("links/hop", ListFile::FileName);
            link("../other/missing.txt", "links/hop"); // relative to the link's own folder
        } else if (make == "thirty links") {
            link("hop1", ListFile::FileName);
            for (int i = 1; i < 30; ++i)
                link(qPrintable(QString("hop%1").arg(i + 1)), qPrintable(QString("hop%1").arg(i)));
            link("other/end.txt", "hop30");
            QFile end("other/end.txt");
            QVERIFY(end.open(QIODevice::WriteOnly));
            end.write("old\r\n");
        } else if (make == "link to FIFO") {
            QCOMPARE(mkfifo("other/fifo", 0600), 0);
            link("hop", ListFile::FileName);
            link("other/fifo", "hop");
        } else if (make == "link to device") {
            link("/dev/null", ListFile::FileName);
        } else if (make == "link to socket") {
            // Binding a Unix socket makes a socket entry at other/socket, which stays after the
            // descriptor is closed.
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, "other/socket");
            QCOMPARE(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            close(fd);
            link("other/socket", ListFile::FileName);
        } else if (make == "link to folder") {
            link("other", ListFile::FileName);
        } else if (make == "loop") {
            link("loop.txt", ListFile::FileName);
            // The file's name and loop.txt point at each other.
            link(ListFile::FileName, "loop.txt");
        } else if (make == "read-only") {
            writeFile("old\r\n");
            QCOMPARE(chmod(ListFile::FileName, 0444), 0);
        } else {
            QFile end("other/end.txt");
            QVERIFY(end.open(QIODevice::WriteOnly));
            end.write("old\r\n");
            QCOMPARE(chmod("other/end.txt", 0444), 0);
            link("other/end.txt", ListFile::FileName);
        }
        // What is there, each entry as its type and its target or bytes.
        const auto snapshot = [] {
            QStringList seen;
            for (const QString &dir : {QString("."), QString("other")})
                for (const QFileInfo &entry : QDir(dir).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
                    struct stat info;
                    lstat(QFile::encodeName(entry.filePath()).constData(), &info);
                    QFile file(entry.filePath());
                    // lstat, not stat, so a link is recorded as a link; only regular files are
                    // opened, so the FIFO and socket are never read.
                    const QByteArray bytes = S_ISREG(info.st_mode) && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                    // The mode in octal and the inode are part of each line, so a file replaced by
                    // a new one with the same bytes still shows as a change.
                    seen.append(QString("%1 %2 %3 %4 %5").arg(entry.filePath()).arg(info.st_mode, 0, 8).arg(info.st_ino)
                                    .arg(entry.symLinkTarget(), QString::fromUtf8(bytes)));
                }
            return seen;
        };
        const QStringList before = snapshot();
        // CannotBeWritten gives the refusal the save will give, or an empty string where the file
        // can be written.
        QCOMPARE(ListFile::CannotBeWritten(), reason);
        EntryList list = english();
        QVERIFY(list.AddEntry("new"));
        qint16 index = 0;
        const auto result = ListFile::SaveList(list, index);
        if (saved.isEmpty()) {
            QCOMPARE(result.status, ListFile::SaveResult::NotSaved);
            QCOMPARE(result.reason, reason);
            QCOMPARE(snapshot(), before);
            return;
        }
        QVERIFY2(result.status == ListFile::SaveResult::Saved, qPrintable(result.reason));
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("new\r\n"));
        QCOMPARE(fileBytes(), QByteArray("new\r\n"));
        // Every link is still a link, and nothing else was made.
        const QFileInfoList links = QDir().entryInfoList(QDir::System | QDir::Files)
                                    + QDir("links").entryInfoList(QDir::System | QDir::Files);
        // QDir::System lets links to missing targets into the listing; every entry found in the
        // working folder and in links must still be a link, so the save replaced none of them with
        // a file.
        QVERIFY(!links.isEmpty());
        for (const QFileInfo &entry : links)
            QVERIFY2(entry.isSymLink(), qPrintable(entry.filePath()));
        QCOMPARE(QDir("other").entryList(QDir::Files), QStringList{QFileInfo(saved).fileName()});
    }

    // Temporary files left by saves that died go at the next save; one that a
    // running save holds stays, and so does every other file.
    void shouldRemoveTheTemporariesOfSavesThatDied()
    {
        writeFile("old\r\n");
        // The two names the save must remove; the others differ by an uppercase or empty middle
        // part, another suffix or another file's name, and must stay.
        const QStringList left{"mp3.txt.k3j9x2.new", "mp3.txt.0.new"};
        const QStringList others{"mp3.txt.notes", "mp3.txt.ABC.new", "mp3.txt..new", "other.txt.k3j9x2.new"};
        for (const QString &name : left + others + QStringList{"mp3.txt.held.new"}) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("half a list\r\n");
        }
        // Held as a running save holds its own.
        const int held = open("mp3.txt.held.new", O_RDONLY | O_CLOEXEC);
        QVERIFY(held >= 0);
        QCOMPARE(flock(held, LOCK_EX), 0);
        QCOMPARE(saved({"new"}), QByteArray("new\r\n"));
        QStringList expected = others + QStringList{ListFile::FileName, "mp3.txt.held.new"};
        expected.sort();
        QCOMPARE(QDir().entryList(QDir::Files), expected);
        close(held);
        // Once the lock is gone, the next save removes it.
        saved({"newer"});
        expected.removeAll("mp3.txt.held.new");
        QCOMPARE(QDir().entryList(QDir::Files), expected);
    }

    // A replaced file keeps its ACL and extended attributes, and gains none from
    // the folder; a save that cannot give them to a new file writes the old one.
    void shouldKeepTheAclAndAttributes_data()
    {
        QTest::addColumn<QString>("saver");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("owner's save: a new file") << "owner" << true;
        QTest::newRow("the user the ACL lets write: in place") << "ACL user" << false;
        QTest::newRow("no ACL, in a folder with a default ACL") << "default ACL" << true;
        QTest::newRow("an attribute only root may give: in place") << "security attribute" << false;
    }
    void shouldKeepTheAclAndAttributes()
    {
        QFETCH(QString, saver);
        QFETCH(bool, replaced);
        if (geteuid() != 0)
            QSKIP("the ACL names another user, which only root can test");
        writeFile("old\r\n");
        QCOMPARE(chmod(ListFile::FileName, 0640), 0);
        // Runs setfacl and counts only a normal exit with code 0 as success.
        const auto setfacl = [](const QStringList &arguments) {
            QProcess tool;
            tool.start("setfacl", arguments);
            return tool.waitForFinished() && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
        };
        // u:nobody:rw- gives the user Nobody read and write on the file through an access ACL.
        if ((saver == "owner" || saver == "ACL user") && !setfacl({"-m", "u:nobody:rw-", ListFile::FileName}))
            QSKIP("setfacl cannot give this folder's files an ACL (no acl package, or no ACLs on its file system)");
        if (saver == "default ACL" && !setfacl({"-d", "-m", "u:nobody:rw-", "."}))
            QSKIP("setfacl cannot give this folder a default ACL");
        if (setxattr(ListFile::FileName, "user.note", "kept", 4, 0) != 0)
            QSKIP("this folder's file system keeps no extended attributes for users");
        if (saver == "security attribute") {
            // The file's owner may read it, but not give it to a new file.
            if (setxattr(ListFile::FileName, "security.songrove", "kept", 4, 0) != 0)
                QSKIP("this system does not let root set an attribute in the security namespace");
            // The file and the folder both go to Nobody, whose save then runs with no hand-over.
            QCOMPARE(chown(ListFile::FileName, Nobody, Nobody), 0);
            QCOMPARE(chown(QFile::encodeName(folder->dir.path()).constData(), Nobody, Nobody), 0);
        }
        const auto attributes = [] {
            QMap<QByteArray, QByteArray> all;
            char names[4096];
            // listxattr fills `names` with NUL-terminated names; split leaves an empty last piece,
            // skipped below, and a failed call (size -1) gives an empty map.
            const ssize_t size = listxattr(ListFile::FileName, names, sizeof names);
            for (const QByteArray &name : QByteArray(names, std::max<ssize_t>(size, 0)).split('\0')) {
                char value[4096];
                const ssize_t length = name.isEmpty() ? -1 : getxattr(ListFile::FileName, name.constData(), value, sizeof value);
                if (length >= 0)
                    all.insert(name, QByteArray(value, length));
            }
            return all;
        };
        const auto before = attributes();
        // Only the two rows that ran setfacl on the file give it an access ACL, which shows as the
        // system.posix_acl_access attribute.
        QCOMPARE(before.contains("system.posix_acl_access"), saver == "owner" || saver == "ACL user");
        const struct stat old = statOf(ListFile::FileName);
        // These two save as Nobody in a folder opened to all (0777); the others save as the test's
        // own user.
        if (saver == "ACL user" || saver == "security attribute") {
            QCOMPARE(chmod(QFile::encodeName(folder->dir.path()).constData(), 0777), 0);
            QByteArray reason;
            QVERIFY2(saveInChild(folder->dir.path(), &reason, {}, {"new"}, false) == 0, reason.constData());
        } else {
            saved({"new"});
        }
        QCOMPARE(fileBytes(), QByteArray("new\r\n"));
        const struct stat now = statOf(ListFile::FileName);
        // `replaced` tells a new file (new inode) from a rewrite in place; mode, owner and the
        // whole attribute map must match either way, so the default-ACL row's new file must gain
        // no ACL from the folder.
        QCOMPARE(now.st_ino != old.st_ino, replaced);
        QCOMPARE(now.st_mode, old.st_mode);
        QCOMPARE(now.st_uid, old.st_uid);
        QCOMPARE(attributes(), before);
        QCOMPARE(QDir().entryList(QDir::Files), QStringList{ListFile::FileName});
    }

    // The kernel refuses to follow another user's link in a sticky folder that
    // anyone may write (fs.protected_symlinks): the program then neither reads
    // nor writes through it.
    void shouldNotFollowALinkTheSystemProtects()
    {
        if (geteuid() != 0)
            QSKIP("only root can give a link to another user");
        // Where the protection is off, root turns it on for this test alone.
        QFile setting("/proc/sys/fs/protected_symlinks");
        // The setting as found, or empty if it cannot be read.
        const QByteArray was = setting.open(QIODevice::ReadOnly) ? setting.readAll().trimmed() : QByteArray();
        setting.close();
        // Writes the old setting back when the test ends, but only if the test changed it.
        const auto restore = qScopeGuard([&] {
            if (was != "1" && setting.open(QIODevice::WriteOnly))
                setting.write(was);
        });
        if (was != "1" && (!setting.open(QIODevice::WriteOnly) || setting.write("1") != 1))
            QSKIP("fs.protected_symlinks is off here and cannot be turned on: the system follows every link");
        setting.close();
        QVERIFY(QDir().mkdir("shared"));
        // 01777 makes a sticky folder anyone may write, owned by root; the link inside goes to
        // Nobody, so the kernel refuses to let root follow it.
        QCOMPARE(chmod("shared", 01777), 0);
        writeFile("mine\r\n");
        QCOMPARE(symlink(qPrintable(folder->dir.path() + "/mp3.txt"), "shared/mp3.txt"), 0);
        QCOMPARE(lchown("shared/mp3.txt", Nobody, Nobody), 0);
        // The load and save run from inside shared, where the list file's name is Nobody's link.
        QVERIFY(QDir::setCurrent("shared"));
        EntryList list = english();
        QString buffer;
        const auto loaded = ListFile::LoadList(list, buffer);
        QCOMPARE(loaded.status, ListFile::LoadResult::Incomplete);
        QCOMPARE(list.EntryCount(), 0);
        const QString refusal = "the file is a link that the system does not let this user follow";
        // CannotBeWritten already gives the refusal, and SaveList must return the same text.
        QCOMPARE(ListFile::CannotBeWritten(), refusal);
        QVERIFY(list.AddEntry("through their link"));
        qint16 index = 0;
        const auto result = ListFile::SaveList(list, index);
        // The working folder is made current again before any check, so a failure cannot leave the
        // tests running in shared.
        QVERIFY(QDir::setCurrent(folder->dir.path()));
        QCOMPARE(result.status, ListFile::SaveResult::NotSaved);
        QCOMPARE(result.reason, refusal);
        QCOMPARE(fileBytes(), QByteArray("mine\r\n"));
        QVERIFY(QFileInfo("shared/mp3.txt").isSymLink());
    }

    void shouldSaySoWhenTheFolderWasDeleted()
    {
        QVERIFY(QDir().mkdir("gone"));
        QVERIFY(QDir::setCurrent("gone"));
        // The current folder is deleted while still current; the save must be NotSaved with that
        // reason.
        QVERIFY(QDir().rmdir(QDir::currentPath()));
        EntryList list = english();
        qint16 index = 0;
        const auto result = ListFile::SaveList(list, index);
        QVERIFY(QDir::setCurrent(folder->dir.path()));
        QCOMPARE(result.status, ListFile::SaveResult::NotSaved);
        QCOMPARE(result.reason, QString("the folder it belongs in has been deleted"));
    }
};

// Runs the tests without a GUI application object; the moc file supplies the generated code that
// Q_OBJECT needs for this class.
QTEST_GUILESS_MAIN(TestListFile)
#include "tst_listfile.moc"
