#pragma once

#include <QStringList>

#include <algorithm>
#include <random>

// 32,767 made-up titles, 'Artist - Song' in mixed case, about one in ten with an
// accented letter and a few with a comma; the same every run.
inline QStringList fixtureTitles(int count = 32767)
{
    static const QStringList first{"the", "Black", "silver", "Midnight", "electric", "Velvet", "Lonely",
                                   "crystal", "Golden", "wild", "Neon", "Broken", "paper", "Iron"};
    static const QStringList second{"Rivers", "hearts", "Foxes", "Kings", "engines", "Dreamers", "ghosts",
                                    "Tigers", "saints", "Wolves", "Machines", "Pilots", "echoes"};
    static const QStringList words{"love", "Night", "road", "Fire", "home", "Rain", "Summer", "light",
                                   "Dance", "ocean", "Heart", "city", "Time", "stars", "Blue", "forever"};
    static const QStringList accented{"Café", "Éte", "Señor", "Björk", "naïve", "Über", "Ångström", "crème"};
    std::mt19937 random(32767);
    const auto pick = [&random](const QStringList &from) { return from.at(int(random() % from.size())); };
    QStringList titles;
    titles.reserve(count);
    for (int i = 0; i < count; ++i) {
        QString title = pick(first) + u' ' + pick(second) + QStringLiteral(" - ") + pick(words) + u' ' + pick(words);
        if (random() % 10 == 0)
            title += u' ' + pick(accented);
        if (random() % 50 == 0)
            title += QStringLiteral(", Pt. ") + QString::number(random() % 9 + 1);
        titles.append(title);
    }
    return titles;
}

inline QStringList shuffled(QStringList titles)
{
    std::shuffle(titles.begin(), titles.end(), std::mt19937(1440));
    return titles;
}

// As `LC_ALL=C sort` leaves them: by code point, capitals before small letters.
inline QStringList byteOrdered(QStringList titles)
{
    std::sort(titles.begin(), titles.end());
    return titles;
}

// A sorted list after some hand editing: a few titles moved elsewhere and the
// last one appended at the end, out of its place.
inline QStringList nearlySorted(QStringList sorted)
{
    std::mt19937 random(2026);
    for (int moved = 0; moved < 4; ++moved) {
        const QString title = sorted.takeAt(qsizetype(random() % sorted.size()));
        sorted.insert(qsizetype(random() % sorted.size()), title);
    }
    sorted.move(qsizetype(random() % sorted.size()), sorted.size() - 1);
    return sorted;
}
