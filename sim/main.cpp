// SPDX-License-Identifier: MIT
// polvane-sim: one simulated supply on a loopback address, or a farm of them on
// consecutive ones, printing every item received so a person can watch the
// protocol while using the panel.

#include "farm.h"
#include "simulatedsupply.h"
#include "supplymodel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

// Turns the command line into one set of supply options and lists of fault settings, then runs a
// farm of one or more supplies until SIGINT or SIGTERM. Every value is checked before a socket is
// opened. Observers are attached before the farm starts, so that no item is missed, and timed
// settings are scheduled after it, so that their seconds count from a running farm. This pipe
// carries a signal from its handler to the event loop, which then quits; the farm is stopped once
// the loop has returned.
int signalPipe[2] = {-1, -1};

// Runs in signal context, so it only writes one byte. The write end is non-blocking, so a full
// pipe cannot hang the handler, and a byte lost then does no harm because one waiting byte is
// enough to stop the program.
void onSignal(int)
{
    const char byte = 1;
    // Nothing else is async-signal-safe enough to leave the handler with.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// Makes an item fit on one line of the trace and keeps it unambiguous: a line end is shown as an
// escape, byte 0x07 as \x07, and a backslash is doubled so that it cannot be taken for the start
// of an escape.
QByteArray printable(const QByteArray &item)
{
    QByteArray text;
    for (const char c : item) {
        // Plain char may be signed. Without the cast, bytes from 0x80 on could be negative and
        // would print as a wrong hex number.
        const auto byte = uchar(c);
        if (byte == '\r')
            text += "\\r";
        else if (byte == '\n')
            text += "\\n";
        else if (byte == '\\')
            text += "\\\\";
        else if (byte >= 0x20 && byte < 0x7F)
            text += c;
        else
            text += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0');
    }
    return text;
}

// The password's text never reaches the trace, which may well end up in a log
// or on a shared screen; its line end still shows how it was framed.
QByteArray masked(sim::Port port, const QByteArray &item)
{
    static const QByteArray password = "PASSWORD:";
    if (port != sim::Port::Command || !item.startsWith(password))
        return item;
    // Walks back over the trailing CR and LF bytes, but never into the prefix. "PASSWORD:abc\r\n"
    // becomes "PASSWORD:***\r\n", and an empty password shows the same three stars, so its length
    // is not given away.
    int end = item.size();
    while (end > password.size() && (item.at(end - 1) == '\r' || item.at(end - 1) == '\n'))
        --end;
    return password + "***" + item.mid(end);
}

const char *portName(sim::Port port)
{
    // There is no default case, so that a compiler can warn when a port is added to the enum; the
    // return below serves values outside it.
    switch (port) {
    case sim::Port::Command:
        return "command";
    case sim::Port::Control:
        return "control";
    case sim::Port::Setup:
        return "setup";
    }
    return "?";
}

// Splits at the first colon: "Delayed:250" gives the delayed fault with parameter 250, while a
// bare name gets 0. In "delayed:1:2" the rest is "1:2", which is no number, so it is refused. The
// parameter may already be written when this returns false, so callers must not use it then.
bool parseFault(const QString &text, sim::Fault *fault, int *parameter)
{
    const QString name = text.section(QLatin1Char(':'), 0, 0).trimmed().toLower();
    const QString milliseconds = text.section(QLatin1Char(':'), 1);
    *parameter = 0;
    if (!milliseconds.isEmpty()) {
        bool valid = false;
        *parameter = milliseconds.toInt(&valid);
        if (!valid || *parameter < 0)
            return false;
    }
    // The names must be in lower case, because the text was lowered before the search. The --fault
    // help text repeats them by hand, so a new entry has to be added there as well.
    const struct {
        const char *name;
        sim::Fault fault;
    } faults[] = {
        {"none", sim::Fault::None},
        {"silent", sim::Fault::Silent},
        {"delayed", sim::Fault::Delayed},
        {"split", sim::Fault::Split},
        {"crlf", sim::Fault::CrLf},
        {"garbage", sim::Fault::Garbage},
        {"nul", sim::Fault::NulBytes},
        {"drop", sim::Fault::Drop},
        {"noterminator", sim::Fault::NoTerminator},
        {"flood", sim::Fault::Flood},
        {"delayedonce", sim::Fault::DelayedOnce},
        {"randomdelay", sim::Fault::RandomDelay},
        {"splitutf8", sim::Fault::SplitInCharacter},
        {"stream", sim::Fault::Stream},
        {"closebefore", sim::Fault::CloseBefore},
        {"rstbefore", sim::Fault::ResetBefore},
        {"rstinside", sim::Fault::ResetInside},
        {"closeafter", sim::Fault::CloseAfter},
        {"rstafter", sim::Fault::ResetAfter},
        {"streamonly", sim::Fault::StreamOnly},
        {"staleafterlf", sim::Fault::StaleAfterLf},
        {"stale", sim::Fault::StaleInstead},
        {"longline", sim::Fault::LongLine},
        {"randomupto", sim::Fault::RandomUpTo},
        {"nomon", sim::Fault::UnansweredMon},
        {"trickle", sim::Fault::Trickle},
        {"closeafterstatus", sim::Fault::CloseAfterStatus},
    };
    for (const auto &entry : faults) {
        if (name == QLatin1String(entry.name)) {
            *fault = entry.fault;
            return true;
        }
    }
    return false;
}

bool parsePort(const QString &text, quint16 *port)
{
    bool valid = false;
    // Parsed wider than a port and checked before it is narrowed; otherwise 70000 would quietly
    // become 4464.
    const uint value = text.toUInt(&valid);
    if (!valid || value == 0 || value > 65535)
        return false;
    *port = quint16(value);
    return true;
}

// Bit 0 is the output state, which the simulated output itself sets.
bool parseStatusFaults(const QString &text, int *bits)
{
    // Base 0 lets the prefix choose the base: "0x10" is 16, "16" is 16 too, and "010" is octal 8.
    bool valid = false;
    *bits = text.toInt(&valid, 0);
    return valid && *bits >= 0 && *bits <= 0xFE && (*bits & 1) == 0;
}

// The stamping mode in words, from the simulator's own table of stamps.
QString stampHelp()
{
    // Built from the table so that the help follows any change made to a stamp's keyword, base or
    // step.
    QStringList readings;
    for (const sim::Stamp &stamp : sim::stamps())
        readings << QStringLiteral("%1 %2 + %3 n")
                        .arg(QLatin1String(stamp.keyword))
                        .arg(stamp.base)
                        .arg(stamp.step);
    return QStringLiteral("Answer the n-th request of each reading and cell (n counted per "
                          "command from 0, wrapping) with a value that names it: %1; MST with "
                          "n in bits 8 to 15; a cell with its number and n.")
        .arg(readings.join(QStringLiteral(", ")));
}

int fail(const QString &message, int code)
{
    std::fprintf(stderr, "polvane-sim: %s\n", qPrintable(message));
    return code;
}

// A mistake on the command line: one line naming it, and exit status 2.
int usageError(const QString &message)
{
    // simplified() folds line breaks and runs of blanks into single spaces, which keeps the
    // message on one line whatever the user typed.
    return fail(message.simplified(), 2);
}

// The option's name and the value given, as a usage error starts.
QString given(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    return QStringLiteral("--%1 %2").arg(option.names().constLast(), parser.value(option));
}

// One value of a per-supply option, parsed, with the supplies and time it is for.
template <typename Value> struct Setting {
    sim::FarmSetting when;
    // The braces zero the value before it is parsed. schedule() uses the same empty value for a
    // supply that no untimed setting names.
    Value value{};
};

// Reads every value of a per-supply option in the order given; a later one for
// the same supply wins. A value that parse refuses is named with what it should be.
template <typename Value, typename Parse>
bool readSettings(const QCommandLineParser &parser, const QCommandLineOption &option, int size,
                  Parse parse, const QString &expected, QList<Setting<Value>> *settings,
                  QString *error)
{
    // When the option is not given, values() returns its default, so the list then holds one
    // untimed setting for every supply.
    for (const QString &text : parser.values(option)) {
        Setting<Value> setting;
        QString why;
        // The window is split off first, and only the bare value goes to parse. If the form is
        // wrong, why holds the reason; if parse refuses, why is still empty and the expected text
        // is reported instead.
        if (!sim::parseFarmSetting(text, size, &setting.when, &why) ||
            !parse(setting.when.value, &setting.value)) {
            *error = QStringLiteral("--%1 %2: %3")
                         .arg(option.names().constLast(), text, why.isEmpty() ? expected : why);
            return false;
        }
        settings->append(setting);
    }
    return true;
}

// The indexes of the supplies a setting is for.
QList<int> targets(const sim::FarmSetting &when, int size)
{
    QList<int> indexes;
    for (int index = 0; index < size; ++index) {
        // Settings count supplies from 1 and the farm from 0: supply 3 of 5 gives index 2 alone,
        // and 0 gives all five.
        if (when.supply == 0 || when.supply == index + 1)
            indexes << index;
    }
    return indexes;
}

// Applies the settings without a window at once; each of the others when its
// window opens, and, when it closes, what its supply had without it.
template <typename Value, typename Apply>
void schedule(QObject *context, sim::Farm &farm, const QList<Setting<Value>> &settings, Apply apply)
{
    // A setting that starts at 0 and has no end counts as untimed, so "silent@0" is the same as
    // "silent".
    const auto timed = [](const sim::FarmSetting &when) {
        return when.fromSeconds > 0.0 || when.untilSeconds >= 0.0;
    };
    // What each supply has outside its windows. With 3 supplies, "silent" followed by "2:split"
    // leaves silent, split, silent.
    QVector<Value> untimed(farm.size(), Value{});
    for (const Setting<Value> &setting : settings) {
        for (const int index : targets(setting.when, farm.size())) {
            if (!timed(setting.when))
                untimed[index] = setting.value;
        }
    }
    // Applied directly, before any timer can fire, and to every supply, even one that no setting
    // names.
    for (int index = 0; index < farm.size(); ++index)
        apply(&farm.supply(index), untimed[index]);
    // Needs a second pass: the value to go back to is final only when all untimed settings have
    // been read, since one may follow a timed one on the command line.
    for (const Setting<Value> &setting : settings) {
        if (!timed(setting.when))
            continue;
        for (const int index : targets(setting.when, farm.size())) {
            // The timers may hold this raw pointer because the farm owns its supplies and lives in
            // main() until the event loop has ended.
            sim::SimulatedSupply *supply = &farm.supply(index);
            const Value value = setting.value;
            // Seconds become whole milliseconds, counted from this call: 1.5 gives 1500. The
            // context object ties the timer to its lifetime.
            QTimer::singleShot(int(setting.when.fromSeconds * 1000.0), context,
                               [apply, supply, value]() { apply(supply, value); });
            // With "none" and "2:silent@5-10", supply 2 turns silent after 5000 ms and goes back
            // to none after 10000 ms. The value to restore is captured as a copy, because the
            // local vector is gone by then.
            if (setting.when.untilSeconds >= 0.0)
                QTimer::singleShot(
                    int(setting.when.untilSeconds * 1000.0), context,
                    [apply, supply, back = untimed[index]]() { apply(supply, back); });
        }
    }
}

} // namespace

// Exits with 2 for a mistake on the command line, 1 when the pipe or the farm cannot be set up,
// and otherwise with the event loop's own code.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("polvane-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(POLVANE_SIM_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A simulated Polvane supply and its Ethernet module on a loopback address.\n"
                       "Prints one line per item received, prefixed by its port."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption address(QStringLiteral("address"),
                                     QStringLiteral("Loopback address to serve (127.0.0.0/8)."),
                                     QStringLiteral("A"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Command port."),
                                  QStringLiteral("P"), QStringLiteral("10001"));
    const QCommandLineOption udp(QStringLiteral("udp"),
                                 QStringLiteral("Serve the command port over UDP."));
    // The default comes from a default-built SupplyOptions, as for the seed and the downtime, so
    // the help shows what the simulator itself would use.
    const QCommandLineOption password(QStringLiteral("password"),
                                      QStringLiteral("Password that unlocks the memory."),
                                      QStringLiteral("P"), sim::SupplyOptions().password);
    const QCommandLineOption fault(
        QStringLiteral("fault"),
        QStringLiteral("Misbehaviour: none, silent, delayed, split, crlf, garbage, nul, drop, "
                       "noterminator, flood, delayedonce, randomdelay, splitutf8, stream, "
                       "closebefore, rstbefore, rstinside, closeafter, rstafter, streamonly, "
                       "staleafterlf, stale, longline, randomupto, nomon, trickle or "
                       "closeafterstatus, optionally with :MS "
                       "(or bytes for flood and longline)."),
        QStringLiteral("NAME[:MS]"), QStringLiteral("none"));
    const QCommandLineOption seed(
        QStringLiteral("seed"),
        QStringLiteral("Seed of the garbage fault's bytes; the same seed sends the same bytes."),
        QStringLiteral("N"), QString::number(sim::SupplyOptions().garbageSeed));
    const QCommandLineOption statusFaults(QStringLiteral("status-faults"),
                                          QStringLiteral("Status bits to inject (0x.. allowed)."),
                                          QStringLiteral("BITS"), QStringLiteral("0"));
    const QCommandLineOption downtime(
        QStringLiteral("reboot-downtime"), QStringLiteral("Milliseconds a reboot keeps it away."),
        QStringLiteral("MS"), QString::number(sim::SupplyOptions().rebootDowntimeMs));
    const QCommandLineOption controlPort(QStringLiteral("control-port"),
                                         QStringLiteral("The module's control port."),
                                         QStringLiteral("P"), QStringLiteral("30704"));
    const QCommandLineOption setupPort(QStringLiteral("setup-port"),
                                       QStringLiteral("The module's setup port."),
                                       QStringLiteral("P"), QStringLiteral("9999"));
    const QCommandLineOption stamp(QStringLiteral("stamp"), stampHelp());
    const QCommandLineOption supplies(
        QStringLiteral("supplies"),
        QStringLiteral("Serve N supplies (1 to %1), the first at --address and each next one at "
                       "the next address, all with the same ports; their readings wander "
                       "slowly, each supply its own way, drawn from --seed plus its number. "
                       "--fault and --status-faults then take N:VALUE for supply N alone "
                       "(1 is the first), and either may end in @FROM or @FROM-UNTIL, seconds "
                       "after the start, to hold for that time only.")
            .arg(sim::maxFarmSize),
        QStringLiteral("N"));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("Print nothing of the items received."));
    parser.addOptions({address, port, udp, password, fault, seed, statusFaults, downtime,
                       controlPort, setupPort, stamp, supplies, quiet});
    // parse() rather than process(): the parser's own errors would exit with status 1,
    // and every mistake on the command line exits with 2.
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument '%1'")
                              .arg(parser.positionalArguments().constFirst()));
    // parse() only records these two options, so they are acted on here; both calls end the
    // process. Coming before the value checks, --help works even next to a bad port.
    if (parser.isSet(versionOption))
        parser.showVersion();
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all")))
        parser.showHelp();

    sim::SupplyOptions options;
    options.address = parser.value(address);
    // farmAddresses() checks this as well, but its errors are reported below under --supplies;
    // checking here names the right option.
    if (!sim::isLoopbackAddress(options.address))
        return usageError(given(parser, address) +
                          QStringLiteral(": not a loopback address; only 127.0.0.0/8 is served"));
    // Depends on the option being given, not on the number: "--supplies 1" still gets wandering
    // readings and addresses in its trace.
    const bool farmed = parser.isSet(supplies);
    int size = 1;
    if (farmed) {
        bool counted = false;
        size = parser.value(supplies).toInt(&counted);
        // Zero is outside the allowed range, so text that is no number is refused by
        // farmAddresses() below with its usual message.
        if (!counted)
            size = 0;
    }
    QString why;
    const QStringList addresses = sim::farmAddresses(options.address, size, &why);
    if (addresses.isEmpty())
        return usageError(given(parser, supplies) + QStringLiteral(": ") + why);
    // Pairs each option with the field it fills, so that one loop checks all three the same way
    // and names the port that is wrong.
    const std::pair<const QCommandLineOption *, quint16 *> ports[] = {
        {&port, &options.commandPort},
        {&controlPort, &options.controlPort},
        {&setupPort, &options.setupPort},
    };
    for (const auto &[option, target] : ports) {
        if (!parsePort(parser.value(*option), target))
            return usageError(given(parser, *option) +
                              QStringLiteral(": a port is a number from 1 to 65535"));
    }
    options.transport = parser.isSet(udp) ? sim::Transport::Udp : sim::Transport::Tcp;
    options.password = parser.value(password);
    options.stamping = parser.isSet(stamp);
    bool valid = false;
    // A failed conversion yields 0, which would pass as a downtime, so the flag has to be checked
    // too.
    options.rebootDowntimeMs = parser.value(downtime).toInt(&valid);
    if (!valid || options.rebootDowntimeMs < 0)
        return usageError(given(parser, downtime) +
                          QStringLiteral(": not a number of milliseconds"));
    QList<Setting<int>> bits;
    if (!readSettings(parser, statusFaults, size, parseStatusFaults,
                      QStringLiteral("status bits 1 to 7 only (0 to 0xFE, bit 0 clear)"), &bits,
                      &why))
        return usageError(why);
    using FaultChoice = std::pair<sim::Fault, int>;
    QList<Setting<FaultChoice>> faults;
    const auto parseChoice = [](const QString &text, FaultChoice *choice) {
        return parseFault(text, &choice->first, &choice->second);
    };
    if (!readSettings(parser, fault, size, parseChoice,
                      QStringLiteral("not a fault of the list in --help, or a bad :MS"), &faults,
                      &why))
        return usageError(why);
    bool seedValid = false;
    // Refuses negative numbers and those beyond 32 bits. The seed serves both the garbage bytes
    // and, in a farm, the wandering readings.
    options.garbageSeed = parser.value(seed).toUInt(&seedValid);
    if (!seedValid)
        return usageError(given(parser, seed) +
                          QStringLiteral(": takes a number from 0 to 4294967295"));

    // The pipe must exist before the handlers are installed, or an early signal would write to
    // descriptor -1.
    if (::pipe(signalPipe) != 0)
        return fail(QStringLiteral("cannot create the signal pipe"), 1);
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    // Brings the signal back into ordinary code, where quit() may be called. A signal that comes
    // before exec() is not lost: its byte waits in the pipe and ends the loop as soon as it runs.
    QSocketNotifier stopper(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopper, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // The farm copies the options for each supply, so they must be complete by now; later changes
    // to them would have no effect.
    sim::Farm farm(addresses, options);
    if (farmed)
        farm.vary(options.garbageSeed);
    for (int index = 0; index < farm.size(); ++index) {
        sim::SimulatedSupply *supply = &farm.supply(index);
        // Leaves at the first supply, so with --quiet no observer is set at all.
        if (parser.isSet(quiet))
            break;
        // A farm's lines name their supply; a lone supply's stay as they always were.
        supply->setObserver([supply, farmed](sim::Port from, const QByteArray &item) {
            // The order matters: masked() looks for raw CR and LF bytes, which printable() turns
            // into escapes.
            const QByteArray text = printable(masked(from, item));
            if (farmed)
                std::printf("%s %s %s\n", qPrintable(supply->address()), portName(from),
                            text.constData());
            else
                std::printf("%s %s\n", portName(from), text.constData());
            // Output to a pipe or a file is buffered in blocks; without the flush, someone
            // following it would see items late.
            std::fflush(stdout);
        });
    }
    if (!farm.start())
        return fail(farm.errorString(), 1);
    // Reached only when every supply has started. It goes to stderr, as do all other messages, so
    // that stdout carries nothing but the trace.
    for (int index = 0; index < farm.size(); ++index)
        std::fprintf(stderr,
                     "polvane-sim: supply at %s, command port %u (%s), control port %u, setup "
                     "port %u\n",
                     qPrintable(addresses.at(index)), unsigned(options.commandPort),
                     options.transport == sim::Transport::Udp ? "UDP" : "TCP",
                     unsigned(options.controlPort), unsigned(options.setupPort));
    schedule(&app, farm, bits,
             [](sim::SimulatedSupply *supply, int value) { supply->setStatusFaults(value); });
    schedule(&app, farm, faults, [](sim::SimulatedSupply *supply, const FaultChoice &choice) {
        supply->setFault(choice.first, choice.second);
    });

    // With the seed printed, a run that went wrong on garbage can be replayed exactly.
    const bool garbage = std::any_of(faults.cbegin(), faults.cend(), [](const auto &setting) {
        // Looks at timed settings as well, so the seed is printed even if the garbage starts later
        // or for one supply alone.
        return setting.value.first == sim::Fault::Garbage;
    });
    if (garbage)
        std::fprintf(stderr, "polvane-sim: garbage seed %u\n", unsigned(options.garbageSeed));

    const int code = app.exec();
    // Stopped explicitly, although the destructor would do it too, so that the last message is
    // printed after the supplies were stopped.
    farm.stop();
    std::fprintf(stderr, "polvane-sim: stopped\n");
    return code;
}
