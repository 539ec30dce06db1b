// SPDX-License-Identifier: MIT
#include "protocol/statusword.h"

#include <QCoreApplication>

namespace protocol {

namespace {

// Decodes a supply's status word for the panel and the device server. Bit 0x01 means the output is
// on; the other bits are looked up in one ordered table, whose row order is the priority.
// statusVerdict walks the whole table and collects each match, while statusDisplay stops at the
// first, so both rank the same problem highest. faultName and rebootQuestion build on
// statusVerdict.
struct FaultRow {
    int mask;
    const char *text;
    Severity severity;
    Measurement measurement;
    const char *message;
};

// Faults before the DC-bulk warning; among the faults the supply's own order of urgency.
const FaultRow faultRows[] = {
    {0x04, "V DC", Severity::Fault, Measurement::DcLink,
     QT_TRANSLATE_NOOP("VisualPolvane", "DC Link Voltage out of range")},
    {0x08, "Temp", Severity::Fault, Measurement::MosfetTemp,
     QT_TRANSLATE_NOOP("VisualPolvane", "MOSFET OVERTEMPERATURE")},
    {0x10, "Temp", Severity::Fault, Measurement::ShuntTemp,
     QT_TRANSLATE_NOOP("VisualPolvane", "SHUNT OVERTEMPERATURE")},
    {0x20, "Load", Severity::Fault, Measurement::None,
     QT_TRANSLATE_NOOP("VisualPolvane", "Magnet Fault")},
    {0x40, "OVC", Severity::Fault, Measurement::None,
     QT_TRANSLATE_NOOP("VisualPolvane", "Over Current")},
    {0x80, "CrowBar", Severity::Fault, Measurement::None,
     QT_TRANSLATE_NOOP("VisualPolvane", "CrowBar")},
    {0x02, "DC Bulk", Severity::Warning, Measurement::None,
     QT_TRANSLATE_NOOP("VisualPolvane", "Warning DC Bulk not OK")},
};

} // namespace

StatusVerdict statusVerdict(int statusWord)
{
    StatusVerdict verdict;
    verdict.outputOn = statusWord & 0x01;
    for (const FaultRow &row : faultRows) {
        if (!(statusWord & row.mask))
            continue;
        // Only the first match sets the severity. For 0x82 the CrowBar row comes first, so the
        // verdict is Fault although the DC-bulk warning is listed too; moving the warning row up
        // would downgrade it.
        if (verdict.problems.isEmpty())
            verdict.severity = row.severity;
        verdict.problems << QCoreApplication::translate("VisualPolvane", row.message);
    }
    return verdict;
}

QString faultName(int statusWord)
{
    const QStringList problems = statusVerdict(statusWord).problems;
    return problems.isEmpty() ? QString::fromLatin1(noFaultText) : problems.first();
}

StatusDisplay statusDisplay(int statusWord)
{
    StatusDisplay display;
    const bool on = statusWord & 0x01;
    display.outputText = on ? QStringLiteral("ON") : QStringLiteral("OFF");
    display.outputTint = on ? Tint::On : Tint::Neutral;

    // One problem is shown at a time: 0x0A holds 0x08 and 0x02, and gives "Temp" with the MOSFET
    // measurement marked.
    for (const FaultRow &row : faultRows) {
        if (statusWord & row.mask) {
            display.faultText = QString::fromLatin1(row.text);
            display.faultTint = row.severity == Severity::Fault ? Tint::Fault : Tint::Warning;
            display.faultyMeasurement = row.measurement;
            // Left untranslated, unlike the texts in statusVerdict; read_ps_status passes it
            // through tr().
            display.message = row.message;
            return display;
        }
    }
    display.faultText = QString::fromLatin1(noFaultText);
    display.faultTint = Tint::Neutral;
    display.measurementsNeutral = true;
    return display;
}

const char *rebootQuestion(std::optional<int> linkStatusWord)
{
    // An empty optional gives null just as an output that is off does, so the caller asks nothing.
    if (linkStatusWord && statusVerdict(*linkStatusWord).outputOn)
        return QT_TRANSLATE_NOOP("VisualPolvane", "The output is on. Reboot the supply anyway?");
    return nullptr;
}

} // namespace protocol
