#pragma once

#include <QHashFunctions>
#include <QStringView>

#include <cstring>

// A title as a hash key, viewing a QString that outlives the hash. It compares
// its UTF-16 code units with memcmp and hashes them with qHashBits: a QString
// key compares through Qt's general string comparison, which made look-ups of
// short titles ten times slower than the hash itself.
struct TitleKey
{
    QStringView title;
};

inline bool operator==(TitleKey a, TitleKey b) noexcept
{
    return a.title.size() == b.title.size()
        && (a.title.data() == b.title.data() // one title shared
            || std::memcmp(a.title.data(), b.title.data(), size_t(a.title.size()) * sizeof(QChar)) == 0);
}

inline size_t qHash(TitleKey key, size_t seed) noexcept
{
    return qHashBits(key.title.data(), size_t(key.title.size()) * sizeof(QChar), seed);
}
