// SPDX-License-Identifier: MIT
#ifndef MEMTABLEDELEGATE_H
#define MEMTABLEDELEGATE_H

#include <QStyledItemDelegate>

/// The parameter table's delegate: decides which Value cells open an editor and
/// marks the editable rows in light green.
class MemTableDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    /// Destroys the delegate; it owns nothing beyond the base.
    ~MemTableDelegate() override;

    /// Returns an editor for a Value cell the operator may change now, null otherwise.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

    /// The device link is up.
    bool connected = false;
    /// The supply accepted the memory password, so protected cells are open too.
    bool passwordAccepted = false;

protected:
    /// Fills the option as the base does, then paints editable rows light green with black text.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    bool rowOpen(int row) const;
};

#endif
