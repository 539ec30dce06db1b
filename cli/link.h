// SPDX-License-Identifier: MIT
#ifndef POLVANE_LINK_H
#define POLVANE_LINK_H

#include "decisions.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QAbstractSocket;
class QTcpSocket;
class QUdpSocket;

namespace cli {

/// The answer to a command that is only acknowledged: its own keyword back,
/// "NAK", something else (garbage, NULs, another peer's words), or nothing.
enum class Ack { Accepted, Refused, Unkeyed, NoReply };

/// The blocking command link to one supply, for the commands that talk to a
/// single supply. It opens as the panel does (TCP, else UDP, then the test
/// command) and runs every exchange through the panel's exchange rules.
class SupplyLink
{
public:
    SupplyLink(const QString &host, quint16 port, Transport transport, int answerWaitMs);
    ~SupplyLink();
    SupplyLink(const SupplyLink &) = delete;
    SupplyLink &operator=(const SupplyLink &) = delete;

    /// Connects and checks that the supply answers the test command.
    bool open();
    /// Why the last open() failed, in words.
    const QString &failure() const { return why; }
    /// Closes the link; open() may be called again.
    void close();
    const QString &host() const { return address; }

    /// A reading: the reply collected up to its CR, as Latin-1 text; empty
    /// when nothing came, and without a CR when the reply stayed incomplete.
    QString reading(const char *command);
    /// A command that is only acknowledged: one answer wait; a reply holding
    /// "NAK" is a refusal.
    Ack command(const QByteArray &command);
    /// The reply to a command that is answered with a value, after one answer wait.
    QString query(const char *command);
    /// Reads one parameter cell as the panel does.
    QString readCell(int cell);
    /// Writes one parameter cell as the panel does and returns the collected reply.
    QString writeCell(int cell, const QString &value);
    /// Sends a memory password and returns the collected reply.
    QString password(const QString &password);
    /// Shows that the link speaks the supply's protocol and that no earlier
    /// reply is still on its way: true once a status request came back with
    /// its own key. A few tries take up a late line in between.
    bool keyedCheck();
    /// The status word the last successful keyed check read.
    std::optional<int> checkedStatus() const { return lastStatus; }
    /// True while the last keyed check holds: none failed and no unkeyed reply
    /// has been missed since, so the next unkeyed reply is the command's own.
    bool inStep() const { return stepped; }

private:
    /// True while the link is open and neither silent nor flooding; closes it otherwise.
    bool usable();
    /// Counts the replies in a row that never ended their line.
    void count(const QString &reply);

    QString address;
    quint16 port;
    Transport transport;
    int waitMs;
    std::unique_ptr<QTcpSocket> tcp;
    std::unique_ptr<QUdpSocket> udp;
    QAbstractSocket *active = nullptr;
    bool stepped = false;
    bool missed = false;
    int unended = 0;
    std::optional<int> lastStatus;
    QString why;
};

struct Context;

/// Opens the link to host with the context's port, transport and answer wait;
/// null, with the failure reported (and given in why), when the supply does not answer.
std::unique_ptr<SupplyLink> openLink(const Context &context, const QString &host,
                                     QString *why = nullptr);

} // namespace cli

#endif
