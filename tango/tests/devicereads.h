// SPDX-License-Identifier: MIT
#ifndef DEVICEREADS_H
#define DEVICEREADS_H

// How the Tango suites that run a device against a misbehaving supply look at
// it: a file database naming the device's supply, and reads of its readings,
// State and Status that never throw, each value held against the range of its
// own reading (misbehaviours.h gives every reading a range of its own).

#include "misbehaviours.h"
#include "simulatedsupply.h"

#include <tango.h>

#include <QLatin1String>
#include <QString>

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

/// Reads the five readings and the status word once; a value outside its
/// own reading's range (or a status word other than the supply's) is wrong.
inline Look lookAtReadings(Tango::DeviceProxy &proxy)
{
    using namespace conformance;
    Look look;
    for (int i = 0; i < readings().size(); ++i) {
        try {
            Tango::DeviceAttribute attribute = proxy.read_attribute(readingAttributes[i]);
            double value = 0.0;
            if (!(attribute >> value))
                continue;
            ++look.values;
            const QString wrong = misplaced(readings().at(i).quantity, value);
            if (!wrong.isEmpty() && look.wrong.isEmpty())
                look.wrong =
                    QStringLiteral("%1: %2").arg(QLatin1String(readingAttributes[i]), wrong);
        } catch (...) {
        }
    }
    try {
        Tango::DeviceAttribute attribute = proxy.read_attribute("StatusWord");
        Tango::DevLong word = 0;
        if (attribute >> word) {
            ++look.values;
            if (word != conformance::statusWord && look.wrong.isEmpty())
                look.wrong = QStringLiteral("StatusWord: %1").arg(word);
        }
    } catch (...) {
    }
    return look;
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
