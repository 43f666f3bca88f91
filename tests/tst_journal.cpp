#include "journal.h"
#include "listfilehelpers.h"
#include "listsession.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
            (void)journal.WriteRescue(fileBytes(), step.mid(7).toUtf8());
        else if (step == QLatin1String("mark"))
            (void)journal.MarkSaving(fileBytes()); // a save of what the file holds now
        else if (step.startsWith(QLatin1String("mark:")))
            (void)journal.MarkSaving(step.mid(5).toUtf8());
        else if (step.startsWith(QLatin1String("rename:"))) { // a new file with these contents takes its place
            QFile next("next.txt");
            if (!next.open(QIODevice::WriteOnly) || next.write(step.mid(7).toUtf8()) < 0)
                std::_Exit(5);
            next.close();
            if (::rename("next.txt", ListFile::FileName) != 0)
                std::_Exit(5);
        } else if (step.startsWith(QLatin1String("inplace:"))) { // written into the file itself
            QFile file(ListFile::FileName);
            if (!file.open(QIODevice::ReadWrite) || file.write(step.mid(8).toUtf8()) < 0)
                std::_Exit(5);
        } else if (step == QLatin1String("emptied"))
            journal.Saved();

    }
    ::raise(SIGKILL);
    std::_Exit(4);
}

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

    // A window killed at each moment of a save that adds "x", while a second
    // and a third window on the list save titles of their own or not: a fresh
    // start finds every title once, "x" included, whichever saves landed and
    // in which order.
    void shouldBringBackEveryTitleOnceWhereverASaveWasKilled_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("saving"); // how many other windows save after the kill
        const QString saved = "mark:old\r\nx\r\n";
        const QList<std::pair<const char *, QStringList>> points{
            {"before the mark", {"+x"}},
            {"after the mark", {"+x", saved}},
            {"after the rename", {"+x", saved, "rename:old\r\nx\r\n"}},
            {"after the journal was emptied", {"+x", saved, "rename:old\r\nx\r\n", "emptied"}},
        };
        for (const auto &[point, steps] : points)
            for (const int saving : {0, 1, 2})
                QTest::addRow("%s, %d saving", point, saving) << steps << saving;
        // Written into the file itself, its rescue copy kept first.
        const QStringList rescued{"+x", "rescue:old\r\nx\r\n"};
        for (const int saving : {0, 1, 2})
            QTest::addRow("in place, before the write, %d saving", saving) << rescued << saving;
        for (const int saving : {0, 1, 2})
            QTest::addRow("in place, after the write, %d saving", saving)
                << rescued + QStringList{"inplace:old\r\nx\r\n"} << saving;
        QTest::newRow("in place, torn") << rescued + QStringList{"inplace:old\r\nx"} << 0;
    }
    void shouldBringBackEveryTitleOnceWhereverASaveWasKilled()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, saving);
        writeFile("old\r\n");
        std::vector<std::unique_ptr<ListSession>> others;
        QStringList expected{"old", "x"};
        for (int i = 0; i < 2; ++i) {
            others.push_back(std::make_unique<ListSession>(folder->journalFolder()));
            QString buffer;
            (void)others.back()->Open(buffer);
            QVERIFY(others.back()->Add(QStringLiteral("from %1").arg(i)));
        }
        killedWindow(steps);
        for (int i = 0; i < saving; ++i) {
            qint16 index = 0;
            QCOMPARE(others[i]->Save(index, {}).what, ListSession::Saving::Saved);
            expected += QStringLiteral("from %1").arg(i);
        }
        ListSession fresh(folder->journalFolder());
        QString buffer;
        (void)fresh.Open(buffer);
        QStringList got = fresh.List().Entries();
        got.sort();
        expected.sort();
        QCOMPARE(got, expected);
    }

    // A rescue copy stands for the file only where the file is the torn
    // result of its write; a file whole as the write left it, or changed by
    // another writer since, keeps what it holds and gets the copy's titles.
    void shouldUseARescueCopyOnlyForTheFileItRescues_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("renamed"); // another file put in its place, not written into it
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<bool>("rescued");
        const QStringList written{"a", "b", "new"};
        QTest::newRow("torn") << QByteArray("a\r\nb\r\nned\r\n") << false << written << true;
        QTest::newRow("cut short") << QByteArray("a\r\nb") << false << written << true;
        QTest::newRow("torn anyhow") << QByteArray("new\r\na\r\nb\r\nol") << false << written << true;
        QTest::newRow("room reserved, nothing written yet")
            << QByteArray("a\r\nb\r\nold\r\n") + QByteArray(6, '\0') << false << written << true;
        QTest::newRow("written whole") << QByteArray("a\r\nb\r\nnew\r\n") << false << written << false;
        QTest::newRow("not written yet") << QByteArray("a\r\nb\r\nold\r\n") << false << written << false;
        QTest::newRow("not written, appended to since") << QByteArray("a\r\nb\r\nold\r\nappended\r\n") << false
                                                        << QStringList{"a", "appended", "b", "new"} << false;
        QTest::newRow("written, appended to since") << QByteArray("a\r\nb\r\nnew\r\nappended\r\n") << false
                                                    << QStringList{"a", "appended", "b", "new"} << false;
        QTest::newRow("saved by another window since") << QByteArray("a\r\nb\r\nnew\r\nother\r\n") << true
                                                       << QStringList{"a", "b", "new", "other"} << false;
        QTest::newRow("replaced by another program since") << QByteArray("b\nold\nthird\n") << true
                                                           << QStringList{"b", "new", "third"} << false;
    }
    void shouldUseARescueCopyOnlyForTheFileItRescues()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, renamed);
        QFETCH(QStringList, list);
        QFETCH(bool, rescued);
        writeFile("a\r\nb\r\nold\r\n");
        killedWindow({"-old", "+new", "rescue:a\r\nb\r\nnew\r\n"});
        if (renamed) {
            QFile other("other.txt");
            QVERIFY(other.open(QIODevice::WriteOnly));
            other.write(file);
            other.close();
            QVERIFY(::rename("other.txt", ListFile::FileName) == 0);
        } else {
            writeFile(file);
        }
        ListSession fresh(folder->journalFolder());
        QString buffer;
        const ListSession::Opened opened = fresh.Open(buffer);
        QStringList got = fresh.List().Entries();
        got.sort();
        QCOMPARE(got, list);
        QCOMPARE(opened.rescued, rescued);
    }

    // Files planted in the state folder, or the folder itself not the user's
    // own, are never trusted, never waited on and never written through.
    void shouldNotTrustWhatTheStateFolderDoesNotHold_data()
    {
        QTest::addColumn<QString>("planted");
        for (const char *planted : {"folder open to all", "FIFO as a journal", "huge sparse journal",
                                    "link as a journal", "link as a rescue copy", "another user's journal",
                                    "another user's folder"})
            QTest::newRow(planted) << QString::fromLatin1(planted);
    }
    void shouldNotTrustWhatTheStateFolderDoesNotHold()
    {
        QFETCH(QString, planted);
        if (planted.startsWith("another user") && ::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        writeFile("kept\r\n");
        killedWindow({"+x"}); // a real journal of this list, which names the stem to plant beside
        const QString real = journalFileIn(folder->journalFolder());
        QVERIFY(!real.isEmpty());
        const QString stem = real.chopped(QStringLiteral(".journal").size());
        const QByteArray plantedJournal = QFile::encodeName(stem.chopped(3) + "zzz.journal");
        const QByteArray target = QFile::encodeName(folder->dir.filePath("target"));
        writeFile("kept\r\n");
        QFile(QString::fromUtf8(target)).open(QIODevice::WriteOnly);
        if (planted == "folder open to all") {
            QCOMPARE(::chmod(QFile::encodeName(folder->journalFolder()).constData(), 0777), 0);
        } else if (planted == "FIFO as a journal") {
            QCOMPARE(::mkfifo(plantedJournal.constData(), 0600), 0);
        } else if (planted == "huge sparse journal") {
            const int fd = ::open(plantedJournal.constData(), O_WRONLY | O_CREAT, 0600);
            QVERIFY(fd >= 0);
            QCOMPARE(::ftruncate(fd, qint64(6) << 30), 0);
            ::close(fd);
        } else if (planted == "link as a journal") {
            QCOMPARE(::symlink(target.constData(), plantedJournal.constData()), 0);
        } else if (planted == "link as a rescue copy") {
            QCOMPARE(::symlink(target.constData(), QFile::encodeName(stem + ".rescue").constData()), 0);
        } else if (planted == "another user's journal") {
            QVERIFY(QFile::copy(real, QString::fromUtf8(plantedJournal)));
            QCOMPARE(::chown(plantedJournal.constData(), 65534, 65534), 0);
        } else if (planted == "another user's folder") {
            QCOMPARE(::chown(QFile::encodeName(folder->journalFolder()).constData(), 65534, 65534), 0);
        }
        Journal journal = newJournal();
        const Journal::Recovered recovered = journal.Recover();
        const QString said = recovered.problems.join('\n');
        if (planted == "another user's folder") {
            QVERIFY(!recovered.any());
            QVERIFY2(said.contains("belongs to another user"), qPrintable(said));
            QVERIFY2(journal.Open().contains("belongs to another user"), "said at once");
            QCOMPARE(journal.Record(Edit::Added, "y"), QString()); // and no journal
        } else {
            // The real journal's change, once; nothing of the planted file.
            QCOMPARE(recovered.edits, QList<Edit>{added("x")});
            QCOMPARE(recovered.rescue.has_value(), false);
            if (planted == "folder open to all")
                QCOMPARE(said, QString()); // made private again, and nothing to say
            QCOMPARE(QFileInfo(folder->journalFolder()).permissions() & 0x0077, QFileDevice::Permissions());
        }
        QCOMPARE(QFileInfo(QString::fromUtf8(target)).size(), 0); // nothing written through a link
    }

    // A journal of a list whose folder is gone is told once (where it is, the
    // list, how many changes), and left where it is: with the folder back, a
    // start there brings the changes back.
    void shouldTellOnceOfAJournalWhoseListIsGone()
    {
        QVERIFY(QDir().mkpath("gone"));
        QVERIFY(QDir::setCurrent("gone"));
        const QString listPath = Journal::IdentityOf(ListFile::FileName);
        writeFile("old\r\n");
        killedWindow({"+a", "+b"});
        QVERIFY(QDir::setCurrent(".."));
        QVERIFY(QDir("gone").removeRecursively());
        const Journal::Recovered recovered = newJournal().Recover();
        QVERIFY(!recovered.any());
        QCOMPARE(recovered.lost.size(), 1);
        QCOMPARE(recovered.lost.first().listPath, listPath);
        QCOMPARE(recovered.lost.first().changes, 2);
        QVERIFY(QFileInfo::exists(recovered.lost.first().journal));
        QCOMPARE(newJournal().Recover().lost.size(), 0); // told once

        QVERIFY(QDir().mkpath("gone"));
        QVERIFY(QDir::setCurrent("gone"));
        Journal back(folder->journalFolder(), Journal::IdentityOf(ListFile::FileName));
        QCOMPARE(back.Recover().edits, (QList<Edit>{added("a"), added("b")}));
        QVERIFY(QDir::setCurrent(".."));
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
        // Said at once, before any change; the window goes on without a journal.
        const QString problem = journal.Open();
        QVERIFY2(problem.contains(folder->stateHome()), qPrintable(problem));
        QCOMPARE(journal.Record(Edit::Added, "first change"), QString());
        QVERIFY(!journal.isOpen());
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
