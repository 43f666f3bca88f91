#include "conflictcopies.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <array>

namespace ConflictCopies {

namespace {

struct Pattern
{
    const char *engine;
    // The name between the file's stem and its extension ("mp3", ".txt").
    const char *middle;
};

// Dates and times as the engines write them; the words Nextcloud puts before
// them are its translation of "conflicted copy": letters, marks, spaces,
// hyphens and apostrophes only, so that a name a person gives a backup, with a
// date in brackets, is not taken for one.
constexpr std::array<Pattern, 4> Patterns{{
    {"Syncthing", R"(\.sync-conflict-\d{8}-\d{6}-[A-Z2-7]{7})"},
    {"Nextcloud", R"( \([\p{L}\p{M}' -]{1,60} \d{4}-\d{2}-\d{2} \d{6}\))"},
    {"ownCloud", R"(_conflict-\d{8}-\d{6})"},
    {"Dropbox", R"( \([^()/\n]{1,100}'s conflicted copy \d{4}-\d{2}-\d{2}(?: \(\d{1,4}\))?\))"},
}};

} // namespace

QString EngineOf(const QString &name, const QString &fileName)
{
    static const auto expressions = [] {
        std::array<QRegularExpression, Patterns.size()> made;
        for (size_t i = 0; i < Patterns.size(); ++i)
            made[i] = QRegularExpression(QRegularExpression::anchoredPattern(QString::fromUtf8(Patterns[i].middle)),
                                         QRegularExpression::UseUnicodePropertiesOption);
        return made;
    }();
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QStringView stem = dot > 0 ? QStringView(fileName).left(dot) : QStringView(fileName);
    const QStringView extension = dot > 0 ? QStringView(fileName).mid(dot) : QStringView();
    if (name.size() <= fileName.size() || !name.startsWith(stem) || !name.endsWith(extension))
        return {};
    const QString middle = name.mid(stem.size(), name.size() - stem.size() - extension.size());
    for (size_t i = 0; i < Patterns.size(); ++i)
        if (expressions[i].match(middle).hasMatch())
            return QString::fromLatin1(Patterns[i].engine);
    return {};
}

QStringList Find(const QString &fileName)
{
    const QFileInfo file(fileName);
    const QDir folder = file.dir();
    QStringList copies;
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name))
        if (!EngineOf(name, file.fileName()).isEmpty())
            copies.append(folder.filePath(name));
    return copies;
}

} // namespace ConflictCopies
