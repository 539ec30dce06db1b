// SPDX-License-Identifier: MIT
#ifndef MONITOR_EVENTLOG_H
#define MONITOR_EVENTLOG_H

#include "protocol/monitorevents.h"

#include <QAbstractTableModel>
#include <QFile>
#include <QList>

namespace monitor {

/// The event log: every supply's events, oldest first, shown in a table and
/// appended to a file as they come.
class EventLogModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Time, Supply, Event, ColumnCount };

    /// The entries kept in the window; the file keeps them all.
    static constexpr int keptEntries = 100000;

    explicit EventLogModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    /// Appends every entry from now on to this CSV file, its header first when it is
    /// new; false with the problem when it cannot be opened.
    bool setFile(const QString &path, QString *problem);
    QString fileName() const { return file.fileName(); }
    /// The file could not be written since the last setFile(); the log goes on in the window.
    QString fileProblem() const { return problem; }

    void append(const protocol::EventLogEntry &entry);
    const QList<protocol::EventLogEntry> &entries() const { return kept; }
    /// Writes the entries kept as CSV; false with the problem when it cannot.
    bool exportCsv(const QString &path, QString *problem) const;

private:
    QList<protocol::EventLogEntry> kept;
    QFile file;
    QString problem;
};

} // namespace monitor

#endif
