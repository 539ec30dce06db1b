// SPDX-License-Identifier: MIT
#include "prometheus.h"

#include "protocol/statusword.h"

#include <functional>
#include <optional>

namespace cli {

namespace {

using protocol::Reading;

// A label value with the three characters the format escapes.
QString labelValue(const QString &text)
{
    // Built character by character, so a backslash added for one escape is never escaped again:
    // a"b becomes a\"b, and a single backslash becomes two.
    QString escaped;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            escaped += QStringLiteral("\\\\");
        else if (c == QLatin1Char('"'))
            escaped += QStringLiteral("\\\"");
        else if (c == QLatin1Char('\n'))
            escaped += QStringLiteral("\\n");
        else
            escaped += c;
    }
    return escaped;
}

// The braces and labels that follow a metric's name, such as {host="psu1",name="Bench"}. A supply
// without a name gets no name label at all instead of an empty one.
QString labels(const Snapshot &sample)
{
    QString text = QStringLiteral("{host=\"") + labelValue(sample.host) + QLatin1Char('"');
    if (!sample.name.isEmpty())
        text += QStringLiteral(",name=\"") + labelValue(sample.name) + QLatin1Char('"');
    return text + QLatin1Char('}');
}

// Never empty, so a metric that uses it directly has a line for every supply, answered or not.
std::optional<double> flag(bool value)
{
    return value ? 1.0 : 0.0;
}

// One metric: its name, type and help text, and the function that takes its value from a supply.
// An empty value means that this supply has no line in the family.
struct Family {
    const char *name;
    const char *type;
    const char *help;
    std::function<std::optional<double>(const FeedSupply &)> value;
};

std::optional<double> reading(const FeedSupply &supply, Reading which)
{
    return supply.sample.value(which);
}

// A property of the status word's verdict as 1 or 0; nothing when the word was missed.
std::optional<double> verdictFlag(const FeedSupply &supply,
                                  bool (*property)(const protocol::StatusVerdict &))
{
    // The verdict is only worked out from a word that was read. The property is a plain function
    // pointer, so the lambdas passed for it below cannot capture anything.
    const std::optional<int> word = supply.sample.statusWord();
    return word ? flag(property(protocol::statusVerdict(*word))) : std::nullopt;
}

} // namespace

QString prometheusText(const QList<FeedSupply> &supplies)
{
    // The order here is the order of the output. A new metric needs only an entry in this table,
    // as the loop below treats them all alike.
    const Family families[] = {
        {"polvane_link_up", "gauge", "1 when the supply answered its last sample, else 0.",
         [](const FeedSupply &s) { return flag(s.answered); }},
        {"polvane_link_readable", "gauge",
         "1 when the replies of the last sample were readable, else 0.",
         [](const FeedSupply &s) { return flag(s.readable); }},
        {"polvane_samples_total", "counter", "Samples taken since the feed started.",
         [](const FeedSupply &s) { return std::optional<double>(double(s.samples)); }},
        {"polvane_unanswered_samples_total", "counter",
         "Samples the supply did not answer since the feed started.",
         [](const FeedSupply &s) { return std::optional<double>(double(s.unanswered)); }},
        {"polvane_last_sample_timestamp_seconds", "gauge",
         "When the last sample started, in seconds since the epoch.",
         [](const FeedSupply &s) {
             // A supply without a valid sample time gets no line. The milliseconds are kept as a
             // fraction: 1500 ms gives 1.5.
             return s.sample.time.isValid()
                        ? std::optional<double>(double(s.sample.time.toMSecsSinceEpoch()) / 1000.0)
                        : std::nullopt;
         }},
        {"polvane_current_amperes", "gauge", "The measured output current.",
         [](const FeedSupply &s) { return reading(s, Reading::Current); }},
        {"polvane_voltage_volts", "gauge", "The measured output voltage.",
         [](const FeedSupply &s) { return reading(s, Reading::Voltage); }},
        {"polvane_dc_link_volts", "gauge", "The DC link voltage.",
         [](const FeedSupply &s) { return reading(s, Reading::DcLink); }},
        {"polvane_shunt_temperature_celsius", "gauge", "The shunt's temperature.",
         [](const FeedSupply &s) { return reading(s, Reading::ShuntTemp); }},
        {"polvane_mosfet_temperature_celsius", "gauge", "The MOSFETs' temperature.",
         [](const FeedSupply &s) { return reading(s, Reading::MosfetTemp); }},
        {"polvane_output_on", "gauge", "1 when the output is on, 0 when it is off.",
         [](const FeedSupply &s) {
             return verdictFlag(s, [](const protocol::StatusVerdict &v) { return v.outputOn; });
         }},
        {"polvane_fault", "gauge", "1 while the status word reports a fault, else 0.",
         [](const FeedSupply &s) {
             return verdictFlag(s, [](const protocol::StatusVerdict &v) {
                 // Fault and warning are tested against one severity, so they are never both 1. A
                 // word that is neither gives two zeros, and a missed word gives no line for
                 // either.
                 return v.severity == protocol::Severity::Fault;
             });
         }},
        {"polvane_warning", "gauge", "1 while the status word reports a warning only, else 0.",
         [](const FeedSupply &s) {
             return verdictFlag(s, [](const protocol::StatusVerdict &v) {
                 return v.severity == protocol::Severity::Warning;
             });
         }},
        {"polvane_status_word", "gauge", "The supply's status word.",
         [](const FeedSupply &s) {
             // Written as a plain decimal number, unlike the hexadecimal field of the CSV: 0x0010
             // appears as 16.
             const std::optional<int> word = s.sample.statusWord();
             return word ? std::optional<double>(double(*word)) : std::nullopt;
         }},
    };
    QString text;
    // Metrics are the outer loop and supplies the inner one, because the format wants all lines of
    // a metric in one group under its HELP and TYPE.
    for (const Family &family : families) {
        QString lines;
        for (const FeedSupply &supply : supplies) {
            if (const std::optional<double> value = family.value(supply))
                lines += QLatin1String(family.name) + labels(supply.sample) + QLatin1Char(' ') +
                         fullField(value) + QLatin1Char('\n');
        }
        // A metric that no supply has a value for is left out entirely, without a HELP or TYPE
        // standing alone.
        if (lines.isEmpty())
            continue;
        // The sample lines are added after arg() has done its work, so a %1 in a supply's name
        // stays as it is.
        text += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
                    .arg(QLatin1String(family.name), QLatin1String(family.help),
                         QLatin1String(family.type)) +
                lines;
    }
    return text;
}

} // namespace cli
