#include "messages.h"

#include <QLocale>
#include <QStringList>

namespace {

QString titles(int n)
{
    return n == 1 ? QStringLiteral("1 title") : QStringLiteral("%1 titles").arg(n);
}

QString when(const QDateTime &time)
{
    return QLocale().toString(time, QLocale::ShortFormat);
}

} // namespace

QString ChangesText(int added, int deleted)
{
    if (deleted == 0)
        return titles(added) + QStringLiteral(" added");
    if (added == 0)
        return titles(deleted) + QStringLiteral(" deleted");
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
        if (opened.missing == 1)
            told += QStringLiteral("1 title added did not fit: the list holds 32,767 titles at most.");
        else if (opened.missing > 1)
            told += QStringLiteral("%1 of the titles added did not fit: the list holds 32,767 titles at most.")
                        .arg(opened.missing);
    }
    // One change alone, or the rescued list alone, is "it".
    const bool one = opened.rescued ? changed == 0 : changed == 1;
    told += (one ? QStringLiteral("It is written into \"%1\" at the next save.")
                 : QStringLiteral("They are written into \"%1\" at the next save."))
                .arg(ListSession::FilePath());
    return told.join(u' ');
}
