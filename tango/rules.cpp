// SPDX-License-Identifier: MIT
#include "rules.h"

#include "protocol/linkrules.h"
#include "protocol/modulescript.h"
#include "protocol/replyfields.h"
#include "protocol/statusword.h"
#include "protocol/timing.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace PolvanePowerSupply_ns {

namespace {

// Serves two tests: how near the target counts as arrived, and how far a reading must move to
// count as movement.
constexpr double rampToleranceAmps = 0.001;

// Rounds to the milliampere, so 2.5 reads "2.500 A" and 2.0004 reads "2.000 A". Where the exact
// figure matters, asWritten() is used instead.
QString amps(double value)
{
    return QString::number(value, 'f', 3) + QStringLiteral(" A");
}

QString celsius(double value)
{
    return QString::number(value, 'f', 1) + QStringLiteral(" degC");
}

// The sentence for a temperature over its alarm level, or an empty one.
QString overheated(const char *what, const std::optional<double> &temperature,
                   const std::optional<double> &alarm)
{
    // Exactly at the level is not over it: 65.0 against 65.0 gives no sentence. A missing reading
    // or level gives none either.
    if (!temperature || !alarm || *temperature <= *alarm)
        return {};
    return translated("The %1 temperature %2 is over its alarm level %3.")
        .arg(translated(what), celsius(*temperature), celsius(*alarm));
}

} // namespace

// Returns the text itself when no translation is installed. The context name must match the one in
// the translation files.
QString translated(const char *text)
{
    return QCoreApplication::translate("PolvanePowerSupply", text);
}

// confirmation() relies on this, and verdict() takes the same outputOn field, so both agree on
// what "on" means.
bool outputIsOn(int statusWord)
{
    return protocol::statusVerdict(statusWord).outputOn;
}

// Judges the first line only: for "12\r3" the result is None, and whatever follows the first CR is
// not looked at.
ReplyFlaw replyFlaw(const QByteArray &reply)
{
    if (reply.isEmpty())
        return ReplyFlaw::Missing;
    const int end = reply.indexOf('\r');
    if (end < 0)
        return ReplyFlaw::Unfinished;
    return reply.left(end).contains('\0') ? ReplyFlaw::NulInside : ReplyFlaw::None;
}

// Stops at the first property that fails, writes the reason to *problem and returns nothing. On
// success *problem is left as it was.
std::optional<Settings> settingsFromProperties(const QMap<QString, QString> &properties,
                                               QString *problem)
{
    Settings settings;
    // A missing property, an empty one and one of blanks all come out empty, and so count as not
    // set.
    const auto text = [&](const char *name) {
        return properties.value(QLatin1String(name)).trimmed();
    };
    const auto refuse = [&](const QString &why) {
        *problem = why;
        return std::nullopt;
    };

    settings.host = text("Host");
    if (settings.host.isEmpty())
        return refuse(
            translated("The property Host is not set: give the supply's numeric IPv4 address."));
    if (!protocol::isDottedIpv4(settings.host))
        return refuse(translated("The property Host must be a numeric IPv4 address, not \"%1\".")
                          .arg(settings.host.left(64)));

    // An empty Port skips the parser and keeps the default.
    if (!text("Port").isEmpty() && !protocol::parsePort(text("Port"), &settings.port))
        return refuse(translated("The property Port must be a whole number from 1 to 65535."));

    // Case does not matter, and empty or auto keeps the default. The local shares its name with
    // the namespace, but a name before :: is looked up among namespaces and types only, so
    // protocol::answerWaitMinMs below still works.
    const QString protocol = text("Protocol").toLower();
    if (protocol == QLatin1String("tcp"))
        settings.protocol = Protocol::Tcp;
    else if (protocol == QLatin1String("udp"))
        settings.protocol = Protocol::Udp;
    else if (!protocol.isEmpty() && protocol != QLatin1String("auto"))
        return refuse(translated("The property Protocol must be auto, tcp or udp."));

    if (!text("AnswerWaitMs").isEmpty()) {
        // toInt() gives 0 for text such as "1.5", so the flag is what tells a bad number from a
        // real one. Both ends of the range are accepted.
        bool valid = false;
        settings.answerWaitMs = text("AnswerWaitMs").toInt(&valid);
        if (!valid || settings.answerWaitMs < protocol::answerWaitMinMs ||
            settings.answerWaitMs > protocol::answerWaitMaxMs)
            return refuse(
                translated("The property AnswerWaitMs must be a whole number of milliseconds "
                           "from %1 to %2.")
                    .arg(protocol::answerWaitMinMs)
                    .arg(protocol::answerWaitMaxMs));
    }

    // The pointers lead into settings, so one loop body parses both limits, and one left empty
    // keeps its default.
    for (const auto &[name, limit] : {std::pair{"MinCurrent", &settings.minCurrent},
                                      std::pair{"MaxCurrent", &settings.maxCurrent}}) {
        if (text(name).isEmpty())
            continue;
        const std::optional<double> value = protocol::number(text(name));
        if (!value)
            return refuse(translated("The property %1 must be a number of amperes.").arg(name));
        *limit = *value;
    }
    // Has to follow the loop, because a limit that was set may clash with the other's default.
    // Equal limits pass and leave a single setpoint.
    if (settings.minCurrent > settings.maxCurrent)
        return refuse(translated("MinCurrent (%1) is above MaxCurrent (%2).")
                          .arg(amps(settings.minCurrent), amps(settings.maxCurrent)));

    // Taken untrimmed, unlike the others: blanks may belong to the password.
    settings.password = properties.value(QStringLiteral("Password"));
    return settings;
}

// The age is shown in seconds with one decimal, 2500 ms as 2.5 s. The reason should come without a
// full stop, as the sentence adds one.
QString noStatusWordText(const QString &since, qint64 ageMs, const QString &why)
{
    return translated("No status word from the supply since %1 (%2 s): %3.")
        .arg(since)
        .arg(double(ageMs) / 1000.0, 0, 'f', 1)
        .arg(why);
}

// The first condition that holds decides, so the order is the priority: link, status word, faults,
// warnings, temperatures, ramp, then plain on or off.
Verdict verdict(const Observation &observation)
{
    if (!observation.reachable)
        return {Condition::Unknown,
                translated("The supply cannot be reached: %1.").arg(observation.unreachableReason)};
    // Already a whole sentence, so it is passed on unchanged. The status word is not consulted
    // until this test and the next have passed.
    if (!observation.noStatusWord.isEmpty())
        return {Condition::Unknown, observation.noStatusWord};
    if (!observation.unreadable.isEmpty())
        return {Condition::Unknown,
                translated("The supply answers, but its status word cannot be read: %1")
                    .arg(observation.unreadable)};

    // The protocol library's verdict on the word decides what is a fault and
    // what a warning, and names every one of them, most severe first.
    const protocol::StatusVerdict word = protocol::statusVerdict(observation.statusWord);
    const bool on = word.outputOn;
    const QString output = on ? translated("The output is on.") : translated("The output is off.");
    // A fault or warning returns here, so a ramp still under way then shows as Fault or Alarm and
    // not as Moving.
    switch (word.severity) {
    case protocol::Severity::Fault:
        return {Condition::Fault,
                output + QLatin1Char(' ') + translated("Fault: %1.").arg(word.problems.join("; "))};
    case protocol::Severity::Warning:
        return {Condition::Alarm,
                output + QLatin1Char(' ') + word.problems.join("; ") + QLatin1Char('.')};
    case protocol::Severity::Ok:
        break;
    }
    // The MOSFETs come first; if both are too hot, only their sentence is shown.
    for (const QString &hot :
         {overheated("MOSFET", observation.mosfetTemperature, observation.mosfetAlarm),
          overheated("shunt", observation.shuntTemperature, observation.shuntAlarm)}) {
        if (!hot.isEmpty())
            return {Condition::Alarm, output + QLatin1Char(' ') + hot};
    }
    // Ramp notes count only with the output on; with it off, a leftover target still gives Off.
    if (on && observation.rampTarget)
        return {Condition::Moving, translated("The output is on and ramping towards %1.")
                                       .arg(amps(*observation.rampTarget))};
    // A ramp that stopped short changes the text only: the condition remains On.
    if (on && observation.rampStoppedAt)
        return {Condition::On,
                translated("The output is on. The ramp stopped at %1, short of "
                           "its target %2.")
                    .arg(amps(*observation.rampStoppedAt), amps(observation.rampStoppedTarget))};
    return {on ? Condition::On : Condition::Off, output};
}

QString levelsSentence(const QStringList &alarmed, const QStringList &warned)
{
    // Without names to give, a general sentence is returned, so the result is never empty.
    if (alarmed.isEmpty() && warned.isEmpty())
        return translated("An attribute is out of its alarm or warning levels.");
    QStringList sentences;
    if (!alarmed.isEmpty())
        sentences << translated("Out of its alarm levels: %1.").arg(alarmed.join(", "));
    if (!warned.isEmpty())
        sentences << translated("In its warning range: %1.").arg(warned.join(", "));
    return sentences.join(QLatin1Char(' '));
}

// Call this after the supply has accepted a setpoint. A successful store clears an earlier failure
// and returns an empty text; a failed one keeps the value for note(), replacing any older one.
QString SetpointMemory::taken(double setpoint, bool stored, const QString &problem)
{
    if (stored) {
        unstored.reset();
        return {};
    }
    unstored = setpoint;
    return translated("The supply took the new setpoint %1 A, but its memorized value could not "
                      "be stored: %2")
        .arg(asWritten(setpoint), problem);
}

QString SetpointMemory::note() const
{
    if (!unstored)
        return {};
    return translated("The memorized setpoint is stale: the database did not store %1 A, so a "
                      "restart would show an older one; the next write of Current stores it.")
        .arg(asWritten(*unstored));
}

// Each limit is judged by itself: a present one within the properties' range holds, otherwise the
// property does. With properties -10 to 10 and present limits -5 and 12, the result is -5 to 10.
SetpointRange setpointRange(std::optional<double> presentMin, std::optional<double> presentMax,
                            const Settings &settings)
{
    const auto inside = [&](const std::optional<double> &limit, double fallback) {
        return limit && *limit >= settings.minCurrent && *limit <= settings.maxCurrent ? *limit
                                                                                       : fallback;
    };
    return {inside(presentMin, settings.minCurrent), inside(presentMax, settings.maxCurrent)};
}

// One whole line that repeats the command's keyword, with or without a leading #, is enough,
// unless that line is a refusal.
bool acknowledges(const QByteArray &reply, const QByteArray &command)
{
    const QByteArray keyword = protocol::keywordOf(command);
    // A reply that ends in CR splits off an empty last piece, and one without a CR is a single
    // piece, so the loop then has nothing to check.
    const QList<QByteArray> lines = reply.split('\r');
    // The last piece follows the last CR: no whole line.
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const QByteArray key = protocol::keywordOf(line);
        if (!protocol::isRefusal(line) && (key == keyword || key == '#' + keyword))
            return true;
    }
    return false;
}

// An acknowledgement settles it, even if the connection closed afterwards. Without one, a later
// status word has to serve as proof.
Confirmation confirmation(const CommandEvidence &evidence)
{
    if (!evidence.sent)
        return Confirmation::NotSent;
    if (evidence.acknowledged)
        return Confirmation::Confirmed;
    if (evidence.closedAfterSending || !evidence.statusWordAfter)
        return Confirmation::NotConfirmed;
    // Applies to commands that should leave the output in a known state: if on was expected and
    // the word says off, it is not confirmed. For the others, having a later word is enough.
    if (evidence.outputAfter && outputIsOn(*evidence.statusWordAfter) != *evidence.outputAfter)
        return Confirmation::NotConfirmed;
    return Confirmation::Confirmed;
}

// True in just the cases where confirmation() gets as far as the status word; a change to the
// order of its tests must be matched here.
bool needsStatusWord(const CommandEvidence &evidence)
{
    return evidence.sent && !evidence.acknowledged && !evidence.closedAfterSending;
}

// Works from either side: for a target of 2 A, 1.9995 has arrived and 1.998 has not.
bool rampArrived(double current, double target)
{
    return std::fabs(current - target) <= rampToleranceAmps;
}

// Replaces any ramp being watched. nowMs must come from the same clock as the times later given to
// observe().
void RampWatch::start(double target, qint64 nowMs)
{
    running = target;
    anyCurrent = false;
    stillSinceMs = nowMs;
}

// lastCurrent and stillSinceMs may keep old values, because with anyCurrent false the next ramp's
// first reading overwrites both.
void RampWatch::reset()
{
    running.reset();
    anyCurrent = false;
}

std::optional<double> RampWatch::target() const
{
    return running;
}

// Arrived and Stopped end the watch. A further call then returns Arrived, even after Stopped, so
// the caller must act on the first answer.
RampWatch::Progress RampWatch::observe(double current, qint64 nowMs)
{
    if (!running)
        return Progress::Arrived;
    // Tested before the stall, so a current resting at its target is not taken for a stopped ramp.
    if (rampArrived(current, *running)) {
        reset();
        return Progress::Arrived;
    }
    // lastCurrent moves only with a real step, so slow creep adds up: three readings 0.0004 A
    // apart make 0.0012 A and count as movement.
    if (!anyCurrent || std::fabs(current - lastCurrent) > rampToleranceAmps) {
        anyCurrent = true;
        lastCurrent = current;
        stillSinceMs = nowMs;
        return Progress::Moving;
    }
    if (nowMs - stillSinceMs >= rampStallMs) {
        reset();
        return Progress::Stopped;
    }
    return Progress::Moving;
}

// Gives the fewest digits that read back as the same double, so 0.1 stays "0.1".
QString asWritten(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// An empty result means accepted, and both limits are themselves allowed. The finite test also
// refuses NaN and infinity.
QString setpointRefusal(double current, double minCurrent, double maxCurrent)
{
    if (std::isfinite(current) && current >= minCurrent && current <= maxCurrent)
        return {};
    // Shown unrounded, so 10.0004 against a limit of 10 does not read as "10.000 A", which would
    // look allowed.
    const QString value = std::isfinite(current) ? asWritten(current) + QStringLiteral(" A")
                                                 : translated("A value that is no number");
    return translated("%1 is outside the limits MinCurrent %2 to MaxCurrent %3.")
        .arg(value, amps(minCurrent), amps(maxCurrent));
}

// Follows the same pattern as setpointRefusal(), with fixed limits in place of the device's.
QString slewRateRefusal(double rate)
{
    if (std::isfinite(rate) && rate >= minSlewRate && rate <= maxSlewRate)
        return {};
    const QString value = std::isfinite(rate) ? asWritten(rate) + QStringLiteral(" A/s")
                                              : translated("A value that is no number");
    return translated("%1 is outside the slew rates %2 to %3 A/s.")
        .arg(value, asWritten(minSlewRate), asWritten(maxSlewRate));
}

bool isReadableText(const QString &text)
{
    // Trimming is for this test only; the loop checks the text as given. Spaces pass there, while
    // a tab or a CR makes the text unreadable.
    if (text.trimmed().isEmpty())
        return false;
    for (const QChar c : text) {
        if (!c.isPrint())
            return false;
    }
    return true;
}

} // namespace PolvanePowerSupply_ns
