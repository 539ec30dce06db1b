// SPDX-License-Identifier: MIT
#ifndef POLVANE_SUPPLYLINK_H
#define POLVANE_SUPPLYLINK_H

#include "decisions.h"

#include "engine/blockinglink.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace cli {

/// The answer to a command that is only acknowledged: its own keyword back,
/// a refusal (protocol::isRefusal()), its own keyword with another value than
/// the one sent (echoesOtherValue()), something else (garbage, NULs, an exact
/// echo, another peer's words), nothing, or nothing because the connection
/// closed after the command went out.
enum class Ack { Accepted, Refused, OtherValue, Unkeyed, NoReply, ClosedAfterSending };

/// A cell or password reply as a command may use it.
struct CellAnswer {
    /// The reply up to its CR as UTF-8 text; empty when none came whole.
    QString reply;
    /// False when the reply may be an earlier command's overdue line.
    bool trusted = true;
};

/// What the one-shot commands ask of the link engine's blocking front, in
/// their own terms: the exchange kinds, the keyed check that shows a supply is
/// at the other end and in step, and the outcomes as the commands report them.
class SupplyLink
{
public:
    explicit SupplyLink(const engine::LinkOptions &options);

    /// Connects and checks that the supply answers the test command.
    bool open();
    /// Closes the link; open() may be called again.
    void close() { link.close(); }
    bool isOpen() const { return link.isOpen(); }
    /// Why the last open() failed, in words.
    const QString &failure() const { return why; }
    const QString &host() const { return address; }

    /// A reading's reply bytes, only when they came whole and trusted.
    QByteArray reading(const char *command);
    /// A command that is only acknowledged, its answer collected as a reading's.
    Ack command(const QByteArray &command);
    /// The last command()'s answer line without its line end; empty when none came.
    const QString &lastAnswer() const { return answerText; }
    /// Reads one parameter cell.
    CellAnswer readCell(int cell);
    /// Writes one parameter cell.
    CellAnswer writeCell(int cell, const QString &value);
    /// Sends a memory password.
    CellAnswer password(const QString &password);

    /// The engine's keyed check (engine::BlockingLink::keyedCheck()).
    bool keyedCheck();
    /// True while the last keyed check holds (engine::BlockingLink::inStep()).
    bool inStep() const { return link.inStep(); }
    /// What went wrong under the last exchange, in the engine's words; empty when nothing did.
    QString troubleWords() const;
    /// The failure line's text with troubleWords() after it, when there are any.
    QString withTrouble(const QString &message) const;
    /// The status word the last successful keyed check read.
    std::optional<int> checkedStatus() const { return lastStatus; }

private:
    /// One exchange through the engine.
    engine::Reply exchange(const QByteArray &command, engine::Kind kind);
    /// Keeps the first trouble of a run from the exchange's reply.
    engine::Reply noted(const engine::Reply &reply);
    CellAnswer unkeyed(const QByteArray &request);

    QString address;
    quint16 port;
    engine::BlockingLink link;
    engine::Trouble lastTrouble = engine::Trouble::None;
    std::optional<int> lastStatus;
    QString answerText;
    QString why;
};

struct Context;

/// The engine's options for a link to host with the context's port, transport and answer wait.
engine::LinkOptions linkOptions(const Context &context, const QString &host);

/// Opens the link to host with the context's port, transport and answer wait;
/// null, with the failure reported (and given in why), when the supply does not answer.
std::unique_ptr<SupplyLink> openLink(const Context &context, const QString &host,
                                     QString *why = nullptr);

} // namespace cli

#endif
