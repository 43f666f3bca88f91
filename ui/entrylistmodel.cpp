#include "entrylistmodel.h"

#include <QFontMetrics>

namespace {

// Far more than a row of the list can show; the view lays out and elides every
// character it is given, which takes seconds for a title of megabytes.
constexpr qsizetype MaxShownLength = 2000;

} // namespace

EntryListModel::EntryListModel(ListSession &session, QObject *parent) : QAbstractListModel(parent), session(session)
{
}

int EntryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : session.List().EntryCount();
}

QVariant EntryListModel::data(const QModelIndex &index, int role) const
{
    if (role == Qt::DisplayRole)
        return title(index.row());
    if (role != Qt::ToolTipRole && role != Qt::AccessibleDescriptionRole)
        return {};
    const QString whole = title(index.row());
    if (shownWidth <= 0 || QFontMetrics(shownFont).horizontalAdvance(whole) <= shownWidth)
        return {};
    if (role == Qt::AccessibleDescriptionRole)
        return whole;
    // As rich text, which a tooltip wraps: a long title is read on a few
    // lines, and its characters are shown as they are, "<" and spaces too.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(whole.toHtmlEscaped());
}

void EntryListModel::setShownWidth(int width, const QFont &font)
{
    shownWidth = width;
    shownFont = font;
}

QString EntryListModel::title(int row) const
{
    // No character takes more than four bytes: decoding that many gives all that shows.
    const QByteArrayView bytes = session.List().EntryBytes(qint16(row)).value_or(QByteArrayView());
    return EntryList::Decoded(bytes.first(std::min(bytes.size(), 4 * MaxShownLength))).left(MaxShownLength);
}

bool EntryListModel::add(const QString &text)
{
    const auto row = session.List().PlaceFor(text);
    if (!row)
        return false;
    beginInsertRows({}, *row, *row);
    const bool added = session.Add(text);
    endInsertRows();
    return added;
}

bool EntryListModel::remove(qint16 row)
{
    if (row < 0 || row >= session.List().EntryCount())
        return false;
    beginRemoveRows({}, row, row);
    const bool removed = session.Remove(row);
    endRemoveRows();
    return removed;
}
