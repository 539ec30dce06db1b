// SPDX-License-Identifier: MIT
#ifndef MODULEPEER_H
#define MODULEPEER_H

#include "simulatedsupply.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace sim {

/// Size of one control-port message.
constexpr int pinMessageSize = 9;

/// The Ethernet module's configurable pins, driven by control-port messages.
/// Pin states 3 and then 7, in separate messages, restart the supply.
class ModulePins
{
public:
    /// Applies one 9-byte message; true when it completes the restart sequence.
    bool apply(const QByteArray &message);
    /// Bit n set: pin n is an output.
    quint32 directions() const { return pinDirections; }
    /// Bit n set: pin n is active high.
    quint32 activeLevels() const { return pinLevels; }
    /// Bit n: the state of pin n.
    quint32 states() const { return pinStates; }

private:
    quint32 pinDirections = 0;
    quint32 pinLevels = 0;
    quint32 pinStates = 0;
    bool restartArmed = false;
};

/// What a saved setup script asks the module to become.
struct SetupChange {
    std::optional<Transport> transport;
    /// The new address as typed; empty when the script did not change it.
    QString address;
    QString gateway;
};

/// The module's setup dialogue on one connection: it greets, answers every
/// line with a prompt, echoes typed characters, and collects the settings a
/// script changes. Bytes may arrive in any chunking; lines end with LF.
class SetupDialogue
{
public:
    /// The banner and menu sent when a client connects.
    static QByteArray greeting();
    /// Takes the next bytes from the client and returns the module's answer.
    QByteArray feed(const QByteArray &chunk);
    /// The settings of a save ("9") made since the last call, if there was one.
    std::optional<SetupChange> takeSaved();

private:
    enum class Mode { Menu, Channel, Address, Gateway, Netmask };
    QByteArray interpret(const QByteArray &line);

    QByteArray pending;
    Mode mode = Mode::Menu;
    int channelField = 0;
    SetupChange change;
    std::optional<SetupChange> saved;
};

} // namespace sim

#endif
