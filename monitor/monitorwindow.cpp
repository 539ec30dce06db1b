// SPDX-License-Identifier: MIT
#include "monitorwindow.h"

#include "limitsdialog.h"
#include "supplydialog.h"
#include "trendview.h"

#include "protocol/settingskeys.h"

#include <QAction>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QSaveFile>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>

namespace monitor {

namespace {

// The monitor keeps its settings in a group of the panel's store.
constexpr char settingsGroup[] = "monitor";
// The keys are relative to the group store() opens. A renamed key leaves the value saved under the
// old one unread.
constexpr char keyGeometry[] = "geometry";
constexpr char keyState[] = "state";
constexpr char keySplitter[] = "splitter";
constexpr char keyPlotted[] = "plotted";
constexpr char keyHistory[] = "history_seconds";
// This one names a subgroup with one group per supply in it, not a single value.
constexpr char keyLimits[] = "limits";
constexpr int defaultHistorySeconds = 3600;

// Opens the store with the monitor's group already entered, so callers use bare keys. It is handed
// out by pointer because a QSettings can be neither copied nor moved; destroying it writes pending
// changes out.
std::unique_ptr<QSettings> store()
{
    auto settings = std::make_unique<QSettings>(QLatin1String(protocol::storeOrganisation),
                                                QLatin1String(protocol::storeApplication));
    settings->beginGroup(QLatin1String(settingsGroup));
    return settings;
}

// A field the inventory leaves out is not touched, so the default in LinkOptions stays in force.
engine::LinkOptions linkOptions(const protocol::InventorySupply &supply)
{
    engine::LinkOptions options;
    options.host = supply.address;
    if (supply.port)
        options.port = *supply.port;
    if (supply.transport)
        options.transport = engine::transportOf(*supply.transport);
    if (supply.answerWaitMs)
        options.answerWaitMs = *supply.answerWaitMs;
    return options;
}

// Only these three fields reach the event check; the time of the sample is added by onSampled()
// when it logs an event.
protocol::MonitorSample monitorSample(const engine::Sample &sample)
{
    protocol::MonitorSample taken;
    taken.answered = sample.answered;
    taken.values = sample.values;
    taken.statusWord = sample.statusWord;
    return taken;
}

// The readings a trend can plot, in the table's order.
const QList<protocol::Reading> &plottable()
{
    // The order must match the table's columns from Current on: buildActions() adds the index in
    // this list to that column to find a heading, so DcLink, at index 2, takes the heading two
    // columns after Current.
    static const QList<protocol::Reading> readings = {
        protocol::Reading::Current, protocol::Reading::Voltage, protocol::Reading::DcLink,
        protocol::Reading::MosfetTemp, protocol::Reading::ShuntTemp};
    return readings;
}

// Gives nothing for an unknown key, which restoreSettings() relies on to drop stored plots it
// cannot match.
std::optional<protocol::Reading> readingOfKey(const QString &key)
{
    for (const protocol::Reading reading : plottable()) {
        if (key == QLatin1String(protocol::readingRow(reading).key))
            return reading;
    }
    return std::nullopt;
}

} // namespace

// All that belongs to one watched supply. The window holds each entry by pointer, so its address
// stays the same while the list grows; the handlers connected in watch() keep that address.
struct MonitorWindow::Watched {
    // The link options are fixed here, so a changed address or port needs a new entry, which
    // addSupply() makes.
    explicit Watched(const protocol::InventorySupply &supply) : sampler(linkOptions(supply))
    {
        state.supply = supply;
    }
    engine::Sampler sampler;
    SupplyState state;
    // Carried from one sample to the next by monitorEvents(), and kept per supply so that supplies
    // do not mix.
    protocol::MonitorMemory memory;
    // A copy of the stored limits, so that sampling need not read the settings; setLimits() renews
    // it.
    QList<protocol::ReadingLimit> limits;
    // The link's connections when the sample before ended.
    int session = 0;
};

// The order matters: models and views come first, as buildActions() reads headings and the trend's
// state, then the supplies, then the stored settings, and the timer last.
MonitorWindow::MonitorWindow(const QList<protocol::InventorySupply> &chosen,
                             const QString &inventoryPath, const QString &eventLogPath,
                             QWidget *parent)
    : QMainWindow(parent), inventoryFile(inventoryPath)
{
    setWindowTitle(tr("Polvane monitor"));
    supplies = new SupplyTableModel(this);
    events = new EventLogModel(this);

    tableWidget = new QTableView;
    tableWidget->setObjectName(QStringLiteral("supplyTable"));
    tableWidget->setModel(supplies);
    tableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableWidget->verticalHeader()->hide();
    tableWidget->horizontalHeader()->setStretchLastSection(true);
    // The menu is made of the actions buildActions() adds to the table.
    tableWidget->setContextMenuPolicy(Qt::ActionsContextMenu);
    trend = new TrendView;
    trend->setObjectName(QStringLiteral("trendView"));
    splitter = new QSplitter(Qt::Vertical);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->addWidget(tableWidget);
    splitter->addWidget(trend);
    setCentralWidget(splitter);

    logWidget = new QTableView;
    logWidget->setObjectName(QStringLiteral("eventLog"));
    logWidget->setModel(events);
    logWidget->verticalHeader()->hide();
    logWidget->horizontalHeader()->setStretchLastSection(true);
    logWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    auto *dock = new QDockWidget(tr("Events"));
    // saveState() and restoreState() recognise docks and toolbars by object name, so a changed
    // name loses the stored place.
    dock->setObjectName(QStringLiteral("eventDock"));
    dock->setWidget(logWidget);
    addDockWidget(Qt::BottomDockWidgetArea, dock);
    resizeDocks({dock}, {160}, Qt::Vertical);
    // Keeps the newest event in sight.
    connect(events, &QAbstractItemModel::rowsInserted, logWidget, &QTableView::scrollToBottom);

    // Widths fitted once to texts as long as the cells' usual ones: fitting them to
    // the contents on every sample would cost the loop more than the samples do.
    const QFontMetrics metrics = tableWidget->fontMetrics();
    // Takes the widest of the sample text and each line of the heading, since headings may hold
    // line breaks, and adds two average characters as margin.
    const auto fit = [&metrics](QTableView *view, int column, const QString &text) {
        int widest = metrics.horizontalAdvance(text);
        const QString header = view->model()->headerData(column, Qt::Horizontal).toString();
        for (const QString &line : header.split(QLatin1Char('\n')))
            widest = qMax(widest, metrics.horizontalAdvance(line));
        view->setColumnWidth(column, widest + 2 * metrics.averageCharWidth());
    };
    fit(tableWidget, SupplyTableModel::Name, QStringLiteral("B1-QF.3"));
    fit(tableWidget, SupplyTableModel::Address, QStringLiteral("127.100.100.100"));
    fit(tableWidget, SupplyTableModel::LinkState, QStringLiteral("answering over TCP"));
    // Relies on the reading columns being numbered without a gap from Current to ShuntTemp.
    for (int column = SupplyTableModel::Current; column <= SupplyTableModel::ShuntTemp; ++column)
        fit(tableWidget, column, QStringLiteral("-10.000"));
    fit(tableWidget, SupplyTableModel::Output, QStringLiteral("OFF"));
    fit(logWidget, EventLogModel::Time, QStringLiteral("2000-00-00 00:00:00.000"));
    fit(logWidget, EventLogModel::Supply, QStringLiteral("B1-QF.3"));

    buildActions();
    // setModel() gives the view a new selection model, so this connection has to come after it.
    connect(tableWidget->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MonitorWindow::choosePlotted);

    const QString logPath =
        !eventLogPath.isEmpty()
            ? eventLogPath
            : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                  QStringLiteral("/events.csv");
    QString problem;
    // A log file that cannot be used does not stop the monitor; the problem is shown in the status
    // bar.
    if (!events->setFile(logPath, &problem))
        statusBar()->showMessage(problem);

    for (const protocol::InventorySupply &supply : chosen)
        watch(supply);
    // Stored plots are looked up by supply name, so the rows must be in the table by now.
    restoreSettings();

    // Whole milliseconds: 10 samples a second make 100 ms.
    ticker.setInterval(1000 / samplesPerSecond);
    connect(&ticker, &QTimer::timeout, this, &MonitorWindow::sampleNow);
    ticker.start();
    // Takes the first sample as soon as the event loop runs, not one interval later.
    QTimer::singleShot(0, this, &MonitorWindow::sampleNow);
}

// Defined here because destroying the entries needs the complete Watched type, which only this
// file has.
MonitorWindow::~MonitorWindow() = default;

// The same action objects serve menu, toolbar and the table's context menu, so their checked state
// agrees everywhere.
void MonitorWindow::buildActions()
{
    QMenu *file = menuBar()->addMenu(tr("&File"));
    QAction *add = file->addAction(tr("&Add supply…"), this, &MonitorWindow::askAddSupply);
    QAction *remove = file->addAction(tr("&Remove supply"), this, &MonitorWindow::askRemoveSupply);
    QAction *limitsAction = file->addAction(tr("&Limits…"), this, &MonitorWindow::askLimits);
    file->addSeparator();
    file->addAction(tr("Export &event log…"), this, &MonitorWindow::askExportEventLog);
    QAction *exportTrend =
        file->addAction(tr("Export &trend…"), this, &MonitorWindow::askExportTrend);
    file->addSeparator();
    file->addAction(tr("&Quit"), this, &QWidget::close, QKeySequence::Quit);
    tableWidget->addActions({add, remove, limitsAction});

    QMenu *view = menuBar()->addMenu(tr("&Trend"));
    QToolBar *bar = addToolBar(tr("Trend"));
    bar->setObjectName(QStringLiteral("trendBar"));
    for (const protocol::Reading reading : plottable()) {
        // The name is the table's own heading with its line breaks turned into spaces.
        const QString name =
            supplies
                ->headerData(SupplyTableModel::Current + int(plottable().indexOf(reading)),
                             Qt::Horizontal)
                .toString()
                .replace(QLatin1Char('\n'), QLatin1Char(' '));
        QAction *action = view->addAction(name);
        action->setCheckable(true);
        // choosePlotted() dereferences the reading found for this key without a check, so the key
        // has to come from plottable().
        action->setData(QLatin1String(protocol::readingRow(reading).key));
        // Checked before the signal is connected, so building the menu does not set off
        // choosePlotted(). Current is the start value until restoreSettings() finds stored plots.
        action->setChecked(reading == protocol::Reading::Current);
        connect(action, &QAction::toggled, this, &MonitorWindow::choosePlotted);
        readingActions << action;
        bar->addAction(action);
    }
    view->addSeparator();
    bar->addSeparator();
    followAction = view->addAction(tr("Follow"));
    followAction->setCheckable(true);
    followAction->setChecked(trend->following());
    // The two connections keep action and trend in step. They do not chase each other, because
    // toggled is emitted only when the checked state really changes.
    connect(followAction, &QAction::toggled, trend, &TrendView::setFollowing);
    connect(trend, &TrendView::followingChanged, followAction, &QAction::setChecked);
    bar->addAction(exportTrend);
    bar->addWidget(new QLabel(tr(" History ")));
    historyMinutes = new QSpinBox;
    historyMinutes->setObjectName(QStringLiteral("historyMinutes"));
    // From one minute to one day, 1440 minutes.
    historyMinutes->setRange(1, 24 * 60);
    historyMinutes->setSuffix(tr(" min"));
    // The trend counts in seconds and the box in minutes. Set before the connection below, so the
    // rounded value is not written back to the trend.
    historyMinutes->setValue(trend->historySeconds() / 60);
    connect(historyMinutes, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [this](int minutes) { trend->setHistorySeconds(minutes * 60); });
    bar->addWidget(historyMinutes);
}

// Starts watching a supply without checking for a clash; addSupply() does that. The handlers hold
// the bare entry pointer, which stays valid until unwatch() cuts them and erases the entry.
// Passing the window as context is what lets unwatch() disconnect them together.
void MonitorWindow::watch(const protocol::InventorySupply &supply)
{
    watched.push_back(std::make_unique<Watched>(supply));
    Watched *entry = watched.back().get();
    entry->limits = limits(supply.name);
    supplies->append(supply);
    connect(&entry->sampler, &engine::Sampler::sampled, this,
            [this, entry](const engine::Sample &sample) { onSampled(entry, sample); });
    // Link changes refresh the row by themselves, without waiting for a sample to end.
    connect(&entry->sampler, &engine::Sampler::answeringChanged, this,
            [this, entry](bool answering) {
                entry->state.answering = answering;
                refreshRow(entry);
            });
    connect(&entry->sampler, &engine::Sampler::troubleChanged, this,
            [this, entry](engine::Trouble trouble, const QString &words) {
                entry->state.trouble = trouble;
                entry->state.troubleWords = words;
                refreshRow(entry);
            });
}

// Runs on each tick and once at the start. Results do not come back here but through each
// sampler's sampled signal, in onSampled().
void MonitorWindow::sampleNow()
{
    for (const std::unique_ptr<Watched> &entry : watched) {
        // A sample still running when the next is due makes that one a gap,
        // so a slow supply never piles up requests.
        if (entry->sampler.running())
            ++entry->state.skipped;
        else
            entry->sampler.start();
    }
}

// Takes in a finished sample: first the entry's state and table row, then the trend, then the
// events found by comparing it with the memory and limits.
void MonitorWindow::onSampled(Watched *entry, const engine::Sample &sample)
{
    const int session = entry->sampler.link().session();
    // Has to be worked out before the next two lines overwrite the old session and sample. With
    // session 1 at the last sample and 2 now it is true, and false again at the next sample if the
    // session is still 2. The first sample has none before it and does not count as reopened.
    entry->state.reopened = entry->state.sample && session != entry->session;
    entry->session = session;
    entry->state.sample = sample;
    entry->state.loss = entry->sampler.link().lossReason();
    entry->state.transport = entry->sampler.link().activeTransport();
    refreshRow(entry);
    trend->add(entry->state.supply.name, sample);
    // Unanswered samples are passed on too, with their answered flag, and the memory is updated in
    // place.
    const QList<protocol::MonitorEvent> found =
        protocol::monitorEvents(&entry->memory, monitorSample(sample), entry->limits);
    for (const protocol::MonitorEvent &event : found) {
        events->append({sample.time, entry->state.supply.name, protocol::monitorEventText(event)});
    }
    // Looked at on every sample, even one without events, so a lasting problem keeps coming back
    // to the status bar.
    if (!events->fileProblem().isEmpty())
        statusBar()->showMessage(events->fileProblem());
    // Sent last, so a listener finds the table, trend and log already up to date.
    emit sampled(entry->state.supply.name, sample);
}

// The row is looked up by name each time, because removing a supply shifts the rows below it.
void MonitorWindow::refreshRow(Watched *entry)
{
    const int row = supplies->rowOf(entry->state.supply.name);
    if (row >= 0)
        supplies->update(row, entry->state);
}

// An unknown name gives 0, the same as a supply that has skipped nothing.
int MonitorWindow::skippedSamples(const QString &supply) const
{
    for (const std::unique_ptr<Watched> &entry : watched) {
        if (entry->state.supply.name == supply)
            return entry->state.skipped;
    }
    return 0;
}

// Only the timer is switched: a sample already running still ends and is handled as usual.
void MonitorWindow::setSampling(bool on)
{
    if (on)
        ticker.start();
    else
        ticker.stop();
}

// Reads the inventory, passes its text through the change and writes the result back. On failure
// problem is filled and the file keeps its old content.
bool MonitorWindow::writeInventory(const std::function<QString(const QString &)> &change,
                                   QString *problem)
{
    // Without an inventory file the change counts as done, so supplies can still be added and
    // removed for this run.
    if (inventoryFile.isEmpty())
        return true;
    // A file not there yet is an empty inventory, which the change begins.
    QString text;
    if (QFile::exists(inventoryFile)) {
        // A file that exists but cannot be read stops the change; going on with an empty text
        // would replace all its entries.
        const std::optional<QString> read = protocol::readInventoryText(inventoryFile, problem);
        if (!read)
            return false;
        text = *read;
    }
    // QSaveFile writes to a temporary file and puts it in place only at commit(), so a failed
    // write does not leave half an inventory.
    QSaveFile out(inventoryFile);
    if (!out.open(QIODevice::WriteOnly) || out.write(change(text).toUtf8()) < 0 || !out.commit()) {
        *problem = tr("cannot write the inventory %1: %2").arg(inventoryFile, out.errorString());
        return false;
    }
    return true;
}

// Adds a supply, or replaces the one of the same name. The checks and the write come before the
// watched list is touched, so a failure leaves everything running as it was.
bool MonitorWindow::addSupply(const protocol::InventorySupply &supply, QString *problem)
{
    // The inventory's own reader judges the line, so the window accepts what polvane reads.
    const protocol::Inventory check = protocol::parseInventory(protocol::inventoryLine(supply));
    if (!check.problems.isEmpty()) {
        *problem = check.problems.first().what;
        return false;
    }
    // An entry of the same name is passed over, as it is about to be replaced. A missing port
    // counts as the default one, so an entry without a port clashes with one at the same address
    // that spells the default out.
    for (const std::unique_ptr<Watched> &entry : watched) {
        if (entry->state.supply.name != supply.name &&
            entry->state.supply.address == supply.address &&
            entry->state.supply.port.value_or(protocol::defaultCommandPort) ==
                supply.port.value_or(protocol::defaultCommandPort)) {
            *problem = tr("%1 is at that address already").arg(entry->state.supply.name);
            return false;
        }
    }
    if (!writeInventory(
            [&supply](const QString &text) { return protocol::withSupply(text, supply); }, problem))
        return false;
    // Does nothing for a new name. For a known one the old entry goes, with its curves, since its
    // link options cannot be changed.
    unwatch(supply.name);
    watch(supply);
    return true;
}

// The file is changed first: if that fails, the supply stays both in the inventory and in the
// window.
bool MonitorWindow::removeSupply(const QString &name, QString *problem)
{
    if (supplies->rowOf(name) < 0) {
        *problem = tr("no supply %1").arg(name);
        return false;
    }
    if (!writeInventory(
            [&name](const QString &text) { return protocol::withoutSupply(text, name); }, problem))
        return false;
    unwatch(name);
    return true;
}

// Takes the supply out of the table, the trend and the watched list; an unknown name is ignored.
void MonitorWindow::unwatch(const QString &name)
{
    const int row = supplies->rowOf(name);
    if (row < 0)
        return;
    supplies->remove(row);
    trend->removeSupply(name);
    for (auto it = watched.begin(); it != watched.end(); ++it) {
        if ((*it)->state.supply.name != name)
            continue;
        (*it)->sampler.disconnect(this);
        // Destroys the sampler, whose handlers were cut just before so that no late signal reaches
        // a dead entry. The erase also invalidates the iterator, so the loop must not go on.
        watched.erase(it);
        return;
    }
}

// Reads the stored bounds from limits, then the supply's name, then keys ending in _low and _high.
// A missing or unreadable value fails the conversion and leaves that bound unset; a reading with
// neither bound is left out. With only a low of 12.5 stored, the entry has low 12.5 and no high.
QList<protocol::ReadingLimit> MonitorWindow::limits(const QString &supply) const
{
    const std::unique_ptr<QSettings> stored = store();
    QSettings &settings = *stored;
    settings.beginGroup(QLatin1String(keyLimits));
    settings.beginGroup(supply);
    QList<protocol::ReadingLimit> found;
    for (const protocol::Reading reading : plottable()) {
        const QString key = QLatin1String(protocol::readingRow(reading).key);
        protocol::ReadingLimit limit;
        limit.reading = reading;
        bool ok = false;
        const double low =
            QLocale::c().toDouble(settings.value(key + QStringLiteral("_low")).toString(), &ok);
        if (ok)
            limit.low = low;
        const double high =
            QLocale::c().toDouble(settings.value(key + QStringLiteral("_high")).toString(), &ok);
        if (ok)
            limit.high = high;
        if (limit.low || limit.high)
            found << limit;
    }
    return found;
}

// Stores the limits at once, not at closing, and hands them to the running entry so that the next
// sample is judged by them.
void MonitorWindow::setLimits(const QString &supply, const QList<protocol::ReadingLimit> &chosen)
{
    {
        // The block ends the store's life, and so writes it out, before the limits are read back
        // below.
        const std::unique_ptr<QSettings> stored = store();
        QSettings &settings = *stored;
        settings.beginGroup(QLatin1String(keyLimits));
        // Clears the supply's old bounds first; one the user emptied would otherwise survive, as
        // only set bounds are written.
        settings.remove(supply);
        settings.beginGroup(supply);
        for (const protocol::ReadingLimit &limit : chosen) {
            const QString key = QLatin1String(protocol::readingRow(limit.reading).key);
            if (limit.low)
                settings.setValue(key + QStringLiteral("_low"),
                                  QString::number(*limit.low, 'g', 17));
            if (limit.high)
                settings.setValue(key + QStringLiteral("_high"),
                                  QString::number(*limit.high, 'g', 17));
        }
    }
    for (const std::unique_ptr<Watched> &entry : watched) {
        // Read back from the store, so the entry holds just what the next start would load.
        if (entry->state.supply.name == supply)
            entry->limits = limits(supply);
    }
}

bool MonitorWindow::exportEventLog(const QString &path, QString *problem) const
{
    return events->exportCsv(path, problem);
}

// selectedRows() gives one index per selected row, so a supply is not named twice.
QStringList MonitorWindow::selectedSupplies() const
{
    QStringList names;
    for (const QModelIndex &index : tableWidget->selectionModel()->selectedRows())
        names << supplies->state(index.row()).supply.name;
    return names;
}

// Plots every checked reading of every selected supply: two supplies and three readings make six
// curves. With nothing selected or checked the list is empty. Runs on a change of either the
// selection or an action.
void MonitorWindow::choosePlotted()
{
    QList<TrendKey> keys;
    for (const QString &name : selectedSupplies()) {
        for (QAction *action : qAsConst(readingActions)) {
            if (action->isChecked())
                keys.append({name, *readingOfKey(action->data().toString())});
        }
    }
    trend->setPlotted(keys);
}

// Starts from the first selected supply, if there is one, so that it can be edited; keeping its
// name replaces it.
void MonitorWindow::askAddSupply()
{
    SupplyDialog dialog(this);
    const QStringList names = selectedSupplies();
    if (!names.isEmpty())
        dialog.setSupply(supplies->state(supplies->rowOf(names.first())).supply);
    // The same dialog is opened again after a problem, so the user's entries are still there to
    // correct. Cancelling ends the loop.
    while (dialog.exec() == QDialog::Accepted) {
        QString problem;
        if (addSupply(dialog.supply(), &problem))
            return;
        QMessageBox::warning(this, tr("Add supply"), problem);
    }
}

void MonitorWindow::askRemoveSupply()
{
    // The names are copied before the loop, so it does not matter that each removal changes the
    // selection. Any answer but Yes goes on to the next supply.
    for (const QString &name : selectedSupplies()) {
        if (QMessageBox::question(
                this, tr("Remove supply"),
                tr("Stop watching %1 and remove it from the inventory?").arg(name)) !=
            QMessageBox::Yes)
            continue;
        QString problem;
        if (!removeSupply(name, &problem))
            QMessageBox::warning(this, tr("Remove supply"), problem);
    }
}

void MonitorWindow::askLimits()
{
    const QStringList names = selectedSupplies();
    if (names.isEmpty())
        return;
    // Only the first selected supply is edited, starting from its stored limits.
    LimitsDialog dialog(names.first(), plottable(), limits(names.first()), this);
    if (dialog.exec() == QDialog::Accepted)
        setLimits(names.first(), dialog.limits());
}

void MonitorWindow::askExportEventLog()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("Export event log"), QString(),
                                                      tr("CSV files (*.csv)"));
    // An empty path means that the file dialog was cancelled.
    if (path.isEmpty())
        return;
    QString problem;
    if (!exportEventLog(path, &problem))
        QMessageBox::warning(this, tr("Export event log"), problem);
}

void MonitorWindow::askExportTrend()
{
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Export trend"), QString(),
        tr("CSV files (*.csv);;PNG images (*.png);;SVG images (*.svg)"));
    if (path.isEmpty())
        return;
    QString problem;
    // The ending of the path decides, not the filter chosen: .csv in any case gives the numbers,
    // and everything else goes to the image export.
    const bool done = path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive)
                          ? trend->exportCsv(path, &problem)
                          : trend->exportImage(path, &problem);
    if (!done)
        QMessageBox::warning(this, tr("Export trend"), problem);
}

// On a first start the stored layouts are empty arrays, which the restore calls refuse, so the
// layout from the constructor stays.
void MonitorWindow::restoreSettings()
{
    const std::unique_ptr<QSettings> stored = store();
    QSettings &settings = *stored;
    restoreGeometry(settings.value(QLatin1String(keyGeometry)).toByteArray());
    restoreState(settings.value(QLatin1String(keyState)).toByteArray());
    splitter->restoreState(settings.value(QLatin1String(keySplitter)).toByteArray());
    const int seconds = settings.value(QLatin1String(keyHistory), defaultHistorySeconds).toInt();
    trend->setHistorySeconds(seconds);
    // Whole minutes: 3600 s show as 60, and 30 s would give 0, which is raised to the box's lowest
    // value, 1.
    historyMinutes->setValue(qMax(1, seconds / 60));
    QList<TrendKey> keys;
    for (const QString &item : settings.value(QLatin1String(keyPlotted)).toStringList()) {
        // An item is a supply name, a space and a reading key, as saveSettings() writes it. It is
        // split at the first space, so the name itself must not hold one.
        const QString name = item.section(QLatin1Char(' '), 0, 0);
        const std::optional<protocol::Reading> reading =
            readingOfKey(item.section(QLatin1Char(' '), 1));
        // Plots of supplies not watched this time, or of unknown readings, are dropped.
        if (reading && supplies->rowOf(name) >= 0)
            keys.append({name, *reading});
    }
    if (keys.isEmpty())
        return;
    QItemSelectionModel *selection = tableWidget->selectionModel();
    // Without the blockers every step below would call choosePlotted() on a half restored
    // selection.
    const QSignalBlocker blocker(selection);
    for (QAction *action : qAsConst(readingActions)) {
        const QSignalBlocker actionBlocker(action);
        // A reading is checked if at least one supply was plotted with it.
        action->setChecked(std::any_of(keys.cbegin(), keys.cend(), [action](const TrendKey &key) {
            return action->data().toString() ==
                   QLatin1String(protocol::readingRow(key.reading).key);
        }));
    }
    for (const TrendKey &key : keys)
        selection->select(supplies->index(supplies->rowOf(key.supply), 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // As the signals were held back, the trend gets its curves here, in one go.
    trend->setPlotted(keys);
}

// Writes what restoreSettings() reads, so keys and formats must be changed in both. Limits are not
// included, as setLimits() has stored them already.
void MonitorWindow::saveSettings() const
{
    const std::unique_ptr<QSettings> stored = store();
    QSettings &settings = *stored;
    settings.setValue(QLatin1String(keyGeometry), saveGeometry());
    settings.setValue(QLatin1String(keyState), saveState());
    settings.setValue(QLatin1String(keySplitter), splitter->saveState());
    settings.setValue(QLatin1String(keyHistory), trend->historySeconds());
    QStringList plotted;
    for (const TrendKey &key : trend->plotted())
        plotted << key.supply + QLatin1Char(' ') +
                       QLatin1String(protocol::readingRow(key.reading).key);
    settings.setValue(QLatin1String(keyPlotted), plotted);
}

// The Quit action closes the window too, so both ways out pass here while the widgets still exist
// to be asked for their state.
void MonitorWindow::closeEvent(QCloseEvent *event)
{
    saveSettings();
    event->accept();
}

} // namespace monitor
