// SPDX-License-Identifier: MIT
#include "farm.h"

#include "supplymodel.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace sim {

namespace {

// The network's own address and its broadcast address are no host's.
constexpr quint32 firstHost = 0x7F000001;
constexpr quint32 lastHost = 0x7FFFFFFE;

bool parseSeconds(const QString &text, double *seconds)
{
    bool valid = false;
    *seconds = text.toDouble(&valid);
    return valid && *seconds >= 0.0;
}

} // namespace

QStringList farmAddresses(const QString &first, int count, QString *error)
{
    if (!isLoopbackAddress(first)) {
        *error =
            QStringLiteral("%1 is not a loopback address; only 127.0.0.0/8 is served").arg(first);
        return {};
    }
    if (count < 1 || count > maxFarmSize) {
        *error = QStringLiteral("a farm has 1 to %1 supplies, not %2").arg(maxFarmSize).arg(count);
        return {};
    }
    const quint32 start = QHostAddress(first).toIPv4Address();
    const quint64 end = quint64(start) + quint64(count) - 1;
    if (start < firstHost || end > lastHost) {
        *error = QStringLiteral("%1 supplies from %2 leave 127.0.0.1 to 127.255.255.254")
                     .arg(count)
                     .arg(first);
        return {};
    }
    QStringList addresses;
    for (quint64 address = start; address <= end; ++address)
        addresses << QHostAddress(quint32(address)).toString();
    return addresses;
}

// For example, "2:silent@5-10" gives supply 2, value "silent", from 5, until 10. In
// "delayed:200@3" the text before the colon is no number, so the value is "delayed:200" and the
// setting is for every supply.
bool parseFarmSetting(const QString &text, int size, FarmSetting *setting, QString *error)
{
    // No option's value starts with digits and a colon, nor holds an "@".
    static const QRegularExpression form(
        QStringLiteral("^(?:(\\d+):)?([^@]*)(?:@([^-]+)(?:-(.+))?)?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        *error = QStringLiteral("not of the form [N:]VALUE[@FROM[-UNTIL]]");
        return false;
    }
    *setting = FarmSetting();
    setting->value = match.captured(2);
    if (!match.captured(1).isEmpty()) {
        // A number too large for an int converts to 0, which the range check refuses too.
        setting->supply = match.captured(1).toInt();
        if (setting->supply < 1 || setting->supply > size) {
            *error = QStringLiteral("there is no supply %1 of %2").arg(match.captured(1)).arg(size);
            return false;
        }
    }
    // A part left out captures as empty text, and its field keeps the default: from 0, and no end.
    if (!match.captured(3).isEmpty() && !parseSeconds(match.captured(3), &setting->fromSeconds)) {
        *error = QStringLiteral("'%1' is not a number of seconds").arg(match.captured(3));
        return false;
    }
    // The start has to be parsed first, since the end is compared with it. Equal times are refused
    // as an empty window.
    if (!match.captured(4).isEmpty() && (!parseSeconds(match.captured(4), &setting->untilSeconds) ||
                                         setting->untilSeconds <= setting->fromSeconds)) {
        *error =
            QStringLiteral("the window ends at '%1', not after it starts").arg(match.captured(4));
        return false;
    }
    return true;
}

Farm::Farm(const QStringList &addresses, const SupplyOptions &options)
{
    for (const QString &address : addresses) {
        // The supplies share their ports, so it is the address in each copy that keeps their
        // sockets apart.
        SupplyOptions own = options;
        own.address = address;
        supplies.push_back(std::make_unique<SimulatedSupply>(own));
    }
}

Farm::~Farm()
{
    stop();
}

bool Farm::start()
{
    // Drops the message of an earlier attempt, so that errorString() tells of this one alone.
    error.clear();
    for (const auto &supply : supplies) {
        if (!supply->start()) {
            error =
                QStringLiteral("supply at %1: %2").arg(supply->address(), supply->errorString());
            // This reaches every supply, including the one that failed and those not yet tried.
            stop();
            return false;
        }
    }
    return true;
}

void Farm::stop()
{
    for (const auto &supply : supplies)
        supply->stop();
}

void Farm::vary(quint32 seed)
{
    // The sum wraps in 32 bits: with seed 4294967295 the supply at index 1 gets 0.
    for (std::size_t i = 0; i < supplies.size(); ++i)
        supplies[i]->setVariation(seed + quint32(i));
}

} // namespace sim
