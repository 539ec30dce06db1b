// SPDX-License-Identifier: MIT
#include "eventlog.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace monitor {

// Keeps supply events as rows of a Qt table model and, once a file is open, writes each new one to
// disk as a CSV line too. append() feeds both the rows in kept, which data() and exportCsv() read,
// and the file. Until setFile() has succeeded, entries live in memory only. A failed write is
// remembered in problem and does not hold up the rows.
EventLogModel::EventLogModel(QObject *parent) : QAbstractTableModel(parent) {}

int EventLogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(kept.size());
}

int EventLogModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant EventLogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= kept.size() || role != Qt::DisplayRole)
        return QVariant();
    const protocol::EventLogEntry &entry = kept.at(index.row());
    switch (index.column()) {
    case Time:
        return entry.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    case Supply:
        return entry.supply;
    case Event:
        return entry.text;
    default:
        return QVariant();
    }
}

QVariant EventLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case Time:
        return tr("Time");
    case Supply:
        return tr("Supply");
    case Event:
        return tr("Event");
    default:
        return QVariant();
    }
}

bool EventLogModel::setFile(const QString &path, QString *why)
{
    // QFile must be closed before its name changes; the old file's problem goes with it.
    file.close();
    problem.clear();
    file.setFileName(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *why = tr("cannot write the event log %1: %2").arg(path, file.errorString());
        return false;
    }
    // Only an empty file gets the header, so an existing log is continued without a second one.
    if (file.size() == 0)
        file.write(protocol::eventLogCsvHeader().toUtf8());
    file.flush();
    return true;
}

void EventLogModel::append(const protocol::EventLogEntry &entry)
{
    // Dropping the oldest row first keeps the count within keptEntries. Removal and insertion are
    // each announced, or attached views would lose step with kept.
    if (kept.size() >= keptEntries) {
        beginRemoveRows(QModelIndex(), 0, 0);
        kept.removeFirst();
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), int(kept.size()), int(kept.size()));
    kept.append(entry);
    endInsertRows();
    if (!file.isOpen())
        return;
    const QByteArray line = protocol::eventLogCsvLine(entry).toUtf8();
    // write() may only fill a buffer, so flush() is needed to bring out a disk error at this
    // entry.
    if (file.write(line) != line.size() || !file.flush())
        problem = tr("cannot write the event log %1: %2").arg(file.fileName(), file.errorString());
}

bool EventLogModel::exportCsv(const QString &path, QString *why) const
{
    // QSaveFile replaces the target only in commit(), so a failed export leaves an earlier file as
    // it was. commit() also reports a failed write().
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        *why = out.errorString();
        return false;
    }
    QString text = protocol::eventLogCsvHeader();
    for (const protocol::EventLogEntry &entry : kept)
        text += protocol::eventLogCsvLine(entry);
    out.write(text.toUtf8());
    if (!out.commit()) {
        *why = out.errorString();
        return false;
    }
    return true;
}

} // namespace monitor
