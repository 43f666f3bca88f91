#include "listfilehelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

EntryList english() { return EntryList(QLocale(QLocale::English, QLocale::UnitedStates)); }

QStringList load(ListFile::LoadResult::Status expected = ListFile::LoadResult::Complete)
{
    EntryList list = english();
    QString buffer;
    const auto result = ListFile::LoadList(list, buffer);
    [&] { QCOMPARE(result.status, expected); }();
    return list.Entries();
}

QByteArray saved(const QStringList &entries)
{
    EntryList list = english();
    [&] { QVERIFY(list.AddEntries(entries)); }();
    qint16 index = 0;
    const auto result = ListFile::SaveList(list, index);
    [&] { QVERIFY2(result.saved, qPrintable(result.reason)); QCOMPARE(index, list.EntryCount()); }();
    return fileBytes();
}

// Runs `step` in a child process, as an unprivileged user when the tests run as
// root (who ignores file permissions), with `dir` handed over to that user.
// Returns the child's exit code; `message` receives what it wrote to `out`.
int inChild(const QString &dir, const std::function<int(int out)> &step, QByteArray *message = nullptr)
{
    constexpr uid_t Nobody = 65534;
    if (geteuid() == 0) {
        for (const QString &name : QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            (void)!chown(QFile::encodeName(dir + u'/' + name).constData(), Nobody, Nobody);
        (void)!chown(QFile::encodeName(dir).constData(), Nobody, Nobody);
    }
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (geteuid() == 0 && (setgid(Nobody) != 0 || setuid(Nobody) != 0))
            _exit(99);
        _exit(step(fds[1]));
    }
    close(fds[1]);
    QByteArray text;
    char chunk[256];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (message)
        *message = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void send(int out, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    (void)!write(out, bytes.constData(), size_t(bytes.size()));
}

// Saves "x" and "y" in a child; exit code 0 when saved, 1 when not (reason sent).
int saveInChild(const QString &dir, QByteArray *reason, const std::function<void()> &prepare = {})
{
    return inChild(dir, [&](int out) {
        if (prepare)
            prepare();
        EntryList list = english();
        if (!list.AddEntries({"x", "y"}))
            return 2;
        qint16 index = 0;
        const auto result = ListFile::SaveList(list, index);
        send(out, result.reason);
        return result.saved ? 0 : 1;
    }, reason);
}

} // namespace

class TestListFile : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkingFolder> folder;

private slots:
    void init()
    {
        folder = std::make_unique<WorkingFolder>();
        QVERIFY(folder->isValid());
    }
    void cleanup() { folder.reset(); }

    void shouldStoreEachEntryAsOneLineVerbatim_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty list") << QStringList{} << QByteArray();
        QTest::newRow("a and b") << QStringList{"b", "a"} << QByteArray("a\r\nb\r\n");
        QTest::newRow("empty entry") << QStringList{"x", ""} << QByteArray("\r\nx\r\n");
        QTest::newRow("comma") << QStringList{"Artist, Song"} << QByteArray("Artist, Song\r\n");
        QTest::newRow("double quotes") << QStringList{"\"Quoted\" - \"x,y\""} << QByteArray("\"Quoted\" - \"x,y\"\r\n");
        QTest::newRow("spaces and tabs") << QStringList{"  lead", "\ttab\t", "trail  "}
                                         << QByteArray("\ttab\t\r\n  lead\r\ntrail  \r\n");
        QTest::newRow("accents") << QStringList{"Beyoncé", "Édith Piaf - Non, je ne regrette rien"}
                                 << QByteArray("Beyonc\xC3\xA9\r\n\xC3\x89" "dith Piaf - Non, je ne regrette rien\r\n");
        QTest::newRow("emoji") << QStringList{"\U0001F3B5 tune"} << QByteArray("\xF0\x9F\x8E\xB5 tune\r\n");
        QTest::newRow("NUL") << QStringList{QString::fromUtf8("a\0b", 3)} << QByteArray("a\0b\r\n", 5);
        QTest::newRow("leading BOM character") << QStringList{QString(QChar(0xFEFF)) + "x"}
                                               << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFx\r\n");
    }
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
        QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << QStringList{"", "a", "b"};
        QTest::newRow("no final line end") << QByteArray("a\r\nb") << QStringList{"a", "b"};
        QTest::newRow("only a line end") << QByteArray("\r\n") << QStringList{""};
        QTest::newRow("BOM skipped") << QByteArray("\xEF\xBB\xBFz\r\na\r\n") << QStringList{"a", "z"};
        QTest::newRow("Windows-1252") << QByteArray("Beyonc\xE9\r\n\x93Hi\x94 \x80\r\n")
                                      << QStringList{"“Hi” €", "Beyoncé"};
        QTest::newRow("UTF-8 and 1252 lines mixed") << QByteArray("caf\xC3\xA9\r\ncaf\xE9\r\n")
                                                    << QStringList{"café", "café"};
        QTest::newRow("1252 line before UTF-8 line") << QByteArray("caf\xE9\r\n\xC3\xA9t\xC3\xA9\r\n")
                                                      << QStringList{"café", "été"};
        QTest::newRow("invalid bytes") << QByteArray("\xFF\xFE x\r\n") << QStringList{"ÿþ x"};
        QTest::newRow("cut UTF-8 sequence at end") << QByteArray("ok\r\nend\xC3") << QStringList{"endÃ", "ok"};
    }
    void shouldReadOneEntryPerLine()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, entries);
        writeFile(bytes);
        QCOMPARE(load(), entries);
    }

    void shouldSaveTheSameListToTheSameBytes()
    {
        writeFile("Zed\r\nalpha\r\nALPHA\r\nAlpha\r\n");
        const QStringList first = load();
        QCOMPARE(first, (QStringList{"alpha", "ALPHA", "Alpha", "Zed"}));
        const QByteArray once = saved(first);
        QCOMPARE(saved(load()), once);
        QCOMPARE(saved(load()), once);
    }

    void shouldStartEmptyWithoutAFileAndCreateNone()
    {
        QCOMPARE(load(ListFile::LoadResult::NoFile), QStringList{});
        QVERIFY(!QFile::exists(ListFile::FileName));
    }

    void shouldKeepOneTenMegabyteLine()
    {
        const QString line(10 * 1024 * 1024, QChar(u'x'));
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
        QCOMPARE(result.status, ListFile::LoadResult::Incomplete);
        QVERIFY(result.reason.contains("32,767"));
        QCOMPARE(list.EntryCount(), EntryList::MaxEntries);
        // Lines 40000 down to 7234 are the first 32,767 of the file.
        QVERIFY(list.Entries().contains("7234"));
        QVERIFY(!list.Entries().contains("7233"));
        QCOMPARE(buffer, QString("7234"));
    }

    void shouldReportAFolderInPlaceOfTheFile()
    {
        QVERIFY(QDir().mkdir(ListFile::FileName));
        EntryList list = english();
        QString buffer;
        const auto loaded = ListFile::LoadList(list, buffer);
        QCOMPARE(loaded.status, ListFile::LoadResult::Incomplete);
        QVERIFY(!loaded.reason.isEmpty());
        QVERIFY(list.AddEntry("x"));
        qint16 index = 0;
        const auto result = ListFile::SaveList(list, index);
        QVERIFY(!result.saved);
        QVERIFY(!result.reason.isEmpty());
        QVERIFY(QFileInfo(ListFile::FileName).isDir());
    }

    void shouldReportAFileThatCannotBeRead()
    {
        writeFile("secret\r\n");
        QVERIFY(QFile::setPermissions(ListFile::FileName, QFile::Permissions()));
        QByteArray reason;
        const int status = inChild(folder->dir.path(), [](int out) {
            EntryList list = english();
            QString buffer;
            const auto result = ListFile::LoadList(list, buffer);
            send(out, result.reason);
            return result.status == ListFile::LoadResult::Incomplete && list.EntryCount() == 0 ? 0 : 1;
        }, &reason);
        QCOMPARE(status, 0);
        QCOMPARE(QString::fromUtf8(reason), QString("Permission denied"));
    }

    void shouldSaveInPlaceInAReadOnlyFolder()
    {
        writeFile("old\r\n");
        QByteArray reason;
        const int status = saveInChild(folder->dir.path(), &reason, [] { chmod(".", 0555); });
        chmod(QFile::encodeName(folder->dir.path()).constData(), 0700);
        QVERIFY2(status == 0, reason.constData());
        QCOMPARE(fileBytes(), QByteArray("x\r\ny\r\n"));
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
        const int status = saveInChild(folder->dir.path(), &reason, [folderWritable] {
            chmod(ListFile::FileName, 0444);
            if (!folderWritable)
                chmod(".", 0555);
        });
        chmod(QFile::encodeName(folder->dir.path()).constData(), 0700);
        QCOMPARE(status, 1);
        QVERIFY(!reason.isEmpty());
        QCOMPARE(fileBytes(), QByteArray("old\r\n"));
        QCOMPARE(QDir().entryList(QDir::Files), QStringList{ListFile::FileName});
    }

    void shouldKeepTheOldFileWhenASaveBreaksOffMidway()
    {
        const QByteArray old = saved({"first", "second"});
        QByteArray reason;
        const int status = inChild(folder->dir.path(), [](int out) {
            // Writes past 4 KiB fail as on a full disk, instead of killing the process.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{4096, 4096};
            setrlimit(RLIMIT_FSIZE, &limit);
            EntryList list = english();
            QStringList many;
            for (int i = 0; i < 2000; ++i)
                many.append(QStringLiteral("Artist %1 - Song").arg(i));
            if (!list.AddEntries(many))
                return 2;
            qint16 index = 0;
            const auto result = ListFile::SaveList(list, index);
            send(out, result.reason);
            return result.saved ? 0 : 1;
        }, &reason);
        QCOMPARE(status, 1);
        QVERIFY2(reason.contains("too large"), reason.constData());
        QCOMPARE(fileBytes(), old);
        QCOMPARE(QDir().entryList(QDir::Files), QStringList{ListFile::FileName});
    }
};

QTEST_GUILESS_MAIN(TestListFile)
#include "tst_listfile.moc"
