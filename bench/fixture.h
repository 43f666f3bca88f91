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

// 32,767 made-up titles in another script or alphabet, 'Artist - Song' as the
// fixture's, the same every run: "cyrillic" (Russian, a few with Ё), "cjk"
// (Japanese in kanji, hiragana and katakana with its long-vowel mark, and
// Chinese, half each) or "accented" (German, French and Polish words, most with
// an accented letter, some with ß, œ or ł).
inline QStringList scriptTitles(const QString &script, int count = 32767)
{
    std::mt19937 random(32767);
    const auto pick = [&random](const QStringList &from) { return from.at(int(random() % from.size())); };
    const auto wordsOf = [](const char *text) { return QString::fromUtf8(text).split(u' '); };
    QStringList titles;
    titles.reserve(count);
    if (script == "cyrillic") {
        const QStringList first = wordsOf("Белые Чёрные Звёздные Тихие ночные Летние Серебряные дикие Горячие Синие "
                                          "Ледяные Старые юные Железные");
        const QStringList second = wordsOf("Волки сердца Ветра Короли моряки Птицы призраки Тигры Ёжики пилоты "
                                           "Машины огни Реки");
        const QStringList words = wordsOf("любовь Ночь дорога Огонь дом Дождь лето свет Танец море Сердце город "
                                          "Время звёзды Небо навсегда Ёлка юность щит Эхо");
        for (int i = 0; i < count; ++i) {
            QString title = pick(first) + u' ' + pick(second) + QStringLiteral(" - ") + pick(words) + u' ' + pick(words);
            if (random() % 50 == 0)
                title += QStringLiteral(", ч. ") + QString::number(random() % 9 + 1);
            titles.append(title);
        }
        return titles;
    }
    if (script == "cjk") {
        const QStringList artists = wordsOf("山田花子 スピッツ 宇多田ヒカル サザンオールスターズ 中島みゆき ゆず いきものがかり "
                                            "米津玄師 ミスター・チルドレン 椎名林檎 周杰伦 王菲 邓丽君 张学友 陈奕迅 林俊杰 "
                                            "五月天 蔡依林 李宗盛 孙燕姿");
        const QStringList japanese = wordsOf("桜 夜空 ラブ・ストーリー 雨 君の名前 さよなら 夏祭り ハーモニー 東京 "
                                             "涙 ありがとう メロディー 星 風になる ブルー 旅立ち こころ 花火 "
                                             "スーパーノヴァ 青い空 ひまわり 夢 約束 ロード 遠い日 光 ちいさな恋");
        const QStringList chinese = wordsOf("月亮 代表 我的心 青花瓷 红豆 夜曲 稻香 晴天 小幸运 后来 朋友 "
                                            "海阔天空 甜蜜蜜 十年 江南 传奇 光年之外 倔强 天黑黑 童话 爱情 "
                                            "时间 故乡 春天 雨下");
        for (int i = 0; i < count; ++i) {
            const bool inJapanese = random() % 2 == 0;
            const QString artist = artists.at(int(random() % 10) + (inJapanese ? 0 : 10));
            const QStringList &words = inJapanese ? japanese : chinese;
            QString title = artist + QStringLiteral(" - ") + pick(words) + pick(words);
            if (random() % 3 == 0)
                title += pick(words);
            titles.append(title);
        }
        return titles;
    }
    const QStringList artists = QString::fromUtf8("Die Ärzte|Grönemeyer|Édith Piaf|Céline Dion|Mylène Farmer|Zaz|"
                                                  "Kraftklub|Łzy|Czesław Niemen|Maanam|Dżem|Kraków Łódź|"
                                                  "Françoise Hardy|Rosenstolz|Wolfgang Ambros|Clueso|Björk")
                                    .split(u'|');
    const QStringList words = wordsOf("Über Straße Mädchen Königin Grüße Schön Größe Tränen Früh Blümchen élève "
                                      "Noël garçon cœur été crème déjà fenêtre naïve Où Żółć źródło pięść "
                                      "Gdańsk łąka Wiosna miłość Ślęża świat dziś noc Liebe nuit");
    for (int i = 0; i < count; ++i) {
        QString title = pick(artists) + QStringLiteral(" - ") + pick(words) + u' ' + pick(words);
        if (random() % 4 == 0)
            title += u' ' + pick(words);
        titles.append(title);
    }
    return titles;
}

// The titles with what a real list holds besides: about 7% of them are a title
// of the list again in other case ("КИНО - КУКУШКА" beside "Кино - Кукушка"),
// half in capitals and half in small letters, and about 3% the same title
// again. With `lowered`, every title in small letters: the same list without
// the case variants' cost, to measure that against.
inline QStringList withCaseVariants(QStringList titles, bool lowered = false)
{
    std::mt19937 random(7);
    const qsizetype count = titles.size();
    for (qsizetype i = 0; i < count; ++i) {
        const unsigned roll = random() % 100;
        const QString &other = titles.at(qsizetype(random() % quint32(count)));
        if (roll < 7)
            titles[i] = roll % 2 ? other.toUpper() : other.toLower();
        else if (roll < 10)
            titles[i] = other;
    }
    if (lowered)
        for (QString &title : titles)
            title = title.toLower();
    return titles;
}
