#ifndef MEMTABLEDELEGATE_H
#define MEMTABLEDELEGATE_H

#include <QStyledItemDelegate>

/// The parameter table's delegate: decides which Value cells open an editor and
/// marks the editable rows in light green.
class MemTableDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    ~MemTableDelegate() override;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

    bool connected = false;
    bool passwordAccepted = false;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

#endif
