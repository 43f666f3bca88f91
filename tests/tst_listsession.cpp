#include "conflictcopies.h"
#include "lineage.h"
#include "listfilehelpers.h"
#include "listsession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <tuple>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

Q_DECLARE_METATYPE(ListSession::Answer)

namespace {

using Saving = ListSession::Saving;
using Answer = ListSession::Answer;

QByteArray numberedLines(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += "Title " + QByteArray::number(i) + "\r\n";
    return bytes;
}

QStringList sorted(QStringList titles)
{
    std::sort(titles.begin(), titles.end());
    return titles;
}

QStringList fileTitles()
{
    QStringList titles = QString::fromUtf8(fileBytes()).split(QStringLiteral("\r\n"));
    titles.removeLast(); // after the last line's end
    return titles;
}

// Writes the list file as another program would, through a new file renamed
// over it or in place. Each write gets a time of its own, far in the past: a
// write within the same clock tick as the one before could otherwise leave
// the file looking unchanged, which is not what these tests are about.
void writeAsAnotherProgram(const QByteArray &bytes, bool renamed)
{
    static qint64 clock = 0;
    const QString name = renamed ? QStringLiteral("other.txt") : QString::fromLatin1(ListFile::FileName);
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000 + ++clock), QFileDevice::FileModificationTime));
    file.close();
    if (renamed)
        QVERIFY(QFile::rename(name, ListFile::FileName) || (QFile::remove(ListFile::FileName)
                                                            && QFile::rename(name, ListFile::FileName)));
}

// Machines that keep the list alike through a sync engine, each with its own
// copy of the folder (marked as the engine marks it) and its own state folder,
// and a window on each. The engine, as Syncthing does: a file changed on one
// machine goes to every other; changed on several since they were last alike,
// the last of them stays under its name and each other one goes everywhere
// as a conflict copy; a copy deleted on one machine goes everywhere.
class SyncedMachines
{
public:
    explicit SyncedMachines(const QStringList &names, const QByteArray &list)
    {
        for (const QString &name : names) {
            QVERIFY(QDir().mkpath(name + "/list/.stfolder"));
            machines.push_back({name, QDir(name).absoluteFilePath("list"), QDir(name).absoluteFilePath("state"), {}});
        }
        shared[ListFile::FileName] = list;
        for (const Machine &machine : machines)
            put(machine, ListFile::FileName, list);
        for (Machine &machine : machines) {
            QDir::setCurrent(machine.folder);
            machine.window = std::make_unique<ListSession>(machine.state);
            QString buffer;
            (void)machine.window->Open(buffer);
        }
    }
    ~SyncedMachines() { QDir::setCurrent(QDir(machines.front().folder).filePath("../..")); }

    // Runs `step` in the window of the named machine, in its folder.
    template <typename Step> void on(const QString &name, Step &&step)
    {
        for (Machine &machine : machines)
            if (machine.name == name) {
                QDir::setCurrent(machine.folder);
                step(*machine.window);
            }
    }

    // Syncs every file, or only the list or only its record (`only`), as an
    // engine that has carried one and not yet the other.
    void settle(const QString &only = {})
    {
        const QStringList names = only.isEmpty() ? QStringList{ListFile::FileName, QStringLiteral("mp3.txt.lineage")}
                                                 : QStringList{only};
        for (const QString &name : names) {
            QList<std::pair<qsizetype, QByteArray>> changed;
            for (qsizetype i = 0; i < qsizetype(machines.size()); ++i) {
                // An empty file is empty, not null (which stands for no file).
                QFile file(QDir(machines[i].folder).filePath(name));
                QByteArray bytes;
                if (file.open(QIODevice::ReadOnly)) {
                    bytes = file.readAll();
                    if (bytes.isNull())
                        bytes = QByteArray("");
                }
                if (bytes != shared.value(name))
                    changed.append({i, bytes});
            }
            if (changed.isEmpty())
                continue;
            const QFileInfo file(name);
            for (const auto &[i, bytes] : changed.first(changed.size() - 1)) {
                const QString copy = QStringLiteral("%1.sync-conflict-20261214-10101%2-%3.%4")
                                         .arg(file.completeBaseName()).arg(++conflicts % 10)
                                         .arg(QString(7, QChar(char16_t(u'A' + i)))).arg(file.suffix());
                copies.insert(copy);
                for (const Machine &machine : machines)
                    put(machine, copy, bytes);
            }
            shared[name] = changed.constLast().second;
            for (const Machine &machine : machines)
                put(machine, name, shared[name]);
        }
        for (const QString &copy : QSet<QString>(copies)) {
            if (std::all_of(machines.cbegin(), machines.cend(),
                            [&](const Machine &m) { return QFile::exists(QDir(m.folder).filePath(copy)); }))
                continue;
            for (const Machine &machine : machines)
                QFile::remove(QDir(machine.folder).filePath(copy));
            copies.remove(copy);
        }
    }

    // Every window follows the file, saves and is synced, until all agree.
    void converge()
    {
        for (int round = 0; round < 3; ++round)
            for (const Machine &machine : machines) {
                on(machine.name, [](ListSession &window) {
                    QString reason;
                    (void)window.TakeInChanges(reason);
                    qint16 index = 0;
                    QCOMPARE(window.Save(index, {}).what, ListSession::Saving::Saved);
                });
                settle();
            }
    }

    QStringList titlesOn(const QString &name) const
    {
        QFile file(QDir(machineNamed(name).folder).filePath(ListFile::FileName));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList titles = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
        titles.removeLast();
        return sorted(titles);
    }
    QStringList copiesOn(const QString &name) const
    {
        return QDir(machineNamed(name).folder).entryList({"*conflict*"}, QDir::Files);
    }
    QStringList names() const
    {
        QStringList all;
        for (const Machine &machine : machines)
            all.append(machine.name);
        return all;
    }

private:
    struct Machine
    {
        QString name, folder, state;
        std::unique_ptr<ListSession> window;
    };
    const Machine &machineNamed(const QString &name) const
    {
        return *std::find_if(machines.cbegin(), machines.cend(), [&](const Machine &m) { return m.name == name; });
    }
    static void put(const Machine &machine, const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(machine.folder).filePath(name);
        if (bytes.isNull()) {
            QFile::remove(path);
            return;
        }
        // Each write with a time of its own, as the engine gives it the time the
        // file had where it was changed: a file put in place within the same
        // clock tick, whose inode number the system handed out again, would
        // otherwise look unchanged.
        static qint64 clock = 0;
        QFile file(path + ".syncing");
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000 + ++clock), QFileDevice::FileModificationTime));
        file.close();
        QVERIFY(::rename(QFile::encodeName(path + ".syncing").constData(), QFile::encodeName(path).constData()) == 0);
    }
    std::vector<Machine> machines;
    QHash<QString, QByteArray> shared;
    QSet<QString> copies;
    int conflicts = 0;
};

} // namespace

class TestListSession : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkingFolder> folder;

    std::unique_ptr<ListSession> opened(ListSession::Opened *what = nullptr)
    {
        auto session = std::make_unique<ListSession>(folder->journalFolder());
        QString buffer;
        const ListSession::Opened result = session->Open(buffer);
        if (what)
            *what = result;
        return session;
    }
    static Saving save(ListSession &session, Answer answer = Answer::No)
    {
        qint16 index = 0;
        return session.Save(index, [answer](const QString &) { return answer; });
    }
    QStringList journals() const
    {
        return QDir(folder->journalFolder()).entryList({"*.journal", "*.rescue"}, QDir::Files);
    }

private slots:
    void init()
    {
        folder = std::make_unique<WorkingFolder>();
        QVERIFY(folder->isValid());
    }
    void cleanup() { folder.reset(); }

    // Titles added and deleted here and by another program, saved by either
    // in turn: what both did is kept.
    void shouldMergeWhatAnotherProgramWrote_data()
    {
        QTest::addColumn<bool>("renamed");
        QTest::newRow("in place") << false;
        QTest::newRow("renamed over it") << true;
    }
    void shouldMergeWhatAnotherProgramWrote()
    {
        QFETCH(bool, renamed);
        writeFile("old one\r\ngone elsewhere\r\ngone here\r\n");
        auto session = opened();
        QVERIFY(session->Add("added here"));
        QVERIFY(session->Remove(*session->List().IndexOf("gone here")));
        QCOMPARE(session->Unsaved().added, 1);
        QCOMPARE(session->Unsaved().deleted, 1);
        writeAsAnotherProgram("old one\r\nadded elsewhere\r\ngone here\r\n", renamed);
        QCOMPARE(save(*session).what, Saving::Saved);
        QCOMPARE(session->Unsaved().added + session->Unsaved().deleted, 0);
        const QStringList merged{"added elsewhere", "added here", "old one"};
        QCOMPARE(session->List().Entries(), merged);
        QCOMPARE(fileTitles(), merged);
        // Nothing changed since: the same bytes again.
        const QByteArray once = fileBytes();
        QCOMPARE(save(*session).what, Saving::Saved);
        QCOMPARE(fileBytes(), once);
    }

    // The names sync engines give the copies they leave, matched whole: a
    // file that only looks like one is not taken for one.
    void shouldKnowConflictCopiesByTheirNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("engine");
        const QString none;
        QTest::newRow("Syncthing") << "mp3.sync-conflict-20261213-093612-ABCDEF2.txt" << "Syncthing";
        QTest::newRow("Syncthing, device in small letters") << "mp3.sync-conflict-20261213-093612-abcdef2.txt" << none;
        QTest::newRow("Syncthing, short device") << "mp3.sync-conflict-20261213-093612-ABCDEF.txt" << none;
        QTest::newRow("Syncthing, its temporary") << ".syncthing.mp3.sync-conflict-20261213-093612-ABCDEF2.txt.tmp"
                                                   << none;
        QTest::newRow("Syncthing, another list") << "mp4.sync-conflict-20261213-093612-ABCDEF2.txt" << none;
        QTest::newRow("Syncthing, other case") << "mp3.sync-conflict-20261213-093612-ABCDEF2.TXT" << none;
        QTest::newRow("Nextcloud") << "mp3 (conflicted copy 2026-12-13 093612).txt" << "Nextcloud";
        QTest::newRow("Nextcloud in Catalan") << "mp3 (còpia en conflicte 2026-12-13 093612).txt" << "Nextcloud";
        QTest::newRow("Nextcloud in Russian") << "mp3 (конфликтующая копия 2026-12-13 093612).txt" << "Nextcloud";
        QTest::newRow("a backup with a date") << "mp3 (backup 2026-12-13).txt" << none;
        QTest::newRow("a backup numbered") << "mp3 (backup 2 2026-12-13 093612).txt" << none;
        QTest::newRow("ownCloud before 2.5") << "mp3_conflict-20261213-093612.txt" << "ownCloud";
        QTest::newRow("Dropbox") << "mp3 (Ann's conflicted copy 2026-12-13).txt" << "Dropbox";
        QTest::newRow("Dropbox, a second one") << "mp3 (Ann's conflicted copy 2026-12-13 (1)).txt" << "Dropbox";
        QTest::newRow("the list itself") << "mp3.txt" << none;
        QTest::newRow("a copy by hand") << "mp3 copy.txt" << none;
    }
    void shouldKnowConflictCopiesByTheirNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, engine);
        QCOMPARE(ConflictCopies::EngineOf(name, ListFile::FileName), engine);
    }

    // A copy a sync engine left when two machines changed the list at once:
    // its titles are taken in at start and at a save, and the copy goes once
    // the file holds them.
    void shouldTakeInConflictCopies()
    {
        writeFile("both\r\nhere only\r\n");
        const QByteArray copy = "both\r\nthere only\r\nthere only\r\n";
        const QString syncthing = "mp3.sync-conflict-20261213-093612-ABCDEF2.txt";
        QFile::remove(syncthing);
        QFile written(syncthing);
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write(copy);
        written.close();
        ListSession::Opened what;
        auto session = opened(&what);
        QCOMPARE(what.copies.size(), 1);
        QCOMPARE(what.copies[0].file, syncthing);
        QCOMPARE(what.copies[0].engine, QStringLiteral("Syncthing"));
        QCOMPARE(what.copies[0].added, 2);
        const QStringList all{"both", "here only", "there only", "there only"};
        QCOMPARE(session->List().Entries(), all);
        // A second copy, from Nextcloud, turns up before the save; the first is
        // not taken in twice.
        const QString nextcloud = "mp3 (conflicted copy 2026-12-13 093612).txt";
        QFile other(nextcloud);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("from the cloud\r\nboth\r\n");
        other.close();
        qint16 index = 0;
        QList<ListSession::CopyTaken> copies;
        QCOMPARE(session->Save(index, {}, &copies).what, Saving::Saved);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(copies[0].file, nextcloud);
        QCOMPARE(copies[0].added, 1);
        QCOMPARE(fileTitles(), QStringList({"both", "from the cloud", "here only", "there only", "there only"}));
        QCOMPARE(QDir().entryList(QDir::Files), QStringList{ListFile::FileName});
        // One that changes after it was taken in is taken in again as it is now.
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write(copy);
        written.close();
        session = opened(&what);
        QCOMPARE(what.copies.size(), 1);
        QCOMPARE(what.copies[0].added, 0); // the file holds them already
        QVERIFY(written.open(QIODevice::Append));
        written.write("late\r\n");
        written.close();
        QCOMPARE(session->Save(index, {}, &copies).what, Saving::Saved);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(copies[0].added, 1);
        QVERIFY(session->List().IndexOf("late"));
        QVERIFY(!QFile::exists(syncthing));
    }

    // The engine renames this machine's version to a copy, and only then puts
    // the other machine's in its place: the copy, taken in while the file was
    // gone, held nothing the list lacked; the file's version then takes its
    // titles out of the list. The copy is not removed before the file holds them.
    void shouldKeepACopyUntilTheFileHoldsItsTitles()
    {
        writeFile("m\r\n");
        auto session = opened();
        QVERIFY(session->Add("mine"));
        QCOMPARE(save(*session).what, Saving::Saved);
        const QString copy = "mp3.sync-conflict-20261213-093612-ABCDEF2.txt";
        QVERIFY(QFile::rename(ListFile::FileName, copy));
        QString reason;
        const QList<ListSession::CopyTaken> taken = session->TakeInChanges(reason);
        QCOMPARE(taken.size(), 1);
        QCOMPARE(taken[0].added, 0);
        writeAsAnotherProgram("m\r\ntheirs\r\n", true);
        QCOMPARE(save(*session).what, Saving::Saved);
        QCOMPARE(fileTitles(), QStringList({"m", "mine", "theirs"}));
        QVERIFY(!QFile::exists(copy));
    }

    // A file that holds the list already, byte for byte, is not written
    // again, by a save or a close: a sync engine sees no change. One in
    // another order or with other line ends is written as the list once.
    void shouldLeaveAFileThatHoldsTheListAsItIs_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("as saved") << QByteArray("a\r\nb\r\n");
        QTest::newRow("other order and line ends") << QByteArray("b\na\n");
    }
    void shouldLeaveAFileThatHoldsTheListAsItIs()
    {
        QFETCH(QByteArray, bytes);
        writeAsAnotherProgram(bytes, true);
        const auto statOf = [] {
            struct stat info {};
            [&] { QCOMPARE(::stat(ListFile::FileName, &info), 0); }();
            return std::tuple(info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_size);
        };
        auto session = opened();
        QCOMPARE(save(*session).what, Saving::Saved);
        QCOMPARE(fileBytes(), QByteArray("a\r\nb\r\n"));
        const auto saved = statOf();
        QVERIFY(session->Add("c"));
        QVERIFY(session->Remove(*session->List().IndexOf("c")));
        QCOMPARE(save(*session).what, Saving::Saved);
        QCOMPARE(statOf(), saved);
        session->Close();
        QCOMPARE(journals(), QStringList());
        QVERIFY(session->Add("c"));
        QCOMPARE(save(*session).what, Saving::Saved);
        QCOMPARE(fileBytes(), QByteArray("a\r\nb\r\nc\r\n"));
    }

    // A seeded random run against a model of everybody's edits: the session
    // adds and deletes, another program adds and deletes in the file, the
    // session saves or is killed and opened again. After every save the file
    // holds exactly what the model holds: every edit of either side, once.
    void shouldKeepEveryEditOfBothSidesAcrossSavesAndKills()
    {
        std::mt19937 random(20261213);
        const QStringList words{"a", "B", "c", "a", "Dd", "e"};
        // A title deleted on one side that the other has deleted already stays deleted.
        std::multiset<QString> model;
        const auto forget = [&](const QString &title) {
            if (const auto at = model.find(title); at != model.end())
                model.erase(at);
        };
        auto session = opened();
        for (int step = 0; step < 400; ++step) {
            const QString title = words.at(int(random() % words.size())) + QString::number(random() % 4);
            switch (random() % 6) {
            case 0:
                model.insert(title);
                QVERIFY(session->Add(title));
                break;
            case 1:
                if (const auto row = session->List().IndexOf(title)) {
                    forget(title);
                    QVERIFY(session->Remove(*row));
                }
                break;
            case 2: { // another program, in the file as it is now
                QStringList file = QFile::exists(ListFile::FileName) ? fileTitles() : QStringList();
                if (random() % 2) {
                    file.append(title);
                    model.insert(title);
                } else if (const qsizetype at = file.indexOf(title); at >= 0) {
                    file.removeAt(at);
                    forget(title);
                }
                writeAsAnotherProgram(file.isEmpty() ? QByteArray() : (file.join("\r\n") + "\r\n").toUtf8(),
                                      random() % 2);
                break;
            }
            case 3:
            case 4:
                QCOMPARE(save(*session).what, Saving::Saved);
                QCOMPARE(sorted(fileTitles()), QStringList(model.begin(), model.end()));
                break;
            case 5: // killed: the journal brings its changes back
                session.reset();
                session = opened();
                break;
            }
            if (QTest::currentTestFailed())
                qFatal("step %d", step);
        }
    }

    void shouldBringBackWhatASessionEndedWithoutSaving()
    {
        writeFile("kept\r\nto delete\r\n");
        {
            auto killed = opened();
            QVERIFY(killed->Add("typed"));
            QVERIFY(killed->Remove(1));
        }
        QCOMPARE(fileBytes(), QByteArray("kept\r\nto delete\r\n"));

        ListSession::Opened what;
        auto session = opened(&what);
        QVERIFY(what.recovered());
        QCOMPARE(what.added, 1);
        QCOMPARE(what.deleted, 1);
        QVERIFY(what.lastChange.isValid());
        QCOMPARE(session->List().Entries(), (QStringList{"kept", "typed"}));
        // Taken over once: another session finds nothing more to bring back.
        {
            ListSession::Opened again;
            auto another = opened(&again);
            QVERIFY(!again.recovered());
            QCOMPARE(another->List().Entries(), (QStringList{"kept", "to delete"}));
        }
        QCOMPARE(save(*session).what, Saving::Saved);
        session->Close();
        QCOMPARE(fileBytes(), QByteArray("kept\r\ntyped\r\n"));
        QCOMPARE(journals(), QStringList());
        QCOMPARE(opened(&what)->List().EntryCount(), 2);
        QVERIFY(!what.recovered());
    }

    // Machines that edit the list at once, or apart, and are then synced: what
    // each added stays, what each deleted stays deleted, each title once, and
    // no conflict copy is left. Steps: "machine:+title", "machine:-title",
    // "machine:save", "sync", "machine:follow".
    void shouldMergeOtherMachinesVersionsAgainstTheirCommonAncestor_data()
    {
        QTest::addColumn<QStringList>("machines");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
        const QStringList two{"laptop", "desktop"};
        QTest::newRow("saved at once")
            << two << QStringList{"laptop:+a1", "laptop:-d1", "laptop:save", "desktop:+b1", "desktop:-d2",
                                  "desktop:save", "sync"}
            << QStringList{"a1", "b1", "kept"};
        QTest::newRow("apart, several saves each")
            << two << QStringList{"laptop:+a1", "laptop:save", "laptop:-d1", "laptop:save", "laptop:+a2",
                                  "laptop:save", "desktop:-d2", "desktop:save", "desktop:+b1", "desktop:save", "sync"}
            << QStringList{"a1", "a2", "b1", "kept"};
        QTest::newRow("deleted on one after it came from the other")
            << two << QStringList{"laptop:+x", "laptop:save", "sync", "desktop:follow", "desktop:-x", "desktop:save",
                                  "laptop:+y", "laptop:save", "sync"}
            << QStringList{"d1", "d2", "kept", "y"};
        QTest::newRow("each took the other's in and saved at once")
            << two << QStringList{"laptop:+a1", "laptop:-d1", "laptop:save", "desktop:+b1", "desktop:save", "sync",
                                  "laptop:follow", "laptop:save", "desktop:follow", "desktop:save", "sync"}
            << QStringList{"a1", "b1", "d2", "kept"};
        QTest::newRow("one saved with no change")
            << two << QStringList{"laptop:+a1", "laptop:save", "desktop:save", "sync"}
            << QStringList{"a1", "d1", "d2", "kept"};
        QTest::newRow("three machines at once")
            << QStringList{"laptop", "desktop", "office"}
            << QStringList{"laptop:+a", "laptop:save", "desktop:-d1", "desktop:save", "office:+c", "office:-d2",
                           "office:save", "sync"}
            << QStringList{"a", "c", "kept"};
    }
    void shouldMergeOtherMachinesVersionsAgainstTheirCommonAncestor()
    {
        QFETCH(QStringList, machines);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        SyncedMachines synced(machines, "kept\r\nd1\r\nd2\r\n");
        for (const QString &step : steps) {
            if (step == "sync") {
                synced.settle();
                continue;
            }
            const QString what = step.section(u':', 1);
            synced.on(step.section(u':', 0, 0), [&](ListSession &window) {
                if (what.startsWith(u'+')) {
                    QVERIFY(window.Add(what.mid(1)));
                } else if (what.startsWith(u'-')) {
                    QVERIFY(window.Remove(*window.List().IndexOf(what.mid(1))));
                } else if (what == "follow") {
                    QString reason;
                    (void)window.TakeInChanges(reason);
                } else {
                    qint16 index = 0;
                    QCOMPARE(window.Save(index, {}).what, Saving::Saved);
                }
            });
        }
        synced.converge();
        for (const QString &name : synced.names()) {
            QCOMPARE(synced.titlesOn(name), expected);
            QCOMPARE(synced.copiesOn(name), QStringList());
        }
    }

    // Machines that add unique titles and delete what they see, save and are
    // synced in a random order, each window following what changes, the list
    // and its record of versions carried apart at times: once all are synced,
    // every machine holds every title added that nobody deleted, once. (A title
    // deleted may come back where a save came while the record lagged behind
    // the list, and, rarely, where another machine's version held what an
    // older one did.)
    void shouldAgreeWithAModelOfEveryMachinesEdits_data()
    {
        QTest::addColumn<bool>("savesWhileLagging");
        QTest::newRow("the record comes with the list") << false;
        QTest::newRow("saves while the record lags") << true;
    }
    void shouldAgreeWithAModelOfEveryMachinesEdits()
    {
        QFETCH(bool, savesWhileLagging);
        std::mt19937 random(20261214);
        for (int run = 0; run < 60; ++run) {
            const int count = 2 + int(random() % 2);
            QStringList names;
            for (int i = 0; i < count; ++i)
                names.append(QStringLiteral("m%1-%2").arg(run).arg(i));
            SyncedMachines synced(names, "kept\r\nd1\r\nd2\r\n");
            QSet<QString> model{"kept", "d1", "d2"};
            QStringList trace;
            int next = 0;
            bool lagging = false;
            for (int step = 0; step < 24; ++step) {
                const QString name = names[int(random() % names.size())];
                int what = int(random() % 7);
                if (what == 5 || (lagging && !savesWhileLagging && what != 3)) {
                    // Both files, the list alone, or the record after it.
                    const QString only = lagging ? "mp3.txt.lineage" : random() % 2 ? QString(ListFile::FileName) : QString();
                    trace += "sync " + (only.isEmpty() ? QStringLiteral("all") : only);
                    synced.settle(only);
                    lagging = only == ListFile::FileName;
                    // Each window follows what changed, as its watcher has it do.
                    for (const QString &each : std::as_const(names))
                        synced.on(each, [](ListSession &window) {
                            QString reason;
                            (void)window.TakeInChanges(reason);
                        });
                    continue;
                }
                synced.on(name, [&](ListSession &window) {
                    if (what == 0 || what == 1) {
                        const QString title = QStringLiteral("t%1").arg(++next);
                        trace += name + ":+" + title;
                        QVERIFY(window.Add(title));
                        model.insert(title);
                    } else if (what == 2 && window.List().EntryCount() > 0) {
                        const qint16 row = qint16(random() % window.List().EntryCount());
                        const QString title = *window.List().EntryAt(row);
                        trace += name + ":-" + title;
                        QVERIFY(window.Remove(row));
                        model.remove(title);
                    } else if (what == 3) {
                        trace += name + ":follow";
                        QString reason;
                        (void)window.TakeInChanges(reason);
                    } else {
                        trace += name + ":save";
                        qint16 index = 0;
                        QCOMPARE(window.Save(index, {}).what, Saving::Saved);
                    }
                });
            }
            synced.settle();
            synced.converge();
            const QStringList expected = sorted(QStringList(model.cbegin(), model.cend()));
            const QStringList first = synced.titlesOn(names.constFirst());
            for (const QString &name : names) {
                const QStringList titles = synced.titlesOn(name);
                const QSet<QString> once(titles.cbegin(), titles.cend());
                const bool right = titles == first && once.size() == titles.size() && once.contains(model);
                if (!right || !synced.copiesOn(name).isEmpty())
                    QFAIL(qPrintable(QStringLiteral("run %1: %2 holds %3 and copies %4, not %5 after %6")
                                         .arg(run).arg(name, titles.join(u','), synced.copiesOn(name).join(u','),
                                              expected.join(u','), trace.join(u' '))));
            }
        }
    }

    // The record of versions is kept beside the list only where an engine's
    // marker shows that it keeps the folder, in it or above it; elsewhere a
    // save writes the list and nothing else.
    void shouldKeepALineageOnlyWhereAnEngineKeepsTheFolder_data()
    {
        QTest::addColumn<QString>("marker");
        QTest::addColumn<bool>("kept");
        QTest::newRow("no engine") << QString() << false;
        QTest::newRow("Syncthing, the folder") << "list/.stfolder/" << true;
        QTest::newRow("Syncthing, above it") << ".stfolder/" << true;
        QTest::newRow("Nextcloud") << "._sync_0123abcd.db" << true;
        QTest::newRow("ownCloud") << "list/.sync_0123abcd.db" << true;
        QTest::newRow("Dropbox") << ".dropbox" << true;
        QTest::newRow("a name like a marker") << "list/stfolder/" << false;
    }
    void shouldKeepALineageOnlyWhereAnEngineKeepsTheFolder()
    {
        QFETCH(QString, marker);
        QFETCH(bool, kept);
        QVERIFY(QDir().mkpath("list"));
        if (marker.endsWith(u'/'))
            QVERIFY(QDir().mkpath(marker));
        else if (!marker.isEmpty())
            QVERIFY(QFile(marker).open(QIODevice::WriteOnly));
        QDir::setCurrent("list");
        {
            auto session = opened();
            QVERIFY(session->Add("one"));
            QCOMPARE(save(*session).what, Saving::Saved);
            session->Close();
        }
        QCOMPARE(QFile::exists(Lineage::FileName), kept);
        QCOMPARE(QFileInfo::exists(folder->journalFolder() + "/versions"), kept);
        QDir::setCurrent("..");
    }

    // A killed window's journal that holds just its changes is taken over as
    // it stands, a record cut off by the kill included: what the next window
    // adds after it counts, and a third start brings back both.
    void shouldGoOnWithTheJournalItTookOver()
    {
        writeFile("old\r\n");
        {
            auto killed = opened();
            QVERIFY(killed->Add("one"));
            QVERIFY(killed->Add("cut off"));
        }
        QCOMPARE(journals().size(), 1);
        QFile journal(QDir(folder->journalFolder()).filePath(journals().constFirst()));
        QVERIFY(journal.resize(journal.size() - 3));
        {
            ListSession::Opened what;
            auto second = opened(&what);
            QCOMPARE(what.added, 1);
            QCOMPARE(journals().size(), 1); // taken over, not written again beside it
            QVERIFY(second->Add("two"));
            QVERIFY(second->Remove(*second->List().IndexOf("old")));
        }
        ListSession::Opened what;
        auto third = opened(&what);
        QCOMPARE(third->List().Entries(), (QStringList{"one", "two"}));
        QCOMPARE(what.added, 2);
        QCOMPARE(what.deleted, 1);
        QCOMPARE(save(*third).what, Saving::Saved);
        third->Close();
        QCOMPARE(journals(), QStringList());
        QCOMPARE(fileBytes(), QByteArray("one\r\ntwo\r\n"));
    }

    // However many changes are made and taken back, the journal stays in
    // proportion to what it has to bring back after a kill.
    void shouldKeepTheJournalInProportionToItsChanges()
    {
        writeFile("old one\r\n");
        {
            auto killed = opened();
            for (int i = 0; i < 2000; ++i) {
                QVERIFY(killed->Add(QStringLiteral("Artist - A title typed and taken back again")));
                QVERIFY(killed->Remove(0));
            }
            QVERIFY(killed->Add("kept"));
            QVERIFY(killed->Remove(*killed->List().IndexOf("old one")));
            QVERIFY(killed->JournalProblem().isEmpty());
            QCOMPARE(journals().size(), 1);
            const qint64 size = QFileInfo(QDir(folder->journalFolder()).filePath(journals().constFirst())).size();
            QVERIFY2(size < 64 * 1024, qPrintable(QString::number(size)));
        }
        ListSession::Opened what;
        const auto session = opened(&what);
        QCOMPARE(session->List().Entries(), QStringList{"kept"});
        QCOMPARE(what.added, 1);
        QCOMPARE(what.deleted, 1);
    }

    // A save that fails leaves the file and the journal as they were; a
    // session closed by the user's choice forgets its changes.
    void shouldKeepTheJournalUntilTheListIsSavedOrThrownAway_data()
    {
        QTest::addColumn<bool>("thrownAway");
        QTest::newRow("thrown away") << true;
        QTest::newRow("kept for the next start") << false;
    }
    void shouldKeepTheJournalUntilTheListIsSavedOrThrownAway()
    {
        QFETCH(bool, thrownAway);
        {
            auto session = opened();
            QVERIFY(session->Add("typed"));
            QVERIFY(QFile::link("/nonexistent-songrove-folder/mp3.txt", ListFile::FileName));
            const Saving saving = save(*session);
            QCOMPARE(saving.what, Saving::Failed);
            QVERIFY(!saving.reason.isEmpty());
            QCOMPARE(journals().size(), 1);
            if (thrownAway)
                session->Close();
            QVERIFY(QFile::remove(ListFile::FileName));
        }
        ListSession::Opened what;
        const auto next = opened(&what);
        QCOMPARE(what.recovered(), !thrownAway);
        QCOMPARE(next->List().Entries(), thrownAway ? QStringList() : QStringList{"typed"});
    }

    // A file read only in part is replaced only when the question says so;
    // where no answer could let the save go ahead, nothing is asked.
    void shouldAskBeforeReplacingAFileNotReadWhole_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<int>("what");
        QTest::newRow("Yes") << Answer::Yes << int(Saving::Saved);
        QTest::newRow("No") << Answer::No << int(Saving::Kept);
        QTest::newRow("Cancel") << Answer::Cancel << int(Saving::Cancelled);
    }
    void shouldAskBeforeReplacingAFileNotReadWhole()
    {
        QFETCH(Answer, answer);
        QFETCH(int, what);
        const QByteArray original = numberedLines(EntryList::MaxEntries + 5);
        writeFile(original);
        ListSession::Opened opening;
        auto session = opened(&opening);
        QVERIFY(opening.incomplete);
        QVERIFY2(opening.incompleteReason.contains("32,767"), qPrintable(opening.incompleteReason));
        int asked = 0;
        qint16 index = 0;
        const Saving saving = session->Save(index, [&](const QString &reason) {
            ++asked;
            [&] { QCOMPARE(reason, opening.incompleteReason); }();
            return answer;
        });
        QCOMPARE(asked, 1);
        QCOMPARE(int(saving.what), what);
        QCOMPARE(fileBytes() == original, answer != Answer::Yes);
        if (answer == Answer::Yes) {
            QCOMPARE(fileBytes().count('\n'), EntryList::MaxEntries);
            QCOMPARE(save(*session, Answer::No).what, Saving::Saved); // asked once: the file holds the list now
        }
    }
    void shouldNotAskWhereNoAnswerCouldSave()
    {
        writeFile(numberedLines(EntryList::MaxEntries + 5));
        QVERIFY(QFile::setPermissions(ListFile::FileName, QFileDevice::ReadOwner));
        auto session = opened();
        bool asked = false;
        qint16 index = 0;
        const Saving saving = session->Save(index, [&](const QString &) {
            asked = true;
            return Answer::Yes;
        });
        QVERIFY(!asked);
        QCOMPARE(saving.what, Saving::Failed);
    }

    // Without a state folder to write in, the list still changes and saves;
    // the session says why its changes are not journaled.
    void shouldWorkOnWithoutAJournal()
    {
        QVERIFY(QDir().mkpath(QFileInfo(folder->journalFolder()).path()));
        QFile blocker(folder->journalFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
        blocker.close();
        auto session = opened();
        QVERIFY(session->Add("typed"));
        QVERIFY(!session->JournalProblem().isEmpty());
        QCOMPARE(save(*session).what, Saving::Saved);
        QCOMPARE(fileBytes(), QByteArray("typed\r\n"));
    }

    // The state folder on a small file system that fills up while the window
    // runs: the save still marks and empties the journal (its room was kept
    // when it was made), and a start after a kill right after that save
    // brings nothing back twice. In a child with a mount namespace of its own,
    // where a tmpfs of 256 KiB is the state folder.
    void shouldStayRightWhenTheStateFolderIsFull()
    {
        if (geteuid() != 0)
            QSKIP("a file system of its own needs root");
        writeFile("old\r\n");
        const QByteArray state = QFile::encodeName(folder->stateHome());
        QVERIFY(QDir().mkpath(folder->stateHome()));
        const QString journals = folder->journalFolder();
        const pid_t child = fork();
        if (child == 0) {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || mount("tmpfs", state.constData(), "tmpfs", 0, "size=256k,mode=0700") != 0)
                _exit(77);
            // The window, killed right after its save: it ends without a word.
            const pid_t window = fork();
            if (window == 0) {
                ListSession session(journals);
                QString buffer;
                (void)session.Open(buffer);
                if (!session.Add("a") || !session.Add("b"))
                    _exit(2);
                // A title that ends the journal at a page's end: the save's mark
                // needs a page more, which a full file system has not.
                const QStringList names = QDir(journals).entryList({"*.journal"}, QDir::Files);
                const qint64 size = names.size() == 1 ? QFileInfo(journals + u'/' + names[0]).size() : -1;
                const qint64 rest = size < 0 ? -1 : (4096 - size % 4096) % 4096;
                if (rest < 10 || !session.Add(QString(rest - 9, u'p')))
                    _exit(6);
                // Everything else on the file system takes what room is left.
                const QByteArray filler = state + "/filler";
                const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                const QByteArray block(4096, 'x');
                while (fd >= 0 && ::write(fd, block.constData(), size_t(block.size())) > 0) {
                }
                if (fd < 0 || errno != ENOSPC)
                    _exit(3);
                qint16 index = 0;
                if (session.Save(index, {}).what != Saving::Saved)
                    _exit(4);
                if (!session.JournalProblem().isEmpty()) // the mark found no room
                    _exit(5);
                _exit(0);
            }
            int status = 0;
            if (waitpid(window, &status, 0) != window || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                _exit(10 + (WIFEXITED(status) ? WEXITSTATUS(status) : 9));
            ListSession::Opened what;
            ListSession again(journals);
            QString buffer;
            what = again.Open(buffer);
            if (what.added + what.deleted != 0 || again.List().EntryCount() != 4 || !again.List().IndexOf("a")
                || !again.List().IndexOf("b"))
                _exit(20);
            _exit(0);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77)
            QSKIP("no mount namespace here");
        QCOMPARE(WEXITSTATUS(status), 0);
        QVERIFY(fileBytes().startsWith("a\r\nb\r\nold\r\npp"));
    }

    // "mp3.txt" a link to no file yet: once a save makes the file, changes
    // after it are still brought back after a kill.
    void shouldFollowALinkToTheFileItLeadsTo()
    {
        QVERIFY(QFile::link("target.txt", ListFile::FileName));
        {
            auto killed = opened();
            QVERIFY(killed->Add("first"));
            QCOMPARE(save(*killed).what, Saving::Saved);
            QVERIFY(QFileInfo(ListFile::FileName).isSymLink());
            QVERIFY(killed->Add("after the save"));
        }
        ListSession::Opened what;
        const auto session = opened(&what);
        QCOMPARE(session->List().Entries(), (QStringList{"after the save", "first"}));
        QCOMPARE(what.added, 1);
    }

    // A view is told before and after the list is replaced, and only then.
    void shouldTellItsWatcherOfWholesaleChanges()
    {
        struct Counter : ListSession::Watcher
        {
            QStringList calls;
            void ListAboutToChange() override { calls += "before"; }
            void ListChanged() override { calls += "after"; }
        } counter;
        writeFile("a\r\n");
        ListSession session(folder->journalFolder());
        session.SetWatcher(&counter);
        QString buffer;
        (void)session.Open(buffer);
        QCOMPARE(counter.calls, (QStringList{"before", "after"}));
        QVERIFY(session.Add("b"));
        QCOMPARE(save(session).what, Saving::Saved); // nothing to merge
        QCOMPARE(counter.calls.size(), 2);
        writeAsAnotherProgram("a\r\nb\r\nc\r\n", true);
        QCOMPARE(save(session).what, Saving::Saved);
        QCOMPARE(counter.calls, (QStringList{"before", "after", "before", "after"}));
        QCOMPARE(session.List().Entries(), (QStringList{"a", "b", "c"}));
    }
};

QTEST_GUILESS_MAIN(TestListSession)
#include "tst_listsession.moc"
