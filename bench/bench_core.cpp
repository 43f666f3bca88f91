#include "fixture.h"
#include "journal.h"
#include "listfile.h"
#include "listsession.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

EntryList english() { return EntryList(QLocale(QLocale::English, QLocale::UnitedStates)); }

// The fixture's titles in the order a list file holds them: as the program
// saves them, or as another program or a person left them.
QStringList inOrder(const QString &order)
{
    const QStringList titles = fixtureTitles();
    EntryList list = english();
    (void)list.AddEntries(titles);
    if (order == "sorted")
        return list.Entries();
    if (order == "nearly")
        return nearlySorted(list.Entries());
    if (order == "bytes")
        return byteOrdered(titles);
    return shuffled(titles);
}

// Another list, in a locale of its own: sorted as the list sorts it there, in
// byte order or shuffled.
QStringList inOrder(const QString &kind, const QString &order, const QString &locale)
{
    // "+cases": with titles again in other case and again as they are; "+lower":
    // that list all in small letters.
    const QString script = kind.section(u'+', 0, 0);
    QStringList titles = script == "english" ? fixtureTitles() : scriptTitles(script);
    if (kind.endsWith("+cases") || kind.endsWith("+lower"))
        titles = withCaseVariants(titles, kind.endsWith("+lower"));
    if (order == "sorted") {
        EntryList list{QLocale(locale)};
        (void)list.AddEntries(titles);
        return list.Entries();
    }
    return order == "bytes" ? byteOrdered(titles) : shuffled(titles);
}

bool writeList(const QString &path, const QStringList &titles)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (const QString &title : titles)
        file.write(title.toUtf8() + "\r\n");
    return true;
}

// Folders holding "mp3.txt" in each order, and one to save into.
struct Fixture
{
    QTemporaryDir root;
    QString scratch = root.filePath("scratch");

    QString folder(const QString &order) const { return root.filePath(order); }

    Fixture()
    {
        QDir().mkpath(scratch);
        for (const QString order : {"sorted", "nearly", "bytes", "shuffled"}) {
            QDir().mkpath(folder(order));
            (void)writeList(QDir(folder(order)).filePath(ListFile::FileName), inOrder(order));
        }
    }
};

Fixture &fixture()
{
    static Fixture instance;
    return instance;
}

void loadFrom(benchmark::State &state, const QString &dir)
{
    QDir::setCurrent(dir);
    for (auto _ : state) {
        EntryList list = english();
        QString buffer;
        const auto result = ListFile::LoadList(list, buffer);
        if (result.status != ListFile::LoadResult::Complete || list.EntryCount() != EntryList::MaxEntries)
            state.SkipWithError("fixture did not load completely");
        benchmark::DoNotOptimize(list);
    }
}

void BM_LoadList(benchmark::State &state) { loadFrom(state, fixture().folder("sorted")); }
void BM_LoadListNearlySorted(benchmark::State &state) { loadFrom(state, fixture().folder("nearly")); }
void BM_LoadListByteOrder(benchmark::State &state) { loadFrom(state, fixture().folder("bytes")); }
void BM_LoadListShuffled(benchmark::State &state) { loadFrom(state, fixture().folder("shuffled")); }

// The lists of other scripts, each in its three orders, in a locale of its own;
// the English fixture again under English and under German.
struct OtherList
{
    const char *kind;
    const char *locale;
};
constexpr OtherList OtherLists[] = {
    {"english", "en_US"}, {"english", "de_DE"}, {"cyrillic", "ru_RU"}, {"cjk", "ja_JP"}, {"accented", "de_DE"},
};

void loadOther(benchmark::State &state, const QString &kind, const QString &order, const QString &locale)
{
    const QString folder = fixture().root.filePath(kind + u'-' + order + u'-' + locale);
    if (!QDir(folder).exists()) {
        QDir().mkpath(folder);
        (void)writeList(QDir(folder).filePath(ListFile::FileName), inOrder(kind, order, locale));
    }
    QDir::setCurrent(folder);
    for (auto _ : state) {
        EntryList list{QLocale(locale)};
        QString buffer;
        const auto result = ListFile::LoadList(list, buffer);
        if (result.status != ListFile::LoadResult::Complete || list.EntryCount() != EntryList::MaxEntries)
            state.SkipWithError("list did not load completely");
        benchmark::DoNotOptimize(list);
    }
}

// The floor: the same bytes read and cut into lines, no decoding, no sorting.
void BM_ReadLinesFloor(benchmark::State &state)
{
    const std::string path = QDir(fixture().folder("sorted")).filePath(ListFile::FileName).toStdString();
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(std::move(line));
        }
        benchmark::DoNotOptimize(lines);
    }
}

void BM_SaveList(benchmark::State &state)
{
    QDir::setCurrent(fixture().folder("sorted"));
    EntryList list = english();
    QString buffer;
    (void)ListFile::LoadList(list, buffer);
    QDir::setCurrent(fixture().scratch);
    for (auto _ : state) {
        qint16 index = 0;
        if (ListFile::SaveList(list, index).status != ListFile::SaveResult::Saved)
            state.SkipWithError("save failed");
    }
}

EntryList fullList(int count)
{
    EntryList list = english();
    (void)list.AddEntries(fixtureTitles(count));
    return list;
}

void BM_AddEntryFull(benchmark::State &state)
{
    EntryList list = fullList(EntryList::MaxEntries - 1);
    const QString title = QStringLiteral("Midnight Foxes - Rain love");
    for (auto _ : state) {
        const auto place = list.PlaceFor(title);
        if (!place || !list.AddEntry(title) || !list.RemoveEntry(*place))
            state.SkipWithError("add or remove failed");
    }
}

void BM_RemoveEntryFull(benchmark::State &state)
{
    EntryList list = fullList(EntryList::MaxEntries);
    const qint16 middle = EntryList::MaxEntries / 2;
    for (auto _ : state) {
        const QString title = *list.EntryAt(middle);
        if (!list.RemoveEntry(middle))
            state.SkipWithError("remove failed");
        state.PauseTiming();
        (void)list.AddEntry(title);
        state.ResumeTiming();
    }
}

// A start after a crash: the list file and the journal a window killed before
// it saved left, against a start with a file that already holds the list that
// results. The journal is written whole, as an earlier build, which kept every
// change until a save, could leave it: 100,000 titles added and deleted again
// on the full fixture, or 32,000 long titles sharing a beginning, typed in no
// order, on top of the fixture's first 767.
// Writes "mp3.txt" holding `titles` into `list` and, where there are `edits`,
// the journal of a window on it that made them and was killed into `state`.
// Returns the journal's path, or nothing.
QByteArray writeCrash(const QString &list, const QString &state, const QStringList &titles,
                      const QList<Journal::Edit> &edits)
{
    QDir().mkpath(list);
    (void)writeList(QDir(list).filePath(ListFile::FileName), titles);
    if (edits.isEmpty())
        return {};
    const QString current = QDir::currentPath();
    QDir::setCurrent(list);
    Journal killed(state, Journal::IdentityOf(ListFile::FileName));
    (void)killed.Recover();
    (void)killed.Open(edits);
    QDir::setCurrent(current);
    return QFile::encodeName(killed.path());
} // gone without a save, its lock with it

struct Crash
{
    QTemporaryDir root;
    QString list = root.filePath("list"), state = root.filePath("state");
    QByteArray journalName, journalBytes;

    Crash(const QStringList &titles, const QList<Journal::Edit> &edits)
    {
        journalName = writeCrash(list, state, titles, edits);
        QFile written(QString::fromUtf8(journalName));
        if (!journalName.isEmpty() && written.open(QIODevice::ReadOnly))
            journalBytes = written.readAll();
    }
    // The state folder as the killed window left it.
    void reset() const
    {
        QDir(state).removeRecursively();
        QDir().mkpath(state);
        QFile journal(QString::fromUtf8(journalName));
        if (!journalName.isEmpty() && journal.open(QIODevice::WriteOnly))
            journal.write(journalBytes);
    }
};

QStringList longTitles()
{
    QStringList titles;
    for (int i = 0; i < 32000; ++i)
        titles.append(QStringLiteral("The Extremely Long Name Of A Band That Goes On - ").repeated(3)
                      + QString::number((i * 7919) % 32000));
    return titles;
}

// The list and the journal of each case ("pairs", "typed"), or with "plain"
// after it the list that results and no journal.
std::pair<QStringList, QList<Journal::Edit>> crashCase(const QString &which)
{
    static const QStringList full = inOrder("sorted");
    if (which == "pairs") {
        QList<Journal::Edit> edits;
        for (int i = 0; i < 100000; ++i) {
            edits.append({Journal::Edit::Added, QStringLiteral("Added and taken back %1").arg(i % 50)});
            edits.append({Journal::Edit::Deleted, QStringLiteral("Added and taken back %1").arg(i % 50)});
        }
        return {full, edits};
    }
    if (which == "pairs, plain")
        return {full, {}};
    if (which == "typed") {
        QList<Journal::Edit> edits;
        for (const QString &title : longTitles())
            edits.append({Journal::Edit::Added, title});
        return {full.first(767), edits};
    }
    return {full.first(767) + longTitles(), {}};
}

const Crash &crash(const QString &which)
{
    static std::map<QString, std::unique_ptr<Crash>> made;
    std::unique_ptr<Crash> &one = made[which];
    if (!one) {
        const auto [titles, edits] = crashCase(which);
        one = std::make_unique<Crash>(titles, edits);
    }
    return *one;
}

void startFrom(benchmark::State &state, const QString &which)
{
    const Crash &fixture = crash(which);
    QDir::setCurrent(fixture.list);
    for (auto _ : state) {
        state.PauseTiming();
        fixture.reset();
        state.ResumeTiming();
        ListSession session(fixture.state);
        QString buffer;
        (void)session.Open(buffer);
        if (session.List().EntryCount() != EntryList::MaxEntries)
            state.SkipWithError("the list is not whole");
        benchmark::DoNotOptimize(session);
    }
}

void BM_StartAfterCrash_Pairs(benchmark::State &state) { startFrom(state, "pairs"); }
void BM_StartWithItsList_Pairs(benchmark::State &state) { startFrom(state, "pairs, plain"); }
void BM_StartAfterCrash_Typed(benchmark::State &state) { startFrom(state, "typed"); }
void BM_StartWithItsList_Typed(benchmark::State &state) { startFrom(state, "typed, plain"); }

// A window's session on the fixture, shuffled, in a folder a sync engine keeps
// (Syncthing's marker in it), against the same in a folder none keeps: the
// start, and a save of one title added.
struct SessionFolder
{
    QTemporaryDir root;
    QString list = root.filePath("list"), state = root.filePath("state");
    explicit SessionFolder(bool synced)
    {
        QDir().mkpath(synced ? list + "/.stfolder" : list);
        (void)writeList(QDir(list).filePath(ListFile::FileName), inOrder("shuffled"));
    }
};

void sessionStart(benchmark::State &state, bool synced)
{
    const SessionFolder folder(synced);
    QDir::setCurrent(folder.list);
    for (auto _ : state) {
        ListSession session(folder.state);
        QString buffer;
        (void)session.Open(buffer);
        benchmark::DoNotOptimize(session);
    }
}

void sessionSave(benchmark::State &state, bool synced)
{
    const SessionFolder folder(synced);
    QDir::setCurrent(folder.list);
    ListSession session(folder.state);
    QString buffer;
    (void)session.Open(buffer);
    (void)session.Remove(0); // room for the title each save adds
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (round > 0)
            (void)session.Remove(*session.List().IndexOf(QStringLiteral("A title added %1").arg(round - 1)));
        (void)session.Add(QStringLiteral("A title added %1").arg(round++));
        state.ResumeTiming();
        qint16 index = 0;
        if (session.Save(index, {}).what != ListSession::Saving::Saved)
            state.SkipWithError("save failed");
    }
}

void BM_SessionStart(benchmark::State &state) { sessionStart(state, false); }
void BM_SessionStartSynced(benchmark::State &state) { sessionStart(state, true); }
void BM_SessionSave(benchmark::State &state) { sessionSave(state, false); }
void BM_SessionSaveSynced(benchmark::State &state) { sessionSave(state, true); }

} // namespace

BENCHMARK(BM_SessionStart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionStartSynced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionSaveSynced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartAfterCrash_Pairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartWithItsList_Pairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartAfterCrash_Typed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartWithItsList_Typed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLinesFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadListNearlySorted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadListByteOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadListShuffled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddEntryFull)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoveEntryFull)->Unit(benchmark::kMicrosecond);

// With --write-fixture ORDER (sorted, nearly, bytes or shuffled), writes the
// fixture in that order as "mp3.txt" into the current directory and stops: the
// start-up measurement loads it into the real program. With --write-list KIND
// ORDER LOCALE (english, cyrillic, cjk or accented; sorted, bytes or shuffled),
// the same for another list, sorted for that locale.
int main(int argc, char **argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--write-fixture")
        return writeList(ListFile::FileName, inOrder(QString::fromLocal8Bit(argv[2]))) ? 0 : 1;
    // With --write-crash CASE (pairs, typed, or either with ", plain"), the
    // list and the killed window's journal of that case, into the current
    // directory and the state folder the program would use.
    if (argc == 3 && std::string_view(argv[1]) == "--write-crash") {
        const auto [titles, edits] = crashCase(QString::fromLocal8Bit(argv[2]));
        (void)writeCrash(QDir::currentPath(), Journal::DefaultFolder(), titles, edits);
        return 0;
    }
    if (argc == 5 && std::string_view(argv[1]) == "--write-list")
        return writeList(ListFile::FileName, inOrder(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                                                     QString::fromLocal8Bit(argv[4])))
            ? 0
            : 1;
    for (const char *variant : {"", "+cases", "+lower"})
        for (const OtherList &other : OtherLists)
            for (const char *order : {"sorted", "bytes", "shuffled"}) {
                const std::string kind = std::string(other.kind) + variant;
                benchmark::RegisterBenchmark(
                    ("BM_LoadListIn/" + kind + '/' + order + '/' + other.locale).c_str(),
                    [kind, other, order](benchmark::State &state) {
                        loadOther(state, QString::fromStdString(kind), QString::fromLatin1(order),
                                  QString::fromLatin1(other.locale));
                    })
                    ->Unit(benchmark::kMillisecond);
            }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
