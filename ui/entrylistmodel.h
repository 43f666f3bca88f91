#pragma once

#include "entrylist.h"

#include <QAbstractListModel>
#include <QFont>

// Shows an EntryList in a view, one row per entry, without a copy of its own.
class EntryListModel : public QAbstractListModel
{
public:
    explicit EntryListModel(EntryList &list, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // A title wider than `width` pixels in `font` is cut short where it is
    // shown; its row then gives the whole title as its tooltip and its
    // accessible description.
    void setShownWidth(int width, const QFont &font);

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
    QString title(int row) const;

    EntryList &list;
    int shownWidth = 0;
    QFont shownFont;
};
