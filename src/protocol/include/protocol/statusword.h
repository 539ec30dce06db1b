// SPDX-License-Identifier: MIT
#ifndef STATUSWORD_H
#define STATUSWORD_H

#include <QString>
#include <QStringList>

#include <optional>

// What the status word shows: the output state, the one fault or warning that
// matters most, and the colours of the labels concerned.
namespace protocol {

/// The colours of the status labels.
enum class Tint { On, Neutral, Fault, Warning };

/// The measurement labels a fault can colour.
enum class Measurement { None, DcLink, MosfetTemp, ShuntTemp };

/// The output label's text while no status word read lately says whether the
/// output is on: neither "ON" nor "OFF".
inline constexpr const char *outputUnknownText = "?";

/// The fault label's text while no fault or warning is set.
inline constexpr const char *noFaultText = "No";

/// The display decided from one status word.
struct StatusDisplay {
    QString outputText;
    Tint outputTint = Tint::Neutral;
    QString faultText;
    Tint faultTint = Tint::Neutral;
    /// The label of the faulty quantity, which turns red.
    Measurement faultyMeasurement = Measurement::None;
    /// True when neither a fault nor the warning is active: only then do the
    /// measurement labels return to neutral, so a red one outlasts its fault
    /// while another fault or the warning is shown.
    bool measurementsNeutral = false;
    /// The status-bar message, a source text for the window's tr(); null when none.
    const char *message = nullptr;
};

/// How bad what a status word reports is.
enum class Severity { Ok, Warning, Fault };

/// What a status word says, for programs that report rather than colour it.
struct StatusVerdict {
    bool outputOn = false;
    /// The worst of the problems; Ok when there is none.
    Severity severity = Severity::Ok;
    /// Every fault and warning set in the word, in the panel's words, most
    /// severe first and among the faults in the supply's order of urgency.
    QStringList problems;
};

/// The verdict for this status word.
StatusVerdict statusVerdict(int statusWord);

/// The fault or warning that matters most, named as the status-bar message
/// names it (a source text through the window's translation context), so every
/// report of a fault speaks of "Magnet Fault" where the label's room allows only
/// "Load"; noFaultText when none is set.
QString faultName(int statusWord);

/// The display for this status word: bit 0 is the output, and the first set bit
/// of 2, 3, 4, 5, 6, 7, 1 (in that order) is the fault or warning shown.
StatusDisplay statusDisplay(int statusWord);

/// What REBOOT asks before it restarts the supply, a source text for the window's tr(), from the
/// last status word read on the present link (none before the first is read): only a word that
/// says the output is on asks, since a reboot drops the output at once, while a supply whose
/// state is not known may be the one that needs the reboot. Null when nothing is asked.
const char *rebootQuestion(std::optional<int> linkStatusWord);

} // namespace protocol

#endif
