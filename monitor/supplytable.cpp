// SPDX-License-Identifier: MIT
#include "supplytable.h"

#include "protocol/readingformat.h"
#include "protocol/settingskeys.h"
#include "protocol/statusword.h"

#include <QBrush>
#include <QColor>
#include <QCoreApplication>

namespace monitor {

namespace {

// The model keeps one SupplyState per supply and derives texts, colours and tips from it whenever
// a view asks, storing none of them. A change comes in through update, which replaces the whole
// state and signals the row, and the view then calls data again. Values and status word are taken
// from the latest sample alone, while linkStateText also weighs what the sampler said of the link.
// This free tr uses the class's translation context, so the helpers outside the class share one
// set of translations with its methods.
QString tr(const char *text)
{
    return QCoreApplication::translate("monitor::SupplyTableModel", text);
}

// A row of a supply whose latest sample cannot be taken at its word.
bool doubtful(const SupplyState &state)
{
    return !state.sample || !state.sample->answered || state.trouble != engine::Trouble::None ||
           state.reopened;
}

} // namespace

// The order of the tests is the order of precedence: no sample yet, lost, misbehaving,
// reconnected, late, answering. A supply that reopened its link and also answers late is therefore
// shown as reconnected, provided the cause of the loss is known.
QString linkStateText(const SupplyState &state)
{
    using engine::Trouble;
    if (!state.sample)
        return tr("connecting");
    // Either source is enough: the inventory may demand TCP before a link is up, and under "auto"
    // only the sampler's transport tells.
    const bool tcp = state.supply.transport == protocol::InventoryTransport::Tcp ||
                     state.transport == engine::Transport::Tcp;
    // A module that serves one TCP connection refuses or drops the next one.
    const auto hinted = [tcp](const QString &words, Trouble why) {
        if (tcp && (why == Trouble::Refused || why == Trouble::Closed))
            return tr("%1; another program may hold the module's one TCP connection").arg(words);
        return words;
    };
    // An empty optional does not equal false, so a supply the sampler has not yet spoken of is not
    // called lost as long as its sample was answered.
    if (!state.sample->answered || state.answering == false) {
        // Without a recorded cause the words fall back to "no answer", so "lost:" is always
        // followed by a reason.
        const Trouble why = state.loss != Trouble::None ? state.loss : Trouble::NoAnswer;
        return hinted(tr("lost: %1").arg(engine::troubleText(why)), why);
    }
    if (state.trouble != Trouble::None)
        return state.troubleWords;
    if (state.reopened && state.loss != Trouble::None)
        return hinted(tr("reconnected: %1").arg(engine::troubleText(state.loss)), state.loss);
    // The lambda returns the optional itself, which is tested for holding a value, so a reading of
    // 0.0 counts as having come.
    const bool any = std::any_of(state.sample->values.cbegin(), state.sample->values.cend(),
                                 [](const std::optional<double> &value) { return value; });
    if (!any)
        return tr("answers late: no reading came in time");
    return state.transport == engine::Transport::Udp ? tr("answering over UDP")
                                                     : tr("answering over TCP");
}

SupplyTableModel::SupplyTableModel(QObject *parent) : QAbstractTableModel(parent) {}

int SupplyTableModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children; the same holds for the
    // columns.
    return parent.isValid() ? 0 : int(rows.size());
}

int SupplyTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// This is the one mapping from columns to readings; alignment, header units and cell values all go
// through it, so a new value column needs a case here as well as a header text.
std::optional<protocol::Reading> SupplyTableModel::readingOf(int column)
{
    switch (column) {
    case Current:
        return protocol::Reading::Current;
    case Voltage:
        return protocol::Reading::Voltage;
    case DcLink:
        return protocol::Reading::DcLink;
    case MosfetTemp:
        return protocol::Reading::MosfetTemp;
    case ShuntTemp:
        return protocol::Reading::ShuntTemp;
    default:
        return std::nullopt;
    }
}

QVariant SupplyTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows.size())
        return QVariant();
    const SupplyState &state = rows.at(index.row());
    const bool live = state.sample && state.sample->answered;
    // The status word of the latest sample only, so a colour never outlives its word.
    const bool known = live && state.sample->statusWord.has_value();
    // The 0 only fills the variable when there is no word. Each use below first checks known,
    // since 0 could otherwise be read as a real status.
    const int word = known ? *state.sample->statusWord : 0;
    if (role == Qt::BackgroundRole) {
        if (!known)
            return QVariant();
        switch (protocol::statusVerdict(word).severity) {
        case protocol::Severity::Fault:
            return QBrush(QColor(0xf4, 0xb0, 0xb0));
        case protocol::Severity::Warning:
            return QBrush(QColor(0xf6, 0xe0, 0x9a));
        case protocol::Severity::Ok:
            return QVariant();
        }
        return QVariant();
    }
    // Grey marks the whole row, including name and address, when the sample is missing or
    // unanswered, the supply misbehaves or the link was reopened.
    if (role == Qt::ForegroundRole)
        return doubtful(state) ? QVariant(QBrush(Qt::gray)) : QVariant();
    // The link's words may be longer than its column: the tip shows them whole.
    if (role == Qt::ToolTipRole && index.column() == LinkState) {
        if (state.skipped == 0)
            return linkStateText(state);
        return tr("%1\nsamples skipped, the one before still running: %2")
            .arg(linkStateText(state))
            .arg(state.skipped);
    }
    // Every fault and warning the word sets, the most severe first.
    if (role == Qt::ToolTipRole && index.column() == Fault && known)
        return protocol::statusVerdict(word).problems.join(QLatin1Char('\n'));
    if (role == Qt::TextAlignmentRole && readingOf(index.column()))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case Name:
        return state.supply.name;
    // An unset port compares as the default, so the branch that dereferences the port runs only
    // when one is set.
    case Address:
        // The port only where it is not the one every supply has by default.
        return state.supply.port.value_or(protocol::defaultCommandPort) !=
                       protocol::defaultCommandPort
                   ? QStringLiteral("%1:%2").arg(state.supply.address).arg(*state.supply.port)
                   : state.supply.address;
    case LinkState:
        return linkStateText(state);
    case Output:
        return known ? protocol::statusDisplay(word).outputText : QString();
    case Fault: {
        if (!known)
            return QString();
        const QStringList problems = protocol::statusVerdict(word).problems;
        // The cell has room for one problem, so it takes the first, and the tip lists them all.
        // With no problems the general fault text is shown.
        return problems.isEmpty() ? protocol::statusDisplay(word).faultText : problems.first();
    }
    default:
        break;
    }
    // Only the value columns get this far. A reading the sample missed gives an empty text even
    // though the supply answered.
    const std::optional<protocol::Reading> reading = readingOf(index.column());
    if (!reading || !live)
        return QString();
    const std::optional<double> value = state.sample->value(*reading);
    return value ? protocol::readingValueText(*reading, *value) : QString();
}

QVariant SupplyTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    const std::optional<protocol::Reading> reading = readingOf(section);
    // The line break puts the unit on a second header line; columns without a reading get no
    // suffix.
    const QString unit =
        reading ? QStringLiteral("\n(%1)").arg(QLatin1String(protocol::readingRow(*reading).unit))
                : QString();
    switch (section) {
    case Name:
        return tr("Supply");
    case Address:
        return tr("Address");
    case LinkState:
        return tr("Link");
    case Current:
        return tr("Current") + unit;
    case Voltage:
        return tr("Voltage") + unit;
    case DcLink:
        return tr("DC link") + unit;
    case MosfetTemp:
        return tr("MOSFET") + unit;
    case ShuntTemp:
        return tr("Shunt") + unit;
    case Output:
        return tr("Output");
    case Fault:
        return tr("Fault");
    default:
        return QVariant();
    }
}

void SupplyTableModel::append(const protocol::InventorySupply &supply)
{
    // First and last new row are both the old size, as one row goes in at the end. The list may
    // change only between the begin and end calls, or attached views lose track of the rows.
    beginInsertRows(QModelIndex(), int(rows.size()), int(rows.size()));
    SupplyState state;
    state.supply = supply;
    rows.append(state);
    endInsertRows();
}

void SupplyTableModel::remove(int row)
{
    // The row must exist: the -1 that rowOf gives for an unknown name may not be passed on.
    beginRemoveRows(QModelIndex(), row, row);
    rows.removeAt(row);
    endRemoveRows();
}

int SupplyTableModel::rowOf(const QString &name) const
{
    // Names are compared exactly, case included, and the first match wins; append does not check
    // for duplicates.
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).supply.name == name)
            return i;
    }
    return -1;
}

void SupplyTableModel::update(int row, const SupplyState &state)
{
    // The state is replaced, not merged, so a caller changing one field has to pass the others
    // along. The signal spans all columns because colour and greying depend on the whole state.
    rows[row] = state;
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

} // namespace monitor
