// Add and Delete in the real window holding a full list, on Qt's offscreen platform.
#include "fixture.h"
#include "listfile.h"
#include "mp3s.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

struct FullWindow
{
    QTemporaryDir dir;
    std::unique_ptr<Mp3s> window;
    QLineEdit *text = nullptr;
    QPushButton *add = nullptr;
    QPushButton *remove = nullptr;
    QListView *list = nullptr;

    // With `journal`, every change is kept in a journal on this disk as well;
    // without, its folder cannot be made and the window keeps none.
    explicit FullWindow(bool journal = true)
    {
        QDir::setCurrent(dir.path());
        const QString state = dir.filePath(QStringLiteral("state"));
        if (!journal)
            QFile(state).open(QIODevice::WriteOnly);
        qputenv("XDG_STATE_HOME", QFile::encodeName(state));
        EntryList entries(QLocale(QLocale::English, QLocale::UnitedStates));
        (void)entries.AddEntries(fixtureTitles(EntryList::MaxEntries - 1));
        qint16 index = 0;
        (void)ListFile::SaveList(entries, index);
        window = std::make_unique<Mp3s>();
        window->show();
        QApplication::processEvents();
        text = window->findChild<QLineEdit *>("Text1");
        add = window->findChild<QPushButton *>("AddBut");
        remove = window->findChild<QPushButton *>("Command3");
        list = window->findChild<QListView *>("List1");
    }
};

// What a click on Add costs with 32,766 titles shown, including the view's
// relayout of every row, then the same for Delete; with the journal synced to
// disk at each (1) and without one (0).
void BM_WindowAddDeleteFull(benchmark::State &state)
{
    FullWindow full(state.range(0) != 0);
    const QString title = QStringLiteral("Midnight Foxes - Rain love");
    for (auto _ : state) {
        full.text->setText(title);
        full.add->click();
        full.list->doItemsLayout();
        QApplication::processEvents();
        const auto row = full.list->model()->match(full.list->model()->index(0, 0), Qt::DisplayRole, title);
        if (row.isEmpty()) {
            state.SkipWithError("the title was not added");
            break;
        }
        full.list->setCurrentIndex(row.first());
        full.remove->click();
        full.list->doItemsLayout();
        QApplication::processEvents();
    }
    if (full.list->model()->rowCount() != EntryList::MaxEntries - 1)
        state.SkipWithError("the list did not come back to its size");
}

// Opening, showing and closing the window on a list with one title of 5 MB,
// which the list must not lay out in full.
void BM_WindowOpenCloseLongTitle(benchmark::State &state)
{
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("state"))));
    EntryList entries(QLocale(QLocale::English, QLocale::UnitedStates));
    (void)entries.AddEntries({QString(5'000'000, u'a'), QStringLiteral("short")});
    qint16 index = 0;
    (void)ListFile::SaveList(entries, index);
    for (auto _ : state) {
        Mp3s window;
        window.show();
        window.grab(); // the first paint
        window.close();
        QApplication::processEvents();
    }
}

} // namespace

BENCHMARK(BM_WindowAddDeleteFull)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowOpenCloseLongTitle)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
