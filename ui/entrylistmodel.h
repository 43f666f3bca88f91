#pragma once

#include "listsession.h"

#include <QAbstractListModel>
#include <QFont>

// Shows a session's list in a view, one row per entry, without a copy of its
// own; adds and deletes go through the session, which journals them.
class EntryListModel : public QAbstractListModel, public ListSession::Watcher
{
public:
    explicit EntryListModel(ListSession &session, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // A title wider than `width` pixels in `font` is cut short where it is
    // shown; its row then gives the whole title as its tooltip and its
    // accessible description.
    void setShownWidth(int width, const QFont &font);

    [[nodiscard]] bool add(const QString &text);
    [[nodiscard]] bool remove(qint16 row);

    void ListAboutToChange() override { beginResetModel(); }
    void ListChanged() override { endResetModel(); }

private:
    QString title(int row) const;

    ListSession &session;
    int shownWidth = 0;
    QFont shownFont;
};
