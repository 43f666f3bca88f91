#include "fixture.h"
#include "listfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

EntryList english() { return EntryList(QLocale(QLocale::English, QLocale::UnitedStates)); }

// Folders holding "mp3.txt": the fixture as the program saves it, and shuffled.
struct Fixture
{
    QTemporaryDir root;
    QString sorted = root.filePath("sorted");
    QString unsorted = root.filePath("shuffled");
    QString scratch = root.filePath("scratch");

    Fixture()
    {
        const QStringList titles = fixtureTitles();
        for (const QString &dir : {sorted, unsorted, scratch})
            QDir().mkpath(dir);
        EntryList list = english();
        (void)list.AddEntries(titles);
        QDir::setCurrent(sorted);
        qint16 index = 0;
        (void)ListFile::SaveList(list, index);
        QFile file(QDir(unsorted).filePath(ListFile::FileName));
        if (file.open(QIODevice::WriteOnly))
            for (const QString &title : shuffled(titles))
                file.write(title.toUtf8() + "\r\n");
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

void BM_LoadList(benchmark::State &state) { loadFrom(state, fixture().sorted); }
void BM_LoadListShuffled(benchmark::State &state) { loadFrom(state, fixture().unsorted); }

// The floor: the same bytes read and cut into lines, no decoding, no sorting.
void BM_ReadLinesFloor(benchmark::State &state)
{
    const std::string path = QDir(fixture().sorted).filePath(ListFile::FileName).toStdString();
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
    QDir::setCurrent(fixture().sorted);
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
        const QString title = list.EntryAt(middle)->toString();
        if (!list.RemoveEntry(middle))
            state.SkipWithError("remove failed");
        state.PauseTiming();
        (void)list.AddEntry(title);
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_ReadLinesFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadListShuffled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddEntryFull)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoveEntryFull)->Unit(benchmark::kMicrosecond);

// With --write-fixture, writes the sorted fixture as "mp3.txt" into the current
// directory and stops: the start-up measurement loads it into the real program.
int main(int argc, char **argv)
{
    if (argc == 2 && std::string_view(argv[1]) == "--write-fixture") {
        EntryList list = english();
        qint16 index = 0;
        return list.AddEntries(fixtureTitles()) && ListFile::SaveList(list, index).status == ListFile::SaveResult::Saved ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
