// libFuzzer target: whatever the reader makes of a file, saving that list and
// reading it back gives the same list, and saving again gives the same bytes.
#include "listfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

EntryList english() { return EntryList(QLocale(QLocale::English, QLocale::UnitedStates)); }

QByteArray savedBytes(const EntryList &list)
{
    qint16 index = 0;
    if (ListFile::SaveList(list, index).status != ListFile::SaveResult::Saved)
        std::abort();
    QFile file(ListFile::FileName);
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    return file.readAll();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    static const bool inDir = QDir::setCurrent(dir.path());
    if (!inDir)
        std::abort();

    QFile file(ListFile::FileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    file.close();

    QString buffer;
    EntryList first = english();
    const auto loaded = ListFile::LoadList(first, buffer);
    if (loaded.status == ListFile::LoadResult::NoFile)
        std::abort();
    const QByteArray bytes = savedBytes(first);

    EntryList second = english();
    if (ListFile::LoadList(second, buffer).status != ListFile::LoadResult::Complete)
        std::abort();
    if (second.Entries() != first.Entries() || savedBytes(second) != bytes)
        std::abort();
    return 0;
}
