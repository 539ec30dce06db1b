// SPDX-License-Identifier: MIT
#ifndef MONITOR_MONITORWINDOW_H
#define MONITOR_MONITORWINDOW_H

#include "eventlog.h"
#include "supplytable.h"

#include "engine/sampler.h"

#include "protocol/inventory.h"
#include "protocol/monitorevents.h"

#include <QMainWindow>
#include <QTimer>

#include <memory>
#include <vector>

class QAction;
class QSpinBox;
class QSplitter;
class QTableView;
class TrendView;

namespace monitor {

/// The monitor's window: every supply in the overview table, sampled at 10 Hz
/// on this thread's event loop, the trend of the readings chosen and the event
/// log. It only ever asks the supplies for their periodic readings.
class MonitorWindow : public QMainWindow
{
    Q_OBJECT
public:
    /// The samples a second of every supply.
    static constexpr int samplesPerSecond = 10;

    /// Watches these supplies; a supply added or removed in the window is
    /// written to the inventory file at inventoryPath (none when it is empty).
    /// The event log goes to eventLogPath, or to events.csv in the program's
    /// data folder when it is empty.
    MonitorWindow(const QList<protocol::InventorySupply> &supplies, const QString &inventoryPath,
                  const QString &eventLogPath = QString(), QWidget *parent = nullptr);
    ~MonitorWindow() override;

    const SupplyTableModel *table() const { return supplies; }
    const EventLogModel *eventLog() const { return events; }
    TrendView *trendView() const { return trend; }
    QTableView *tableView() const { return tableWidget; }

    /// Samples not started because the one before had not ended when they were due.
    int skippedSamples(const QString &supply) const;
    /// Holds the 10 Hz tick (false) or lets it run again (true).
    void setSampling(bool on);
    /// Starts a sample of every supply; one whose last sample still runs skips this one.
    void sampleNow();

    /// Adds a supply, or changes the one of that name, and writes it to the inventory.
    bool addSupply(const protocol::InventorySupply &supply, QString *problem);
    /// Stops watching a supply and removes it from the inventory.
    bool removeSupply(const QString &name, QString *problem);
    /// The limits a supply's readings are watched against, kept in the settings.
    QList<protocol::ReadingLimit> limits(const QString &supply) const;
    void setLimits(const QString &supply, const QList<protocol::ReadingLimit> &limits);
    /// Writes the event log as CSV.
    bool exportEventLog(const QString &path, QString *problem) const;

signals:
    /// A supply's sample is shown in the table and logged.
    void sampled(const QString &supply, const engine::Sample &sample);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct Watched;

    void buildActions();
    void watch(const protocol::InventorySupply &supply);
    void unwatch(const QString &name);
    void onSampled(Watched *watched, const engine::Sample &sample);
    void refreshRow(Watched *watched);
    void log(const QString &supply, const QString &text);
    void choosePlotted();
    bool writeInventory(const std::function<QString(const QString &)> &change, QString *problem);
    void restoreSettings();
    void saveSettings() const;
    void askAddSupply();
    void askRemoveSupply();
    void askLimits();
    void askExportEventLog();
    void askExportTrend();
    QStringList selectedSupplies() const;

    QString inventoryFile;
    SupplyTableModel *supplies = nullptr;
    EventLogModel *events = nullptr;
    TrendView *trend = nullptr;
    QTableView *tableWidget = nullptr;
    QTableView *logWidget = nullptr;
    QSplitter *splitter = nullptr;
    QSpinBox *historyMinutes = nullptr;
    QList<QAction *> readingActions;
    QAction *followAction = nullptr;
    QTimer ticker;
    std::vector<std::unique_ptr<Watched>> watched;
};

} // namespace monitor

#endif
