// SPDX-License-Identifier: MIT
#include "protocol/inventory.h"

#include "protocol/address.h"
#include "protocol/replyfields.h"
#include "protocol/timing.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

namespace protocol {

namespace {

QString tr(const char *text)
{
    // These are free functions without a QObject's tr(), so each message is looked up under the
    // one fixed context "protocol".
    return QCoreApplication::translate("protocol", text);
}

// isSupplyName() enforces this bound and supplyOf() quotes it in its message, so the rule and its
// wording change together.
constexpr int longestName = 32;

// The fields of a line without its comment; none for a blank or comment line.
QStringList fieldsOf(const QString &line)
{
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    // A "#" opens a comment even in the middle of a field: "wait=50#slow" reads as "wait=50".
    const int comment = line.indexOf(QLatin1Char('#'));
    // Skipping empty parts keeps the name at index 0 on an indented line, and leaves the list
    // empty for a line of blanks.
    return line.left(comment < 0 ? line.size() : comment).split(blanks, Qt::SkipEmptyParts);
}

// The lines of a text, without their line ends ("\r\n" as well as "\n").
QStringList linesOf(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    // A final "\n" ends the last line and begins none, so one empty part is dropped. Only one is:
    // "a\n\n" still gives "a" and an empty line, which keeps blank lines through a rewrite.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

// The match is exact and case-sensitive, so "TCP" gives nothing.
std::optional<InventoryTransport> transportNamed(const QString &text)
{
    if (text == QLatin1String("tcp"))
        return InventoryTransport::Tcp;
    if (text == QLatin1String("udp"))
        return InventoryTransport::Udp;
    if (text == QLatin1String("auto"))
        return InventoryTransport::Auto;
    return std::nullopt;
}

// The words must stay those transportNamed() takes, or a line written by inventoryLine() would no
// longer parse.
QString transportName(InventoryTransport transport)
{
    switch (transport) {
    case InventoryTransport::Tcp:
        return QStringLiteral("tcp");
    case InventoryTransport::Udp:
        return QStringLiteral("udp");
    case InventoryTransport::Auto:
        break;
    }
    return QStringLiteral("auto");
}

// A whole number of ASCII digits without a leading zero, within the bounds.
std::optional<int> boundedCount(const QString &text, int least, int most)
{
    // Nine digits at most keep the sum below within an int, as 999999999 still fits. A lone "0"
    // passes here and is left to the bounds, while "050" is refused.
    if (text.isEmpty() || text.size() > 9 || (text.size() > 1 && text.at(0) == QLatin1Char('0')))
        return std::nullopt;
    int value = 0;
    for (const QChar digit : text) {
        if (digit < QLatin1Char('0') || digit > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (digit.unicode() - '0');
    }
    if (value < least || value > most)
        return std::nullopt;
    return value;
}

// The supply of one line's fields, or the reason it is none.
std::optional<InventorySupply> supplyOf(const QStringList &fields, QString *why)
{
    InventorySupply supply;
    supply.name = fields.at(0);
    // The name is checked first because the later messages use it to say which supply they mean.
    if (!isSupplyName(supply.name)) {
        *why = tr("\"%1\" is not a supply name (1 to %2 letters, digits and _.:+-, starting "
                  "with a letter)")
                   .arg(supply.name)
                   .arg(longestName);
        return std::nullopt;
    }
    if (fields.size() < 2) {
        *why = tr("%1 has no address").arg(supply.name);
        return std::nullopt;
    }
    supply.address = fields.at(1);
    if (!numericIpv4(supply.address)) {
        *why = notNumericIpv4Message(supply.address);
        return std::nullopt;
    }
    for (const QString &field : fields.mid(2)) {
        // Only the first "=" splits, so "wait=5=0" has the value "5=0". Without one, left(-1)
        // returns the whole field as the key, and a bare "port" is then reported as a port with an
        // empty value.
        const int equals = field.indexOf(QLatin1Char('='));
        const QString key = field.left(equals);
        const QString value = equals < 0 ? QString() : field.mid(equals + 1);
        // A bad value returns at once, so an optional that is already set means its key came
        // earlier on this line.
        const bool repeated = (key == QLatin1String("port") && supply.port) ||
                              (key == QLatin1String("transport") && supply.transport) ||
                              (key == QLatin1String("wait") && supply.answerWaitMs);
        if (repeated) {
            *why = tr("%1 is given twice").arg(key);
            return std::nullopt;
        }
        if (key == QLatin1String("port")) {
            quint16 port = 0;
            // boundedCount() holds the spelling to plain digits without a sign or leading zero;
            // parsePort() then fills the quint16.
            if (!boundedCount(value, 1, 65535) || !parsePort(value, &port)) {
                *why = tr("port=%1 is not a port from 1 to 65535").arg(value);
                return std::nullopt;
            }
            supply.port = port;
        } else if (key == QLatin1String("transport")) {
            supply.transport = transportNamed(value);
            if (!supply.transport) {
                *why = tr("transport=%1 is not tcp, udp or auto").arg(value);
                return std::nullopt;
            }
        } else if (key == QLatin1String("wait")) {
            supply.answerWaitMs = boundedCount(value, answerWaitMinMs, answerWaitMaxMs);
            if (!supply.answerWaitMs) {
                *why = tr("wait=%1 is not an answer wait of %2 to %3 milliseconds")
                           .arg(value)
                           .arg(answerWaitMinMs)
                           .arg(answerWaitMaxMs);
                return std::nullopt;
            }
        } else {
            *why = tr("\"%1\" is not port=, transport= or wait=").arg(field);
            return std::nullopt;
        }
    }
    return supply;
}

// True when the line names a supply of that name, whether or not the rest of it reads.
bool namesSupply(const QString &line, const QString &name)
{
    // Only the first field is compared, so a line with a bad address or option can still be
    // replaced or removed by name.
    const QStringList fields = fieldsOf(line);
    return !fields.isEmpty() && fields.first() == name;
}

} // namespace

std::optional<InventorySupply> Inventory::find(const QString &name) const
{
    for (const InventorySupply &supply : supplies) {
        if (supply.name == name)
            return supply;
    }
    return std::nullopt;
}

// The leading letter keeps a numeric address from passing as a name.
bool isSupplyName(const QString &name)
{
    static const QRegularExpression rule(QStringLiteral("^[A-Za-z][A-Za-z0-9_.:+-]*$"));
    return name.size() <= longestName && rule.match(name).hasMatch();
}

Inventory parseInventory(const QString &text)
{
    Inventory inventory;
    // Runs parallel to inventory.supplies: entry k is the line, counted from 1, that supply k came
    // from. Both lists must be appended to together.
    QList<int> lineOf;
    const QStringList lines = linesOf(text);
    for (int i = 0; i < lines.size(); ++i) {
        const QStringList fields = fieldsOf(lines.at(i));
        if (fields.isEmpty())
            continue;
        QString why;
        const std::optional<InventorySupply> supply = supplyOf(fields, &why);
        if (!supply) {
            // A bad line is recorded and passed over, so one mistake does not hide the supplies
            // after it.
            inventory.problems.append({i + 1, why});
            continue;
        }
        int earlier = -1;
        // Only supplies already accepted are compared, so a line refused earlier reserves neither
        // its name nor its address.
        for (int k = 0; k < inventory.supplies.size() && earlier < 0; ++k) {
            const InventorySupply &other = inventory.supplies.at(k);
            // The ports are compared as optionals: two lines without port= match each other, and
            // one address with two different ports counts as two supplies.
            if (other.name == supply->name ||
                (other.address == supply->address && other.port == supply->port))
                earlier = k;
        }
        if (earlier >= 0) {
            const InventorySupply &other = inventory.supplies.at(earlier);
            const int line = lineOf.at(earlier);
            // When both the name and the address clash with the earlier supply, the name is what
            // gets reported.
            inventory.problems.append(
                {i + 1, other.name == supply->name
                            ? tr("%1 is already named on line %2").arg(supply->name).arg(line)
                            : tr("%1 is already the address of %2 on line %3")
                                  .arg(supply->address, other.name)
                                  .arg(line)});
            continue;
        }
        inventory.supplies.append(*supply);
        lineOf.append(i + 1);
    }
    return inventory;
}

QString inventoryPath(const QString &given)
{
    // The path given by the caller wins over the environment variable, and that over the user's
    // configuration directory. An empty variable counts as unset.
    if (!given.isEmpty())
        return given;
    const QString fromEnvironment = qEnvironmentVariable("POLVANE_INVENTORY");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1Char('/') + QLatin1String(inventoryRelativePath);
}

std::optional<QString> readInventoryText(const QString &path, QString *problem)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = tr("cannot read the inventory %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // An empty file gives an empty text, not nothing, so only a failure to open is reported as a
    // problem.
    return QString::fromUtf8(file.readAll());
}

QString inventoryProblemText(const QString &path, const InventoryProblem &problem)
{
    return QStringLiteral("%1:%2: %3").arg(path).arg(problem.line).arg(problem.what);
}

QString inventoryLine(const InventorySupply &supply)
{
    // Options that are not set are left out rather than written with a default, so reading the
    // line back leaves them unset too.
    QStringList fields = {supply.name, supply.address};
    if (supply.port)
        fields << QStringLiteral("port=%1").arg(*supply.port);
    if (supply.transport)
        fields << QStringLiteral("transport=") + transportName(*supply.transport);
    if (supply.answerWaitMs)
        fields << QStringLiteral("wait=%1").arg(*supply.answerWaitMs);
    return fields.join(QLatin1Char(' '));
}

QString withSupply(const QString &text, const InventorySupply &supply)
{
    QStringList lines = linesOf(text);
    bool replaced = false;
    for (int i = 0; i < lines.size(); ++i) {
        // Lines of other supplies, comments and blank lines keep their text and order.
        if (!namesSupply(lines.at(i), supply.name))
            continue;
        if (replaced) {
            // Removing a line moves the next one to index i, so the index steps back to keep that
            // line from being passed over.
            lines.removeAt(i--);
            continue;
        }
        // The first line of that name is rewritten in its place, which drops any comment at its
        // end; later lines of the same name are removed above.
        lines[i] = inventoryLine(supply);
        replaced = true;
    }
    if (!replaced)
        lines << inventoryLine(supply);
    // linesOf() took the line ends off, so a text with "\r\n" comes back with "\n" throughout.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString withoutSupply(const QString &text, const QString &name)
{
    QStringList kept;
    for (const QString &line : linesOf(text)) {
        if (!namesSupply(line, name))
            kept << line;
    }
    // With no line left the result is empty, where joining would give a lone line end.
    return kept.isEmpty() ? QString() : kept.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace protocol
