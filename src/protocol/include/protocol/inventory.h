// SPDX-License-Identifier: MIT
#ifndef INVENTORY_H
#define INVENTORY_H

#include <QList>
#include <QString>

#include <optional>

// The inventory file: the supplies of a lab by name, one to a line, shared by
// every tool that names supplies. A line reads
//     NAME ADDRESS [port=P] [transport=tcp|udp|auto] [wait=MS]
// with blanks between the fields; "#" starts a comment, blank lines are skipped.
namespace protocol {

/// Where the inventory lives under the user's configuration folder.
inline constexpr char inventoryRelativePath[] = "polvane/inventory";

/// The inventory file used: the one given, else $POLVANE_INVENTORY, else inventoryRelativePath
/// in the user's configuration folder.
QString inventoryPath(const QString &given = QString());

/// How a supply of the inventory is reached.
enum class InventoryTransport { Auto, Tcp, Udp };

/// One supply of the inventory; an option not written stays empty, so the
/// tool's own default applies.
struct InventorySupply {
    QString name;
    QString address;
    std::optional<quint16> port;
    std::optional<InventoryTransport> transport;
    std::optional<int> answerWaitMs;

    bool operator==(const InventorySupply &other) const
    {
        return name == other.name && address == other.address && port == other.port &&
               transport == other.transport && answerWaitMs == other.answerWaitMs;
    }
};

/// A line that could not be read, counted from 1, and why.
struct InventoryProblem {
    int line = 0;
    QString what;
};

/// What an inventory text holds: the supplies of its good lines, in order,
/// and a problem for every other line.
struct Inventory {
    QList<InventorySupply> supplies;
    QList<InventoryProblem> problems;

    /// The supply of that name, if the inventory has it.
    std::optional<InventorySupply> find(const QString &name) const;
};

/// True for a name a supply may have: 1 to 32 letters, digits and "_.:+-",
/// starting with a letter, so that no name is ever taken for an address.
bool isSupplyName(const QString &name);

/// Reads an inventory text. Every name is unique, every address follows numericIpv4(), and
/// two lines never name one address and port.
Inventory parseInventory(const QString &text);

/// The text of the inventory file at path; nothing, with why in problem ("cannot read the
/// inventory PATH: ..."), when it cannot be read.
std::optional<QString> readInventoryText(const QString &path, QString *problem);

/// A line's problem of the inventory file at path, as "PATH:LINE: what".
QString inventoryProblemText(const QString &path, const InventoryProblem &problem);

/// The line of a supply as parseInventory() reads it back, without its line end.
QString inventoryLine(const InventorySupply &supply);

/// The text with the supply's line in place of the line of the same name, or after the last
/// line when there is none; every other line, comments included, stays as it was.
QString withSupply(const QString &text, const InventorySupply &supply);

/// The text without the line of the supply of that name; every other line stays as it was.
QString withoutSupply(const QString &text, const QString &name);

} // namespace protocol

#endif
