// SPDX-License-Identifier: MIT
#ifndef POLVANE_TANGO_SUPPLYLINK_H
#define POLVANE_TANGO_SUPPLYLINK_H

#include "rules.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThread>

namespace PolvanePowerSupply_ns {

class LinkWorker;

/// The link of one device to its supply. Its socket lives on a thread of its
/// own, so every call here is safe from any of Tango's threads; each call
/// blocks at most the answer wait. The link connects by itself, TCP then UDP
/// when the protocol is auto, and after a loss reconnects with backoff.
class SupplyLink
{
public:
    /// How a reply is collected.
    enum class Collect {
        Line,  ///< up to the first CR, within the answer wait as a whole
        Single ///< whatever one wait of the answer wait brings
    };
    /// What one exchange brought back.
    struct Answer {
        /// False when the link was down, so nothing was sent.
        bool reachable = false;
        QByteArray bytes;
    };

    /// Starts the link's thread and its first connection attempt.
    explicit SupplyLink(const Settings &settings);
    /// Closes the link and ends its thread.
    ~SupplyLink();
    SupplyLink(const SupplyLink &) = delete;
    SupplyLink &operator=(const SupplyLink &) = delete;

    /// Sends one command and collects its reply; returns at once when the link is down.
    Answer exchange(const QByteArray &command, Collect collect);
    /// True while the link is up.
    bool reachable() const;
    /// Counts the connections made so far, so a device can tell that the
    /// supply it unlocked has been reconnected (and so locked) since.
    int session() const;
    /// Why the link is down, in words; empty while it is up.
    QString downReason() const;
    /// Closes the command link, sets the module's pins to each value in turn
    /// (the reboot), and reconnects with backoff; false, with the reason in
    /// problem, when the module's control port cannot be reached.
    bool setModulePins(const QList<int> &values, QString *problem);

private:
    QThread thread;
    LinkWorker *worker;
};

} // namespace PolvanePowerSupply_ns

#endif
