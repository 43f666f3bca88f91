#include "adaptivesort.h"
#include "entrylist.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <array>
#include <optional>
#include <random>
#include <vector>
#include <tuple>

class TestEntryList : public QObject
{
    Q_OBJECT

private:
    static EntryList english() { return EntryList(QLocale(QLocale::English, QLocale::UnitedStates)); }

    static EntryList filled(qsizetype count)
    {
        EntryList list = english();
        QStringList texts;
        for (qsizetype i = 0; i < count; ++i)
            texts.append(QStringLiteral("title %1").arg(i, 5, 10, QLatin1Char('0')));
        [&] { QVERIFY(list.AddEntries(texts)); }();
        return list;
    }

    // The list puts `texts` in the collator's order, equal ones as they came.
    static void checkCollatorOrder(const QStringList &texts)
    {
        QCollator collator(QLocale(QLocale::English, QLocale::UnitedStates));
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        QStringList expected = texts;
        std::stable_sort(expected.begin(), expected.end(),
                         [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
        EntryList list = english();
        QVERIFY(list.AddEntries(texts));
        QCOMPARE(list.Entries(), expected);
    }

private slots:
    void shouldKeepAddedEntriesInCaseBlindOrder_data()
    {
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("mixed case") << QStringList{"beta", "Alpha", "gamma"} << QStringList{"Alpha", "beta", "gamma"};
        QTest::newRow("empty first") << QStringList{"b", "", "a"} << QStringList{"", "a", "b"};
        QTest::newRow("duplicates side by side") << QStringList{"b", "a", "b", "c"} << QStringList{"a", "b", "b", "c"};
        QTest::newRow("equals keep the order added") << QStringList{"abc", "ABC", "b", "Abc"}
                                                     << QStringList{"abc", "ABC", "Abc", "b"};
        QTest::newRow("accented beside base letter") << QStringList{"Zappa", "Édith Piaf", "Eagles", "éclair"}
                                                     << QStringList{"Eagles", "éclair", "Édith Piaf", "Zappa"};
        QTest::newRow("accented capitals equal in case") << QStringList{"école", "ÉCOLE", "Ecole"}
                                                         << QStringList{"Ecole", "école", "ÉCOLE"};
        QTest::newRow("cyrillic") << QStringList{"ящик", "Арбуз", "борщ"} << QStringList{"Арбуз", "борщ", "ящик"};
        QTest::newRow("greek case") << QStringList{"ωμέγα", "Άλφα", "βήτα"} << QStringList{"Άλφα", "βήτα", "ωμέγα"};
    }
    void shouldKeepAddedEntriesInCaseBlindOrder()
    {
        QFETCH(QStringList, added);
        QFETCH(QStringList, expected);
        EntryList oneByOne = english();
        for (const QString &text : added)
            QVERIFY(oneByOne.AddEntry(text));
        QCOMPARE(oneByOne.Entries(), expected);
        QCOMPARE(oneByOne.EntryCount(), expected.size());

        EntryList atOnce = english();
        QVERIFY(atOnce.AddEntries(added));
        QCOMPARE(atOnce.Entries(), expected);
    }

    // The locale for sorting is the first of LC_ALL, LC_COLLATE and LANG that is
    // set, whatever the messages' locale; C and POSIX collate as English, case
    // ignored. Danish puts "aa" after "z".
    void shouldCollateForTheLocaleChosenForSorting_data()
    {
        QTest::addColumn<QByteArray>("all");
        QTest::addColumn<QByteArray>("collate");
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QStringList>("expected");
        const QStringList danish{"a", "b", "B", "C", "z", "aa"}, english{"a", "aa", "b", "B", "C", "z"};
        QTest::newRow("LC_ALL first") << QByteArray("da_DK.UTF-8") << QByteArray("en_US.UTF-8")
                                      << QByteArray("en_US.UTF-8") << danish;
        QTest::newRow("over LC_COLLATE") << QByteArray("en_US.UTF-8") << QByteArray("da_DK.UTF-8") << QByteArray()
                                         << english;
        QTest::newRow("then LC_COLLATE") << QByteArray() << QByteArray("da_DK.UTF-8") << QByteArray("en_US.UTF-8")
                                         << danish;
        QTest::newRow("then LANG") << QByteArray() << QByteArray() << QByteArray("da_DK") << danish;
        QTest::newRow("messages aside") << QByteArray() << QByteArray() << QByteArray("en_GB.UTF-8") << english;
        QTest::newRow("C") << QByteArray("C") << QByteArray("da_DK.UTF-8") << QByteArray() << english;
        QTest::newRow("C.UTF-8") << QByteArray() << QByteArray("C.UTF-8") << QByteArray("da_DK.UTF-8") << english;
        QTest::newRow("POSIX") << QByteArray() << QByteArray() << QByteArray("POSIX") << english;
        QTest::newRow("none") << QByteArray() << QByteArray() << QByteArray() << english;
    }
    void shouldCollateForTheLocaleChosenForSorting()
    {
        QFETCH(QByteArray, all);
        QFETCH(QByteArray, collate);
        QFETCH(QByteArray, lang);
        QFETCH(QStringList, expected);
        const std::array<std::pair<const char *, QByteArray>, 5> settings{
            {{"LC_ALL", all}, {"LC_COLLATE", collate}, {"LANG", lang}, {"LC_MESSAGES", "da_DK.UTF-8"},
             {"LANGUAGE", "da"}}};
        std::vector<std::optional<QByteArray>> saved;
        for (const auto &[name, value] : settings) {
            saved.push_back(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
        EntryList list;
        for (size_t i = 0; i < settings.size(); ++i) {
            if (saved[i])
                qputenv(settings[i].first, *saved[i]);
            else
                qunsetenv(settings[i].first);
        }
        for (const char *text : {"b", "C", "z", "aa", "a", "B"})
            QVERIFY(list.AddEntry(text));
        QCOMPARE(list.Entries(), expected);
    }

    void shouldAddManyAsIfOneByOne()
    {
        // Short texts over a tiny alphabet give many equal and near-equal entries.
        QRandomGenerator random(20261212);
        const QString alphabet = QStringLiteral("aAbBéÉ -,");
        EntryList held = english();
        for (int round = 0; round < 20; ++round) {
            QStringList batch;
            for (int i = 0; i < 50; ++i) {
                QString text;
                for (int n = random.bounded(4); n > 0; --n)
                    text += alphabet.at(random.bounded(alphabet.size()));
                batch.append(text);
            }
            EntryList expected = held;
            for (const QString &text : std::as_const(batch))
                QVERIFY(expected.AddEntry(text));
            QVERIFY(held.AddEntries(batch));
            QCOMPARE(held.Entries(), expected.Entries());
        }
    }

    // Keys with the positions they started at: a stable sort keeps equal keys in that order.
    void shouldSortAsStableSortDoes_data()
    {
        QTest::addColumn<QString>("shape");
        for (const char *shape : {"sorted", "one out of place", "a few out of place", "two runs", "appended",
                                  "many short runs", "another rule's order", "reversed", "shuffled", "all equal"})
            QTest::newRow(shape) << QString::fromLatin1(shape);
    }
    void shouldSortAsStableSortDoes()
    {
        QFETCH(QString, shape);
        std::mt19937 random(1440);
        for (int round = 0; round < 200; ++round) {
            const int size = int(random() % 300) + (round % 10 == 0 ? 2000 : 0);
            std::vector<std::pair<int, int>> items;
            for (int i = 0; i < size; ++i)
                items.emplace_back(int(random() % (size / 4 + 1)), i); // many duplicates
            const auto byKey = [](const auto &a, const auto &b) { return a.first < b.first; };
            const auto sortedPart = [&](auto from, auto to) { std::stable_sort(from, to, byKey); };
            if (shape == "sorted" || shape == "one out of place" || shape == "a few out of place")
                sortedPart(items.begin(), items.end());
            if (shape == "one out of place" && size > 1)
                std::rotate(items.begin() + random() % size / 2, items.end() - 1, items.end());
            if (shape == "a few out of place")
                for (int moved = 0; moved < 5 && size > 1; ++moved)
                    std::swap(items[random() % size], items[random() % size]);
            if (shape == "two runs" || shape == "appended") {
                const auto middle = items.begin() + (shape == "appended" ? std::max(0, size - 3) : size / 2);
                sortedPart(items.begin(), middle);
                sortedPart(middle, items.end());
            }
            if (shape == "many short runs") // as a list sorted by another rule
                for (int begin = 0; begin < size;) {
                    const int end = std::min(size, begin + int(random() % 16) + 5);
                    sortedPart(items.begin() + begin, items.begin() + end);
                    begin = end;
                }
            if (shape == "another rule's order") // as byte order is to the collator's: close, but not the same
                std::stable_sort(items.begin(), items.end(), [](const auto &a, const auto &b) {
                    return std::tuple(a.first / 16, a.first % 3, a.first) < std::tuple(b.first / 16, b.first % 3, b.first);
                });
            if (shape == "reversed")
                std::sort(items.begin(), items.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
            if (shape == "all equal")
                for (auto &item : items)
                    item.first = 7;
            auto expected = items;
            std::stable_sort(expected.begin(), expected.end(), byKey);
            auto byRuns = items;
            MergeRuns(byRuns.data(), byRuns.data() + byRuns.size(), byKey);
            AdaptiveStableSort(items.begin(), items.end(), byKey);
            QVERIFY2(items == expected, qPrintable(QStringLiteral("round %1, %2 items").arg(round).arg(size)));
            QVERIFY2(byRuns == expected, qPrintable(QStringLiteral("runs merged, round %1, %2 items").arg(round).arg(size)));
        }
    }

    // The list's order is exactly the collator's, plain ASCII titles included,
    // whatever characters they hold.
    void shouldOrderExactlyAsTheCollator()
    {
        QString alphabet;
        for (char16_t c = 0; c < 128; ++c)
            if (c != u'\n' && c != u'\r' && c != 0)
                alphabet += QChar(c);
        const QStringList rare{"\u00E9", "\u0301", "\u0338", "\u00DF", "\u0130", "\uFEFF", "\U0001F3B5"};
        std::mt19937 random(20261213);
        for (int round = 0; round < 40; ++round) {
            QStringList texts;
            for (int i = 0; i < 500; ++i) {
                QString text;
                // Short texts over a few characters meet often: equal ranks, prefixes, ignored characters.
                const QString &from = round % 2 ? alphabet : QStringLiteral("aAbB -,.\t\x01_'1");
                for (int n = int(random() % 6); n > 0; --n)
                    text += from.at(int(random() % from.size()));
                if (random() % 10 == 0)
                    text.insert(int(random() % (text.size() + 1)), rare.at(int(random() % rare.size())));
                if (round % 4 == 3) // long shared beginnings, as titles of one artist have
                    text.prepend(QStringLiteral("The Artist - Song ").left(int(random() % 19)));
                texts.append(text);
            }
            checkCollatorOrder(texts);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Once two titles differ in an ASCII character, a letter or sign after it
    // leaves the order as it is; only a combining mark can change it. Every
    // character up to the end of the combining marks, after the difference and at it.
    void shouldOrderWhatFollowsTheDifferenceAsTheCollator()
    {
        QStringList texts{"ab", "AC", "a", "abc", "a\u0301b"};
        for (char16_t c = u'!'; c <= u'~'; ++c)
            texts << QStringLiteral("a") + QChar(c);
        for (char16_t c = 0x80; c < 0x370; ++c) {
            const QChar after(c);
            texts << QStringLiteral("Ab") + after << QStringLiteral("aC") + after + u'x'
                  << QStringLiteral("A") + after + u'b' << QStringLiteral("ab") + after
                  << QStringLiteral("a=") + after << QStringLiteral("a<") + after;
        }
        checkCollatorOrder(texts);
    }

    // Neighbours that begin alike, as in a list sorted by another rule: where
    // they part, a letter, a sign the collator ignores, a combining mark that
    // changes the letter before it, or the end.
    void shouldOrderNeighboursThatBeginAlikeAsTheCollator()
    {
        const QStringList tails{"", "Z", "z", "\u0301", "\u0301z", "e", "E\u0301", "\u00E9", "\x01", "-a", " b"};
        QStringList texts;
        for (const QString word : {"abcdefghij", "mnopqrstuv"})
            for (const qsizetype length : {3, 4, 7, 8, 9})
                for (const QString &head : {word.left(length), word.left(length).toUpper()})
                    for (const QString &tail : tails)
                        texts << head + tail << head + tail + QStringLiteral("ab");
        std::sort(texts.begin(), texts.end()); // by code unit, as `LC_ALL=C sort` leaves them
        QCollator collator(QLocale(QLocale::English, QLocale::UnitedStates));
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        qsizetype falls = 0;
        for (qsizetype i = 1; i < texts.size(); ++i)
            falls += collator.compare(texts[i], texts[i - 1]) < 0;
        QVERIFY2(falls > 64, "too few runs for the sort by ranks");
        checkCollatorOrder(texts);
    }

    // Titles alike for longer than the part of a title the sort compares at
    // first are told apart by the rest of them.
    void shouldOrderTitlesAlikeForTensOfThousandsOfCharacters()
    {
        const QString alike(70000, u'a');
        std::mt19937 random(65536);
        QStringList texts;
        for (int i = 0; i < 300; ++i) {
            QString text = alike.left(int(random() % 3) * 35000); // none, half or all of it
            for (int n = int(random() % 4); n > 0; --n)
                text += QStringLiteral("aAbB").at(int(random() % 4));
            texts.append(text);
        }
        checkCollatorOrder(texts);
    }

    // The list's order is exactly a stable sort by the collator itself, in
    // locales that weigh ASCII letters their own way (Danish "aa", Czech "ch",
    // Turkish dotless i, Lithuanian i with a dot, Hungarian "dzs"), in Cyrillic,
    // Japanese and Chinese ones, over titles that mix scripts, contractions,
    // prefix rules (the Japanese long-vowel mark, "l·"), combining marks,
    // letters that weigh as two ("ß", "œ") and characters the collator ignores;
    // the titles shuffled, in the collator's order, nearly so and in byte order.
    void shouldOrderAsTheCollatorInEveryLocale_data()
    {
        QTest::addColumn<QString>("locale");
        for (const char *locale : {"en_US", "de_DE", "da_DK", "cs_CZ", "tr_TR", "lt_LT", "hu_HU", "ru_RU", "ja_JP",
                                   "zh_CN"})
            QTest::newRow(locale) << QString::fromLatin1(locale);
    }
    void shouldOrderAsTheCollatorInEveryLocale()
    {
        QFETCH(QString, locale);
        const QStringList alphabet = QString::fromUtf8(
            "a b c h ch CH Ch cH aa AA Aa å Å æ ø cs CS dz dzs DZS gy ly ny sz zs ccs i I ı İ l L ll z s n y "
            "á é è ö Ö ü ß œ Œ ł Ł č ě ř š ž ş ğ ç ą ę ė į ų ū ő ű ñ - ' . , 1 2 10 \u0301 \u0308 \u0307 \u030C "
            "\u0323 \u0327 · l· L·l а б е ё Ё й и \u0306 ю я Щ ь ы あ か カ ー ゝ ゞ ヽ ヾ き キ ゃ ャ ヴ 東 京 日 本 々 "
            "中 国 爱 情 月 亮 行 长 เ ก ข \uFEFF \u200D \U0001F3B5 한 \u1100 \u1161")
                                       .split(u' ');
        // Hundreds of Han characters more, as a Chinese or Japanese list holds.
        std::mt19937 random(20261214);
        QStringList han;
        for (int i = 0; i < 400; ++i)
            han.append(QChar(char16_t(0x4E00 + random() % 0x5000)));
        QCollator collator{QLocale(locale)};
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        const auto collatorLess = [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; };
        for (int round = 0; round < 6; ++round) {
            QStringList texts;
            for (int i = 0; i < 1500; ++i) {
                QString text = round % 2 ? QStringLiteral("Artist - ") : QString();
                for (int n = int(random() % 6) + 1; n > 0; --n)
                    text += round >= 4 && random() % 2 ? han.at(int(random() % han.size()))
                                                       : alphabet.at(int(random() % alphabet.size()));
                texts.append(text);
            }
            QStringList expected = texts;
            std::stable_sort(expected.begin(), expected.end(), collatorLess);
            QStringList nearly = expected;
            for (int moved = 0; moved < 20; ++moved)
                nearly.move(int(random() % nearly.size()), int(random() % nearly.size()));
            QStringList bytes = texts;
            std::sort(bytes.begin(), bytes.end());
            for (const QStringList &order : {texts, expected, nearly, bytes}) {
                QStringList sorted = order;
                std::stable_sort(sorted.begin(), sorted.end(), collatorLess);
                EntryList list{QLocale(locale)};
                QVERIFY(list.AddEntries(order));
                QCOMPARE(list.Entries(), sorted);
            }
            // One at a time, each placed among the others by comparing pairs.
            EntryList oneByOne{QLocale(locale)};
            for (const QString &text : texts.first(300))
                QVERIFY(oneByOne.AddEntry(text));
            QStringList first = texts.first(300);
            std::stable_sort(first.begin(), first.end(), collatorLess);
            QCOMPARE(oneByOne.Entries(), first);
        }
    }

    // Thousands of titles as collections hold them: many songs of each artist,
    // so that titles share long beginnings, some the same but for case or for
    // an accent, some with a letter that weighs as two, shuffled and in byte order.
    void shouldOrderCollectionsAsTheCollator_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("words");
        QTest::newRow("English") << "en_US" << "silver black red saints hearts love rain fire time night dance cafe café";
        QTest::newRow("German") << "de_DE" << "Straße weiße Lieder Mädchen Madchen über uber Öl ändern groß Fluss Ärger";
        QTest::newRow("Russian") << "ru_RU" << "Белые Ветра Ледяные Машины дождь Ёлка Елка звёзды звезды Время город любовь";
        QTest::newRow("Japanese") << "ja_JP" << "宇多田 ヒカル 旅立ち ブルー 東京 さくら ラーメン 月 夜空 カード ガード";
        QTest::newRow("Czech") << "cs_CZ" << "chata Chrudim hrad cesta césta Čech řeka ch CH šum žena";
    }
    void shouldOrderCollectionsAsTheCollator()
    {
        QFETCH(QString, locale);
        QFETCH(QString, words);
        const QStringList vocabulary = words.split(u' ');
        std::mt19937 random(20261213);
        const auto word = [&] { return vocabulary.at(int(random() % vocabulary.size())); };
        QStringList titles;
        for (int i = 0; i < 4000; ++i) {
            QString title = word() + u' ' + word() + QStringLiteral(" - ");
            for (int n = int(random() % 3) + 1; n > 0; --n)
                title += word() + u' ';
            title.chop(1);
            if (random() % 8 == 0)
                title = word(); // dozens of each: ones alike but for an accent, sorted in bulk
            titles.append(random() % 5 == 0 ? title.toUpper() : title);
        }
        QCollator collator{QLocale(locale)};
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        QStringList bytes = titles;
        std::sort(bytes.begin(), bytes.end());
        for (const QStringList &order : {titles, bytes}) {
            QStringList sorted = order;
            std::stable_sort(sorted.begin(), sorted.end(),
                             [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
            EntryList list{QLocale(locale)};
            QVERIFY(list.AddEntries(order));
            QCOMPARE(list.Entries(), sorted);
        }
    }

    // A group of equal titles, exactly or but for case, in a list of a thousand
    // others: group sizes on either side of every threshold of the radix sort
    // (32 keys sorted by insertion, 256 byte values to a pass, runs judged after
    // 1,024 titles), titles that end on either side of an 8-byte step of the
    // key, the group scattered through a shuffled list, kept together in it, in
    // the collator's order and reversed.
    void shouldOrderGroupsOfEqualTitlesAsTheCollator_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("caseOnly");
        for (const int size : {1, 2, 31, 32, 33, 34, 63, 64, 65, 255, 256, 257, 1025})
            for (const bool caseOnly : {false, true})
                QTest::addRow("%d %s", size, caseOnly ? "but for case" : "exact") << size << caseOnly;
    }
    void shouldOrderGroupsOfEqualTitlesAsTheCollator()
    {
        QFETCH(int, size);
        QFETCH(bool, caseOnly);
        std::mt19937 random(20261213 + size);
        QStringList others;
        for (int i = 0; i < 1100; ++i)
            others.append(QStringLiteral("Artist %1 - Song %2").arg(random() % 100).arg(random() % 1000));
        const QStringList titles{"abcdefg", "abcdefgh", "abcdefghi", "Abcdefghabcdefgh", "Unknown Artist - Track 01",
                                 "Кино - Кукушка", "Straße", "école"};
        const QString oneCase[] = {"lower", "UPPER", "Mixed"};
        for (const QString &title : titles) {
            QStringList group;
            for (int i = 0; i < size; ++i) {
                const QString &shape = oneCase[caseOnly ? i % 3 : 0];
                group.append(shape == "lower" ? title.toLower() : shape == "UPPER" ? title.toUpper() : title);
            }
            QStringList scattered = others + group;
            std::shuffle(scattered.begin(), scattered.end(), random);
            QStringList together = others;
            std::shuffle(together.begin(), together.end(), random);
            for (qsizetype i = 0; i < group.size(); ++i)
                together.insert(together.size() / 2 + i, group.at(i));
            QStringList inOrder = scattered;
            QCollator collator(QLocale(QLocale::English, QLocale::UnitedStates));
            collator.setCaseSensitivity(Qt::CaseInsensitive);
            std::stable_sort(inOrder.begin(), inOrder.end(),
                             [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
            QStringList reversed(inOrder.crbegin(), inOrder.crend());
            for (const QStringList &order : {scattered, together, inOrder, reversed}) {
                checkCollatorOrder(order);
                if (QTest::currentTestFailed())
                    return;
            }
        }
    }

    // What the collator says of joining characters and weights is kept in the
    // cache folder between starts. Each run below is this test's own process
    // checking the order in two locales with tailorings of their own.
    void shouldOrderAlikeWithWhatTheCollatorSaidKept()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto run = [](const QString &cacheHome) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome);
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("shouldOrderAsTheCollatorInEveryLocale:ja_JP"),
                         QStringLiteral("shouldOrderAsTheCollatorInEveryLocale:cs_CZ")});
            return child.waitForFinished(300000) && child.exitStatus() == QProcess::NormalExit
                && child.exitCode() == 0;
        };
        const QString cache = dir.filePath(QStringLiteral("cache"));
        const auto keptFiles = [&] {
            const QDir kept(cache + QStringLiteral("/songrove"));
            QStringList files;
            for (const QString &name : kept.entryList(QDir::Files))
                files.append(kept.filePath(name));
            return files;
        };
        // A file written anew has another inode, or at least another time.
        const auto identities = [&] {
            QList<std::tuple<ino_t, time_t, long>> found;
            for (const QString &file : keptFiles()) {
                struct stat status{};
                if (::stat(QFile::encodeName(file).constData(), &status) == 0)
                    found.append({status.st_ino, status.st_mtim.tv_sec, status.st_mtim.tv_nsec});
            }
            return found;
        };
        const auto contents = [&] {
            QList<QByteArray> found;
            for (const QString &name : keptFiles()) {
                QFile file(name);
                found.append(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
            }
            return found;
        };

        QVERIFY(run(cache)); // asked of the collator, and kept
        QCOMPARE(keptFiles().size(), 2);
        const auto written = identities();
        QVERIFY(run(cache)); // read back: the same order, and nothing more to keep
        QCOMPARE(identities(), written);

        // A damaged file is not taken: the collator is asked again, and the
        // file written anew.
        for (const QString &name : keptFiles()) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QByteArray bytes = file.readAll();
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
            QVERIFY(file.seek(0) && file.write(bytes) == bytes.size());
        }
        const QList<QByteArray> damaged = contents();
        QVERIFY(run(cache));
        const QList<QByteArray> rewritten = contents();
        QCOMPARE(rewritten.size(), 2);
        QVERIFY(rewritten[0] != damaged[0] && rewritten[1] != damaged[1]);
        const auto rewrittenIdentities = identities();
        QVERIFY(run(cache));
        QCOMPARE(identities(), rewrittenIdentities);

        // Nowhere to keep it: asked every time.
        QFile notAFolder(dir.filePath(QStringLiteral("file")));
        QVERIFY(notAFolder.open(QIODevice::WriteOnly));
        notAFolder.close();
        QVERIFY(run(notAFolder.fileName()));
    }

    void shouldRefuseLineBreaks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("LF") << "Artist\nSong";
        QTest::newRow("CR") << "Artist\rSong";
        QTest::newRow("CR LF at end") << "Artist - Song\r\n";
        QTest::newRow("NUL, which would make the file binary") << QString::fromUtf16(u"a\0b", 3);
    }
    void shouldRefuseLineBreaks()
    {
        QFETCH(QString, text);
        EntryList list = english();
        QVERIFY(list.AddEntry("kept"));
        QVERIFY(!list.AddEntry(text));
        QVERIFY(!list.AddEntries({"fine", text}));
        QCOMPARE(list.Entries(), QStringList{"kept"});
    }

    void shouldRefuseTheEntryPastTheLast()
    {
        EntryList list = filled(EntryList::MaxEntries - 1);
        QVERIFY(!list.AddEntries({"a", "b"}));
        QCOMPARE(list.EntryCount(), EntryList::MaxEntries - 1);
        QVERIFY(list.AddEntry("a"));
        QCOMPARE(list.EntryCount(), EntryList::MaxEntries);
        QVERIFY(!list.AddEntry("b"));
        QVERIFY(!list.PlaceFor("b"));
        QCOMPARE(list.EntryCount(), EntryList::MaxEntries);
        QCOMPARE(*list.EntryAt(0), "a");
        QCOMPARE(*list.EntryAt(EntryList::MaxEntries - 1), "title 32765");
    }

    void shouldRejectIndexesOutsideTheList_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("index");
        QTest::newRow("-1 on empty") << 0 << -1;
        QTest::newRow("0 on empty") << 0 << 0;
        QTest::newRow("-1 on three") << 3 << -1;
        QTest::newRow("count on three") << 3 << 3;
        QTest::newRow("-2 on three") << 3 << -2;
        QTest::newRow("count on full") << int(EntryList::MaxEntries) << int(EntryList::MaxEntries);
    }
    void shouldRejectIndexesOutsideTheList()
    {
        QFETCH(int, size);
        QFETCH(int, index);
        EntryList list = filled(size);
        const QStringList before = list.Entries();
        QVERIFY(!list.RemoveEntry(qint16(index)));
        QVERIFY(!list.EntryAt(qint16(index)));
        QVERIFY(!list.SetCurrentIndex(qint16(index)) || index == -1);
        QCOMPARE(list.Entries(), before);
        QCOMPARE(list.EntryCount(), size);
    }

    void shouldRemoveTheEntryAtAnIndex()
    {
        EntryList list = english();
        QCOMPARE(list.EntryCount(), 0);
        QVERIFY(list.AddEntries({"c", "a", "b"}));
        QVERIFY(list.RemoveEntry(1));
        QCOMPARE(list.Entries(), (QStringList{"a", "c"}));
        QVERIFY(list.RemoveEntry(1));
        QVERIFY(list.RemoveEntry(0));
        QCOMPARE(list.EntryCount(), 0);
    }

    void shouldKeepTheSameEntryCurrent()
    {
        EntryList list = english();
        QCOMPARE(list.CurrentIndex(), -1);
        QVERIFY(list.AddEntries({"b", "d", "f"}));
        QVERIFY(list.SetCurrentIndex(1));
        QVERIFY(list.AddEntry("a"));   // before the current entry
        QVERIFY(list.AddEntry("e"));   // after it
        QCOMPARE(*list.EntryAt(list.CurrentIndex()), "d");
        QVERIFY(list.AddEntries({"c", "a", "z"}));
        QCOMPARE(*list.EntryAt(list.CurrentIndex()), "d");
        // Many at once are merged in, equal ones after those already there.
        QStringList many;
        for (char c = 'a'; c <= 't'; ++c)
            many.append(QString(QChar(c)).toUpper());
        QVERIFY(list.AddEntries(many));
        QCOMPARE(*list.EntryAt(list.CurrentIndex()), "d");
        QCOMPARE(list.Entries().mid(0, 6), (QStringList{"a", "a", "A", "b", "B", "c"}));
        QVERIFY(list.RemoveEntry(0));
        QCOMPARE(*list.EntryAt(list.CurrentIndex()), "d");
        QVERIFY(list.RemoveEntries({0, 1, 4}));
        QCOMPARE(list.Entries().mid(0, 4), (QStringList{"b", "B", "C", "d"}));
        QCOMPARE(*list.EntryAt(list.CurrentIndex()), "d");
        QVERIFY(!list.RemoveEntries({2, 1}));
        QVERIFY(!list.RemoveEntries({0, list.EntryCount()}));
        QCOMPARE(list.EntryCount(), 24);
        QVERIFY(list.RemoveEntries({0, list.CurrentIndex()}));
        QCOMPARE(list.CurrentIndex(), -1);
        QVERIFY(list.RemoveEntry(0));
        QCOMPARE(list.CurrentIndex(), -1);
    }
};

QTEST_GUILESS_MAIN(TestEntryList)
#include "tst_entrylist.moc"
