// SPDX-License-Identifier: MIT
#include "memory/memtabledelegate.h"

#include "protocol/cells.h"

MemTableDelegate::~MemTableDelegate() = default;

// Editing and colouring both ask this, so the green rows are the ones whose Value cell can open.
bool MemTableDelegate::rowOpen(int row) const
{
    // While the link is down every row is closed, free cells included, even with the password
    // accepted.
    return connected && (passwordAccepted || protocol::isFreeCell(row));
}

QWidget *MemTableDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const
{
    // A null editor keeps the view from starting an edit.
    if (index.column() != 1 || !rowOpen(index.row()))
        return nullptr;
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void MemTableDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    // The base runs first because it sets backgroundBrush from the model and would overwrite the
    // green.
    QStyledItemDelegate::initStyleOption(option, index);
    if (!rowOpen(index.row()))
        return;
    option->backgroundBrush = QBrush(QColor(198, 239, 206));
    // Black in every group, so a selected cell stays readable on its highlight.
    option->palette.setBrush(QPalette::All, QPalette::Text, QBrush(Qt::black));
    option->palette.setBrush(QPalette::All, QPalette::HighlightedText, QBrush(Qt::black));
}
