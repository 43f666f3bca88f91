/*
 * Builds the window's longer texts from what the list session reports, each worded right for one
 * and for many. Small helpers word title counts and format times in the user's locale.
 * RecoveredMessage and CopiesMessage gather sentences built from them and join them into one text,
 * while PathLines measures a path in the message box font.
 */
#include "messages.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLocale>
#include <QStringList>

namespace {

// titles(1) gives "1 title" and titles(3) gives "3 titles".
QString titles(int n)
{
    return n == 1 ? QStringLiteral("1 title") : QStringLiteral("%1 titles").arg(n);
}

QString when(const QDateTime &time)
{
    return QLocale().toString(time, QLocale::ShortFormat);
}

// Narrower than a message box lets a line of text grow before it wraps it.
constexpr int PathWidth = 420;

} // namespace

QString PathLines(const QString &path)
{
    const QFontMetrics metrics(QApplication::font("QMessageBox"));
    const QStringList names = path.split(u'/');
    QStringList lines{QString()};
    // Each name keeps its slash except the last. A new line starts only when the current one is
    // not empty and the piece would push it past PathWidth, so a name wider than that stays whole
    // on a line of its own. "/a/b" splits into "/", "a/" and "b".
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString piece = i + 1 < names.size() ? names[i] + u'/' : names[i];
        if (!lines.constLast().isEmpty() && metrics.horizontalAdvance(lines.constLast() + piece) > PathWidth)
            lines.append(piece);
        else
            lines.last() += piece;
    }
    return lines.join(u'\n');
}

QString Sentence(QString reason)
{
    // An empty reason comes back empty.
    if (!reason.isEmpty())
        reason[0] = reason[0].toUpper();
    return reason;
}

QString ChangesText(int added, int deleted)
{
    if (deleted == 0)
        return titles(added) + QStringLiteral(" added");
    if (added == 0)
        return titles(deleted) + QStringLiteral(" deleted");
    // The second count is a bare number: "1 title added and 2 deleted".
    return QStringLiteral("%1 added and %2 deleted").arg(titles(added)).arg(deleted);
}

QString RecoveredMessage(const ListSession::Opened &opened)
{
    QStringList told;
    if (opened.rescued)
        told += QStringLiteral("A save into \"%1\" broke off on %2, so the file may be damaged. The list shown "
                               "is the one that save was writing.")
                    .arg(ListSession::FilePath(), when(opened.rescueTime));
    const int changed = opened.added + opened.deleted;
    if (changed > 0) {
        told += QStringLiteral("Songrove ended without saving changes made on %1: %2 %3 brought back.")
                    .arg(when(opened.lastChange), ChangesText(opened.added, opened.deleted),
                         changed == 1 ? QStringLiteral("was") : QStringLiteral("were"));
        // Titles that did not fit are told only along with the changes brought back.
        if (opened.missing == 1)
            told += QStringLiteral("1 title added did not fit: the list holds 32,767 titles at most.");
        else if (opened.missing > 1)
            told += QStringLiteral("%1 of the titles added did not fit: the list holds 32,767 titles at most.")
                        .arg(opened.missing);
    }
    // One change alone, or the rescued list alone, is "it".
    const bool one = opened.rescued ? changed == 0 : changed == 1;
    // With a rescued list, "it" is used only when no change came back as well; without one, only
    // for exactly one change.
    told += (one ? QStringLiteral("It is written into \"%1\" at the next save.")
                 : QStringLiteral("They are written into \"%1\" at the next save."))
                .arg(ListSession::FilePath());
    return told.join(u' ');
}

QString LostMessage(const ListSession::Opened::Lost &lost)
{
    // Each count word agrees with lost.changes: "1 change … is … it", or "3 changes … are … them".
    return QStringLiteral("%1 made to \"%2\" before Songrove ended without saving %3 kept in\n%4\n\nThe folder "
                          "of that list is gone. To get %5 back, put the folder back where it was (or make it "
                          "again) and start Songrove there.")
        .arg(lost.changes == 1 ? QStringLiteral("1 change") : QStringLiteral("%1 changes").arg(lost.changes),
             lost.list, lost.changes == 1 ? QStringLiteral("is") : QStringLiteral("are"), lost.journal,
             lost.changes == 1 ? QStringLiteral("it") : QStringLiteral("them"));
}

QString CopiesMessage(const QList<ListSession::CopyTaken> &copies)
{
    QStringList told;
    for (const ListSession::CopyTaken &copy : copies) {
        const QString left = QStringLiteral("%1 left a copy of the list when it was changed on two machines at "
                                            "once:\n%2\n")
                                 .arg(copy.engine, copy.file);
        told += left
            + QStringLiteral("%1 in it that the list did not hold %2 added.")
                  .arg(titles(copy.added), copy.added == 1 ? QStringLiteral("was") : QStringLiteral("were"));
    }
    // The paragraphs, one per copy and then this closing one, are separated by a blank line.
    told += copies.size() == 1 ? QStringLiteral("The copy is removed once the list file holds its titles.")
                               : QStringLiteral("The copies are removed once the list file holds their titles.");
    return told.join(QStringLiteral("\n\n"));
}
