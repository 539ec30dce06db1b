// SPDX-License-Identifier: MIT
#include "engine/types.h"

#include <QCoreApplication>

namespace engine {

// Holds small conversions that keep no state and that the rest of the engine shares. They turn an
// inventory's transport into a link's, a trouble into translated words or a yes or no on whether
// the reply itself was at fault, and a count of failures into a wait. Link takes its reconnection
// delays from here, and Sampler uses the trouble functions to decide what to report.
Transport transportOf(protocol::InventoryTransport transport)
{
    switch (transport) {
    case protocol::InventoryTransport::Tcp:
        return Transport::Tcp;
    case protocol::InventoryTransport::Udp:
        return Transport::Udp;
    case protocol::InventoryTransport::Auto:
        break;
    }
    return Transport::Auto;
}

// None gives an empty string, which callers can show as it is. The switch has no default, so a
// compiler can warn when a new trouble has no text.
QString troubleText(Trouble trouble)
{
    const char *text = "";
    switch (trouble) {
    case Trouble::None:
        return QString();
    case Trouble::Flood:
        text = "the supply sends data without pause";
        break;
    case Trouble::NulBytes:
        text = "the supply sends NUL bytes";
        break;
    case Trouble::OverlongLine:
        text = "the supply sends lines over 4 KiB";
        break;
    case Trouble::ClosedMidReply:
        text = "the supply closed the connection in the middle of a reply";
        break;
    case Trouble::StaleKeys:
        text = "the supply answers with another command's key";
        break;
    case Trouble::NoAnswer:
        text = "no answer";
        break;
    case Trouble::Closed:
        text = "the supply closed the connection";
        break;
    case Trouble::Refused:
        text = "the connection was refused";
        break;
    case Trouble::NoTestAnswer:
        text = "no answer to the test command";
        break;
    case Trouble::Unreachable:
        text = "the network is unreachable";
        break;
    case Trouble::NotConnected:
        text = "not connected";
        break;
    case Trouble::Unended:
        text = "the supply's lines never end";
        break;
    case Trouble::OutOfStep:
        text = "the supply's answers are out of step";
        break;
    }
    return QCoreApplication::translate("engine", text);
}

// True for faults in what the supply sent, false for a missing answer or a lost connection;
// Sampler records only the former from a reply.
bool isReplyTrouble(Trouble trouble)
{
    switch (trouble) {
    case Trouble::Flood:
    case Trouble::NulBytes:
    case Trouble::OverlongLine:
    case Trouble::ClosedMidReply:
    case Trouble::StaleKeys:
    case Trouble::Unended:
    case Trouble::OutOfStep:
        return true;
    default:
        return false;
    }
}

int backoffMs(int failures)
{
    int delay = backoffFirstMs;
    // No failures give the first delay, one gives twice that, two give four times. Stopping at the
    // limit keeps a long run of failures from overflowing the int.
    for (int i = 0; i < failures && delay < backoffLastMs; ++i)
        delay *= 2;
    return qMin(delay, backoffLastMs);
}

} // namespace engine
