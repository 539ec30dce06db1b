#include "memory/memtabledelegate.h"

MemTableDelegate::~MemTableDelegate() = default;

QWidget *MemTableDelegate::createEditor(QWidget *, const QStyleOptionViewItem &,
                                        const QModelIndex &) const
{
    return nullptr;
}

void MemTableDelegate::initStyleOption(QStyleOptionViewItem *option,
                                       const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
}
