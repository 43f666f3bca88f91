#include "journal.h"
#include "entrylist.h"
#include "listfilehelpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>

using Edit = Journal::Edit;
Q_DECLARE_METATYPE(QList<Journal::Edit>)

namespace {

constexpr char WriterVariable[] = "SONGROVE_JOURNAL_WRITER";

Edit added(const QString &title) { return {Edit::Added, title}; }
Edit deleted(const QString &title) { return {Edit::Deleted, title}; }

// Run as a child: opens a journal for the list in the current folder,
// records each argument ("+title", "-title", "rescue:contents", "mark"), and
// is killed before it can clean up, as a window is.
[[noreturn]] void writeAndDie(const QStringList &steps)
{
    Journal journal(Journal::DefaultFolder(), Journal::IdentityOf(ListFile::FileName));
    (void)journal.Recover();
    if (!journal.Open().isEmpty())
        std::_Exit(3);
    for (const QString &step : steps) {
        if (step.startsWith(u'+'))
            (void)journal.Record(Edit::Added, step.mid(1));
        else if (step.startsWith(u'-'))
            (void)journal.Record(Edit::Deleted, step.mid(1));
        else if (step.startsWith(QLatin1String("rescue:")))
            (void)journal.WriteRescue(step.mid(7).toUtf8());
        else if (step == QLatin1String("mark")) {
            struct stat info;
            if (::stat(ListFile::FileName, &info) == 0)
                (void)journal.MarkSaving(info.st_dev, info.st_ino);
        }
    }
    ::raise(SIGKILL);
    std::_Exit(4);
}

QStringList titles(const EntryList &list) { return list.Entries(); }

QString journalFileIn(const QString &folder)
{
    const QStringList names = QDir(folder).entryList({"*.journal"}, QDir::Files);
    return names.size() == 1 ? QDir(folder).filePath(names.first()) : QString();
}

} // namespace

class TestJournal : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkingFolder> folder;

    // A window on the list in the current folder that is killed after `steps`.
    void killedWindow(const QStringList &steps)
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(WriterVariable, "1");
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), steps);
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    }

    Journal newJournal() const
    {
        return Journal(folder->journalFolder(), Journal::IdentityOf(ListFile::FileName));
    }

private slots:
    void init()
    {
        folder = std::make_unique<WorkingFolder>();
        QVERIFY(folder->isValid());
    }
    void cleanup() { folder.reset(); }

    void shouldReadBackEveryRecordWritten()
    {
        Journal journal = newJournal();
        QCOMPARE(journal.Open({added("from a merge")}), QString());
        for (const Edit &edit : {added("Artist - Song"), deleted(""), added("Ünïcödé 日本 \xF0\x9F\x8E\xB5")})
            QCOMPARE(journal.Record(edit.kind, edit.title), QString());
        QFile file(journal.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Journal::Contents contents = Journal::Read(file.readAll());
        QVERIFY(contents.wellFormed);
        QCOMPARE(contents.listPath, QDir::current().absoluteFilePath("mp3.txt"));
        QCOMPARE(contents.edits, (QList<Edit>{added("from a merge"), added("Artist - Song"), deleted(""),
                                              added("Ünïcödé 日本 \xF0\x9F\x8E\xB5")}));
        // Private: titles are nobody else's business.
        QCOMPARE(QFileInfo(folder->journalFolder()).permissions() & 0x0077, QFileDevice::Permissions());
        QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    }

    void shouldGiveBackEveryWholeRecordOfACutJournal_data()
    {
        QTest::addColumn<int>("cut"); // bytes of the last record kept
        // The last record: kind, four bytes of length, "last title", four of CRC.
        for (int cut = 0; cut <= 19; ++cut)
            QTest::addRow("%d of 19 bytes", cut) << cut;
    }
    void shouldGiveBackEveryWholeRecordOfACutJournal()
    {
        QFETCH(int, cut);
        Journal journal = newJournal();
        QCOMPARE(journal.Open(), QString());
        QCOMPARE(journal.Record(Edit::Added, "first"), QString());
        QCOMPARE(journal.Record(Edit::Deleted, "second"), QString());
        QFile file(journal.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        QCOMPARE(journal.Record(Edit::Added, "last title"), QString());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray whole = file.readAll();
        QCOMPARE(whole.size(), before.size() + 19);

        const Journal::Contents contents = Journal::Read(whole.left(before.size() + cut));
        QList<Edit> expected{added("first"), deleted("second")};
        if (cut == 19)
            expected += added("last title");
        QCOMPARE(contents.edits, expected);
        QCOMPARE(contents.validBytes, cut == 19 ? whole.size() : before.size());
    }

    void shouldStopAtADamagedRecord()
    {
        Journal journal = newJournal();
        QCOMPARE(journal.Open(), QString());
        for (const char *title : {"one", "two", "three"})
            QCOMPARE(journal.Record(Edit::Added, title), QString());
        QFile file(journal.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        bytes[bytes.indexOf("two")] = 'T';
        QCOMPARE(Journal::Read(bytes).edits, QList<Edit>{added("one")});
        QVERIFY(!Journal::Read("mp3.txt holds no journal\r\n").wellFormed);
    }

    void shouldReplayOntoAList_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QList<Edit>>("edits");
        QTest::addColumn<QStringList>("result");
        QTest::newRow("adds") << QStringList{"b"} << QList<Edit>{added("c"), added("a"), added("b")}
                              << QStringList{"a", "b", "b", "c"};
        QTest::newRow("deletes one copy") << QStringList{"a", "b", "b"} << QList<Edit>{deleted("b")}
                                          << QStringList{"a", "b"};
        QTest::newRow("delete of a title no longer there")
            << QStringList{"a"} << QList<Edit>{deleted("gone"), deleted("A")} << QStringList{"a"};
        QTest::newRow("added then deleted") << QStringList{} << QList<Edit>{added("x"), deleted("x")}
                                            << QStringList{};
    }
    void shouldReplayOntoAList()
    {
        QFETCH(QStringList, list);
        QFETCH(QList<Edit>, edits);
        QFETCH(QStringList, result);
        EntryList entries;
        QVERIFY(entries.AddEntries(list));
        QCOMPARE(Journal::Replay(entries, edits), 0);
        QCOMPARE(titles(entries), result);
    }

    void shouldTurnOneListIntoAnotherByItsDifference()
    {
        const QStringList from{"a", "b", "b", "c", "d"}, to{"b", "c", "c", "e", "a"};
        EntryList list;
        QVERIFY(list.AddEntries(from));
        QCOMPARE(Journal::Replay(list, Journal::Difference(from, to)), 0);
        EntryList expected;
        QVERIFY(expected.AddEntries(to));
        QCOMPARE(titles(list), titles(expected));
    }

    void shouldBringBackWhatAKilledWindowChanged()
    {
        writeFile("kept\r\ndeleted\r\n");
        killedWindow({"+added", "-deleted", "-not there"});
        Journal journal = newJournal();
        const Journal::Recovered recovered = journal.Recover();
        QCOMPARE(recovered.problems, QStringList());
        QVERIFY(!recovered.rescue);
        QCOMPARE(recovered.edits, (QList<Edit>{added("added"), deleted("deleted"), deleted("not there")}));
        QVERIFY(recovered.lastChange.isValid());

        // Taken over: a second window starting meanwhile finds nothing to replay.
        Journal second = newJournal();
        QVERIFY(!second.Recover().any());

        // Once saved, the killed window's journal is gone and nothing comes back again.
        QCOMPARE(journal.Open(), QString());
        journal.Saved();
        Journal third = newJournal();
        QVERIFY(!third.Recover().any());
        QCOMPARE(QDir(folder->journalFolder()).entryList({"*.journal"}, QDir::Files).size(), 1); // the open one's
    }

    void shouldLeaveARunningWindowsJournalAlone()
    {
        Journal running = newJournal();
        QCOMPARE(running.Open(), QString());
        QCOMPARE(running.Record(Edit::Added, "mine"), QString());
        Journal other = newJournal();
        QVERIFY(!other.Recover().any());
        QFile file(running.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(Journal::Read(file.readAll()).edits, QList<Edit>{added("mine")});
    }

    void shouldLoadTheRescueCopyOverATornFile()
    {
        writeFile("a\r\nb\r\nc\r\n");
        // Killed while writing the list in place: the rescue copy holds it whole,
        // and a change made after it goes on top.
        killedWindow({"+d", "rescue:a\r\nb\r\nc\r\nd\r\n", "+e"});
        writeFile("a\r\nb\r"); // torn
        Journal journal = newJournal();
        const Journal::Recovered recovered = journal.Recover();
        QVERIFY(recovered.rescue);
        QCOMPARE(*recovered.rescue, QByteArray("a\r\nb\r\nc\r\nd\r\n"));
        QCOMPARE(recovered.edits, QList<Edit>{added("e")});
    }

    void shouldNotReplayWhatALandedSaveHolds()
    {
        writeFile("old\r\n");
        // The mark names the file as it is now: the save it announced landed.
        killedWindow({"+saved", "mark", "+after"});
        Journal journal = newJournal();
        QCOMPARE(journal.Recover().edits, QList<Edit>{added("after")});
    }

    void shouldReplayWhatASaveThatDidNotLandMissed()
    {
        writeFile("old\r\n");
        killedWindow({"+unsaved", "mark"});
        // Another file, made while the marked one still exists: never the same one.
        QFile other("other.txt");
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("new file\r\n");
        other.close();
        QVERIFY(::rename("other.txt", "mp3.txt") == 0);
        Journal journal = newJournal();
        QCOMPARE(journal.Recover().edits, QList<Edit>{added("unsaved")});
    }

    // Written whole through a temporary file that takes the journal's place:
    // none is left beside it, and those a killed window left go with its journal.
    void shouldLeaveNoTemporaryFileBehind()
    {
        writeFile("kept\r\n");
        killedWindow({"+added"});
        const QString killed = journalFileIn(folder->journalFolder());
        QVERIFY(!killed.isEmpty());
        const QString rescue = killed.chopped(QStringLiteral("journal").size()) + QStringLiteral("rescue");
        const QStringList leftovers{killed + ".k3j9x2.new", killed + ".new", rescue + ".0.new", rescue + ".new"};
        for (const QString &name : leftovers) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        Journal journal = newJournal();
        QCOMPARE(journal.Recover().edits, QList<Edit>{added("added")});
        QCOMPARE(journal.Open(), QString());
        QCOMPARE(journal.Record(Edit::Added, "mine"), QString());
        QCOMPARE(journal.Rewrite({added("mine"), added("merged")}), QString());
        QCOMPARE(journal.Record(Edit::Deleted, "kept"), QString());
        journal.Saved();
        QCOMPARE(journal.Record(Edit::Added, "after"), QString());
        const QStringList files = QDir(folder->journalFolder()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(files, (QStringList{QFileInfo(journal.path()).fileName(),
                                     QFileInfo(journal.path()).completeBaseName() + ".lock"}));
        QFile file(journal.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(Journal::Read(file.readAll()).edits, QList<Edit>{added("after")});
    }

    void shouldRecoverAJournalAnEarlierBuildWrote()
    {
        // A window of an earlier build, on /tmp/songrove-old-journal/mp3.txt,
        // killed after adding, deleting, marking a save and adding again: its
        // journal byte for byte, under the name it gave it.
        const QByteArray written = QByteArray::fromHex(
            "534f4e47524f5645204a4f55524e414c20310a50210000002f746d702f736f6e67726f76652d6f6c642d6a6f75726e616c2f"
            "6d70332e747874b4517a1f2b0d000000417274697374202d20536f6e670600b6f82d04000000676f6e65f9ef213253100000"
            "0000fe000000000000b623a70000000000455ca42a2b11000000c39c6ec3af20e697a5e69cac20f09f8eb51e24860e");
        const QList<Edit> edits{added("Artist - Song"), deleted("gone"), added("Ünï 日本 \xF0\x9F\x8E\xB5")};
        const Journal::Contents contents = Journal::Read(written);
        QVERIFY(contents.wellFormed);
        QCOMPARE(contents.validBytes, written.size()); // every record's check holds
        QCOMPARE(contents.edits, edits);
        QCOMPARE(contents.marks.size(), 1);
        QCOMPARE(contents.marks.first().device, quint64(0xFE00));
        QCOMPARE(contents.marks.first().inode, quint64(0xA723B6));

        QVERIFY(QDir().mkpath(folder->journalFolder()));
        QFile file(QDir(folder->journalFolder()).filePath("c66184e88db7db3a-11863-6f991591.journal"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(written), written.size());
        file.close();
        Journal journal(folder->journalFolder(), "/tmp/songrove-old-journal/mp3.txt");
        const Journal::Recovered recovered = journal.Recover();
        QCOMPARE(recovered.problems, QStringList());
        QCOMPARE(recovered.edits, edits);
    }

    void shouldSkipDamagedAndForeignFiles()
    {
        killedWindow({"+real"});
        const QString real = journalFileIn(folder->journalFolder());
        QVERIFY(!real.isEmpty());
        // Another file named as a journal of this list, that is none.
        QString foreign = real;
        foreign.replace(foreign.lastIndexOf('-') + 1, 3, "zzz");
        QFile file(foreign);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a journal\n");
        file.close();
        Journal journal = newJournal();
        const Journal::Recovered recovered = journal.Recover();
        QCOMPARE(recovered.edits, QList<Edit>{added("real")});
        QCOMPARE(recovered.problems.size(), 1);
        QVERIFY2(recovered.problems.first().contains(foreign), qPrintable(recovered.problems.first()));
    }

    void shouldSayWhyWhenTheStateFolderCannotBeWritten()
    {
        // A file where the folder should be: no journal, and a reason.
        QFile blocker(folder->stateHome());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Journal journal = newJournal();
        QVERIFY(!journal.Recover().any());
        QCOMPARE(journal.Open(), QString()); // nothing to keep yet
        const QString problem = journal.Record(Edit::Added, "first change");
        QVERIFY2(problem.contains(folder->stateHome()), qPrintable(problem));
        QVERIFY(!journal.isOpen());
        // Said once; the window goes on without a journal.
        QCOMPARE(journal.Record(Edit::Added, "second change"), QString());
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(WriterVariable))
        writeAndDie(app.arguments().mid(1));
    TestJournal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journal.moc"
