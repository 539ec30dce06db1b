// SPDX-License-Identifier: MIT
#ifndef DEVICEREADS_H
#define DEVICEREADS_H

// How the Tango suites that run a device against a misbehaving supply look at
// it: a file database naming the device's supply, and reads of its readings,
// State and Status that never throw, each value held against the exchange
// that asked for it (the supply stamps every reading, each in a range of its
// own: see misbehaviours.h).

#include "misbehaviours.h"
#include "simulatedsupply.h"

#include <tango.h>

#include <QLatin1String>
#include <QString>

#include <functional>
#include <optional>

namespace tangotest {

/// The attributes of the readings, in the order of `conformance::readings()`.
inline const char *const readingAttributes[] = {"Current", "Voltage", "DCLinkVoltage",
                                                "ShuntTemperature", "MosfetTemperature"};

/// A file database with one device of the server's instance, on the supply at host.
inline QString fileDatabase(const QString &instance, const QString &device, const QString &host,
                            sim::Transport transport, int answerWaitMs)
{
    const QString prefix = device + QStringLiteral("->");
    return QStringLiteral("polvane-tango/") + instance +
           QStringLiteral("/DEVICE/PolvanePowerSupply: ") + device + QLatin1Char('\n') + prefix +
           QStringLiteral("Host: ") + host + QLatin1Char('\n') + prefix +
           QStringLiteral("Protocol: ") +
           (transport == sim::Transport::Udp ? QStringLiteral("udp") : QStringLiteral("tcp")) +
           QLatin1Char('\n') + prefix + QStringLiteral("AnswerWaitMs: %1\n").arg(answerWaitMs);
}

/// What one look at every reading gave: missing ones are left out.
struct Look {
    int values = 0;
    QString wrong;
};

/// Reads the five readings and the status word once. Straight from the device,
/// a value must be the supply's answer to an exchange made during that read,
/// and with mustDeliver a read whose own exchange was answered whole in time
/// must give a value; from the polling buffer, a value must be the answer to an
/// exchange made before. A status word's own bits must be the supply's.
inline Look lookAtReadings(Tango::DeviceProxy &proxy, const sim::SimulatedSupply &supply,
                           bool mustDeliver = false, int answerWaitMs = conformance::answerWait)
{
    using namespace conformance;
    const bool buffered = proxy.get_source() == Tango::CACHE;
    Look look;
    const auto note = [&look](const QString &what) {
        if (look.wrong.isEmpty())
            look.wrong = what;
    };
    const auto readOne =
        [&](const char *attribute, const QByteArray &keyword,
            const std::function<std::optional<double>(Tango::DeviceAttribute &)> &extract,
            int decimals) -> std::optional<double> {
        const int before = int(supply.sent(keyword).size());
        std::optional<double> value;
        // A read that found the link down sent nothing of its own.
        bool sentNothing = false;
        try {
            Tango::DeviceAttribute read = proxy.read_attribute(attribute);
            value = extract(read);
        } catch (const Tango::DevFailed &failure) {
            sentNothing =
                failure.errors.length() > 0 &&
                QLatin1String(failure.errors[0].reason.in()) == QLatin1String("PolvaneUnreachable");
        } catch (...) {
        }
        const QList<sim::SentReply> sent = supply.sent(keyword);
        const QList<sim::SentReply> own = buffered ? sent : sent.mid(before);
        if (value) {
            ++look.values;
            const QString wrong = notAnswerOf(keyword, *value, own, decimals);
            if (!wrong.isEmpty())
                note(QStringLiteral("%1: %2").arg(QLatin1String(attribute), wrong));
        } else if (mustDeliver && !buffered && !sentNothing && !own.isEmpty() &&
                   onTime(own.last(), answerWaitMs)) {
            // Only the read's own exchange, the last of its keyword: Tango's
            // polling may have read the same reading while the read waited
            // for the device, into the polling buffer.
            note(QStringLiteral("%1: answered in time, not read").arg(QLatin1String(attribute)));
        }
        return value;
    };
    for (int i = 0; i < readings().size(); ++i) {
        const std::optional<double> value = readOne(
            readingAttributes[i], readings().at(i).command,
            [](Tango::DeviceAttribute &read) -> std::optional<double> {
                double number = 0.0;
                return read >> number ? std::optional<double>(number) : std::nullopt;
            },
            6);
        if (value) {
            const QString wrong = misplaced(readings().at(i).quantity, *value);
            if (!wrong.isEmpty())
                note(QStringLiteral("%1: %2").arg(QLatin1String(readingAttributes[i]), wrong));
        }
    }
    const std::optional<double> word = readOne(
        "StatusWord", "MST",
        [](Tango::DeviceAttribute &read) -> std::optional<double> {
            Tango::DevLong number = 0;
            return read >> number ? std::optional<double>(number) : std::nullopt;
        },
        0);
    if (word && (int(*word) & 0xFF) != conformance::statusBits)
        note(QStringLiteral("StatusWord: %1").arg(int(*word)));
    return look;
}

/// The text of a cell as the device's ReadCell command gives it, held against
/// what the supply answered the reads of that cell during the call with; empty
/// and wrong untouched when the call failed.
inline QString readCell(Tango::DeviceProxy &device, const sim::SimulatedSupply &supply,
                        Tango::DevShort cell, QString *wrong, QString *error = nullptr)
{
    const int before = int(supply.sent("MRG").size());
    std::string text;
    try {
        Tango::DeviceData in;
        in << cell;
        Tango::DeviceData out = device.command_inout("ReadCell", in);
        out >> text;
    } catch (const Tango::DevFailed &failure) {
        if (error && failure.errors.length() > 0)
            *error = QString::fromLatin1(failure.errors[0].desc.in());
        return QString();
    } catch (...) {
        return QString();
    }
    const QString shown = QString::fromStdString(text);
    bool own = false;
    for (const sim::SentReply &read : supply.sent("MRG").mid(before))
        own = own ||
              (conformance::cellAsked(read) == cell && conformance::cellReplyText(read) == shown);
    if (!own)
        *wrong =
            QStringLiteral("cell %1 shows \"%2\", not the answer to its read").arg(cell).arg(shown);
    return shown;
}

/// The device's state, or nothing when the call failed (its last error's
/// words into error, when given).
inline std::optional<Tango::DevState> stateOf(Tango::DeviceProxy &proxy, QString *error = nullptr)
{
    try {
        return proxy.state();
    } catch (const Tango::DevFailed &failure) {
        if (error && failure.errors.length() > 0)
            *error = QString::fromLatin1(failure.errors[failure.errors.length() - 1].desc.in());
    } catch (...) {
    }
    return std::nullopt;
}

/// The device's status, or an empty one when the call failed.
inline QString statusOf(Tango::DeviceProxy &proxy)
{
    try {
        return QString::fromStdString(proxy.status());
    } catch (...) {
        return QString();
    }
}

} // namespace tangotest

#endif
