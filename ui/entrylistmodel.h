#pragma once

#include "entrylist.h"

#include <QAbstractListModel>

// Shows an EntryList in a view, one row per entry, without a copy of its own.
class EntryListModel : public QAbstractListModel
{
public:
    explicit EntryListModel(EntryList &list, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    [[nodiscard]] bool add(const QString &text);
    [[nodiscard]] bool remove(qint16 row);

    // Runs `change` on the list, which may rewrite it entirely.
    template <typename Change>
    auto rewrite(Change change)
    {
        beginResetModel();
        auto result = change(list);
        endResetModel();
        return result;
    }

private:
    EntryList &list;
};
