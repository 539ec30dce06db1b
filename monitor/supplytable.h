// SPDX-License-Identifier: MIT
#ifndef MONITOR_SUPPLYTABLE_H
#define MONITOR_SUPPLYTABLE_H

#include "engine/sampler.h"

#include "protocol/inventory.h"

#include <QAbstractTableModel>
#include <QList>

#include <optional>

namespace monitor {

/// What the window knows of one supply: how it is reached, its latest sample
/// and what its sampler last said of it.
struct SupplyState {
    protocol::InventorySupply supply;
    /// The latest sample; its values are the only ones shown, so a reading it
    /// missed is an empty cell, never the one before.
    std::optional<engine::Sample> sample;
    /// Whether the supply answers, as the sampler last said; unknown before that.
    std::optional<bool> answering;
    engine::Trouble trouble = engine::Trouble::None;
    QString troubleWords;
    /// Why the link last went down, and the transport it is up on.
    engine::Trouble loss = engine::Trouble::None;
    engine::Transport transport = engine::Transport::Auto;
    /// The link went down and was opened again since the sample before.
    bool reopened = false;
    /// Samples not taken because the one before still ran when they were due.
    int skipped = 0;
};

/// The link's state in words for the table: connecting, answering over TCP or
/// UDP, misbehaving, reconnected and why, or not answering and why, with the
/// hint that another program may hold the module's one TCP connection where the
/// link was refused or closed on TCP.
QString linkStateText(const SupplyState &state);

/// The overview table: one row per supply, in the order they were added.
class SupplyTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        Name,
        Address,
        LinkState,
        Current,
        Voltage,
        DcLink,
        MosfetTemp,
        ShuntTemp,
        Output,
        Fault,
        ColumnCount
    };

    explicit SupplyTableModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    /// The reading a column shows; nothing for the other columns.
    static std::optional<protocol::Reading> readingOf(int column);

    void append(const protocol::InventorySupply &supply);
    void remove(int row);
    /// The row of the supply of that name; -1 when there is none.
    int rowOf(const QString &name) const;
    const SupplyState &state(int row) const { return rows.at(row); }
    /// Changes a row's state and shows it.
    void update(int row, const SupplyState &state);

private:
    QList<SupplyState> rows;
};

} // namespace monitor

#endif
