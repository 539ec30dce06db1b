// SPDX-License-Identifier: MIT
#include "polvanepowersupply.h"

#include "engine/wiretrace.h"

#include "protocol/cells.h"
#include "protocol/commands.h"
#include "protocol/linkrules.h"
#include "protocol/replyfields.h"
#include "protocol/setpoint.h"
#include "protocol/statusword.h"

#include <QScopeGuard>
#include <QTime>

#include <sys/time.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace PolvanePowerSupply_ns {

namespace {

// How old a kept reading may be when the state is decided from it.
constexpr qint64 keptTemperatureMs = 5000;
constexpr qint64 keptCurrentMs = 500;
constexpr qint64 keptStatusMs = 100;
// How long the polling thread leaves its device to a waiting client before each
// polled call: long enough for the client's thread to wake and take it.
constexpr std::chrono::microseconds clientTurn{1000};
// How long after a client's own call the polling thread still makes way for the
// next: one polling thread serves every device, so it pauses only for devices
// that clients read directly, not for those watched through events or the cache.
constexpr qint64 clientsActiveMs = 2000;
// The module's pin states that reboot the supply, in order.
const QList<int> rebootPins = {3, 7};

engine::LinkOptions linkOptions(const Settings &settings)
{
    engine::LinkOptions options;
    options.host = settings.host;
    options.port = settings.port;
    // Whatever is neither Tcp nor Udp becomes Auto.
    options.transport = settings.protocol == Protocol::Tcp   ? engine::Transport::Tcp
                        : settings.protocol == Protocol::Udp ? engine::Transport::Udp
                                                             : engine::Transport::Auto;
    options.answerWaitMs = settings.answerWaitMs;
    // A reading is bounded as a whole by the answer wait, well inside a client's time-out.
    options.readingWithinAnswerWait = true;
    return options;
}

// Throws without logging. Inside the class the member refuse() hides this one and logs first; free
// helpers such as checkCell() come straight here.
[[noreturn]] void refuse(const char *reason, const QString &description, const char *origin)
{
    Tango::Except::throw_exception(reason, description.toStdString(), origin);
}

// Errors that come and go with the link, logged at DEBUG only so a lost supply
// does not fill the log at every poll; the link's loss itself is logged once.
bool isLinkError(const char *reason)
{
    // The reasons are compared by content, as equal literals need not share an address.
    return qstrcmp(reason, "PolvaneUnreachable") == 0 || qstrcmp(reason, "PolvaneNoAnswer") == 0 ||
           qstrcmp(reason, "PolvaneBadReply") == 0;
}

// The link's wire trace in the device's own log, while its logging level is DEBUG.
class DeviceWireLog : public engine::WireSink
{
public:
    explicit DeviceWireLog(Tango::DeviceImpl *owner) : device(owner) {}
    bool enabled() const override { return device->get_logger()->is_debug_enabled(); }
    void write(const QString &line) override
    {
        DEV_DEBUG_STREAM(device) << line.toStdString() << std::endl;
    }

private:
    Tango::DeviceImpl *device;
};

Tango::DevState tangoState(Condition condition)
{
    // There is no default, so the compiler can warn when a new Condition has no case here.
    switch (condition) {
    case Condition::On:
        return Tango::ON;
    case Condition::Off:
        return Tango::OFF;
    case Condition::Moving:
        return Tango::MOVING;
    case Condition::Alarm:
        return Tango::ALARM;
    case Condition::Fault:
        return Tango::FAULT;
    case Condition::Unknown:
        break;
    }
    return Tango::UNKNOWN;
}

// Two cell texts agree when they are the same text or the same number.
bool sameCellValue(const QString &written, const QString &readBack)
{
    if (written == readBack)
        return true;
    // "1.50" and "1.5" agree as numbers. Two different texts that are not numbers, such as "abc"
    // and "abd", do not agree.
    const std::optional<double> a = protocol::number(written);
    const std::optional<double> b = protocol::number(readBack);
    return a && b && *a == *b;
}

enum class Limit { Min, Max };

// A write limit of the attribute, or nothing while it has none.
std::optional<double> presentLimit(Tango::WAttribute &attribute, Limit which)
{
    double value = 0.0;
    if (which == Limit::Min && attribute.is_min_value())
        attribute.get_min_value(value);
    else if (which == Limit::Max && attribute.is_max_value())
        attribute.get_max_value(value);
    else
        return std::nullopt;
    return value;
}

// Both ends are valid cells. It runs before any request is built, so a bad number never reaches
// the supply.
void checkCell(int cell, const char *origin)
{
    if (cell < 0 || cell > protocol::lastCell)
        refuse("PolvaneBadArgument",
               translated("There is no cell %1; the cells are 0 to %2.")
                   .arg(cell)
                   .arg(protocol::lastCell),
               origin);
}

} // namespace

// The constructors run init_device() themselves; Tango runs it again, after delete_device(), when
// a client sends the Init command.
PolvanePowerSupply::PolvanePowerSupply(Tango::DeviceClass *cl, std::string &s)
    : TANGO_BASE_CLASS(cl, s.c_str())
{
    init_device();
}

PolvanePowerSupply::PolvanePowerSupply(Tango::DeviceClass *cl, const char *s)
    : TANGO_BASE_CLASS(cl, s)
{
    init_device();
}

PolvanePowerSupply::PolvanePowerSupply(Tango::DeviceClass *cl, const char *s, const char *d)
    : TANGO_BASE_CLASS(cl, s, d)
{
    init_device();
}

// Drops the link, so a link exists again only once init_device() has found valid settings.
void PolvanePowerSupply::delete_device()
{
    link.reset();
}

void PolvanePowerSupply::init_device()
{
    ramp.reset();
    rampStoppedAt.reset();
    linkReported.reset();
    clock.start();
    unlockedSession = -1;
    status = {};
    // The first status word is awaited from here, as if one had come now.
    statusWordAge.start();
    statusWordSince = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    current = {};
    mosfetTemperature = {};
    shuntTemperature = {};
    get_device_property();
    if (!settings) {
        set_state(Tango::FAULT);
        set_status(settingsProblem.toStdString());
        return;
    }
    // The setpoint's range lies within the properties' limits, so clients and
    // Tango see it; a range an operator narrowed inside them stays.
    Tango::WAttribute &setpoint = get_device_attr()->get_w_attr_by_name("Current");
    const SetpointRange range = setpointRange(presentLimit(setpoint, Limit::Min),
                                              presentLimit(setpoint, Limit::Max), *settings);
    // Tango refuses a min_value above the present max_value, so a range that
    // moves up takes its new max_value first.
    const std::optional<double> presentMax = presentLimit(setpoint, Limit::Max);
    if (presentMax && range.min > *presentMax) {
        setpoint.set_max_value(range.max);
        setpoint.set_min_value(range.min);
    } else {
        setpoint.set_min_value(range.min);
        setpoint.set_max_value(range.max);
    }
    INFO_STREAM << "Connecting to the supply at " << settings->host.toStdString() << ":"
                << settings->port << std::endl;
    engine::LinkOptions options = linkOptions(*settings);
    options.wireSink = std::make_shared<DeviceWireLog>(this);
    link = std::make_unique<engine::ServerLink>(options);
    set_state(Tango::UNKNOWN);
    set_status(translated("Connecting to the supply.").toStdString());
}

void PolvanePowerSupply::get_device_property()
{
    static const char *const names[] = {"Host",       "Port",       "Protocol", "AnswerWaitMs",
                                        "MinCurrent", "MaxCurrent", "Password"};
    // Naming each property asks the database for exactly these; the answers come back in the same
    // DbData.
    Tango::DbData dev_prop;
    for (const char *name : names)
        dev_prop.push_back(Tango::DbDatum(name));
    // A server run without a database skips the query and hands an empty map to
    // settingsFromProperties().
    if (Tango::Util::instance()->_UseDb)
        get_db_device()->get_property(dev_prop);

    QMap<QString, QString> raw;
    for (Tango::DbDatum &datum : dev_prop) {
        // An unset property is left out of the map rather than entered as empty text, so the
        // parser can tell the two apart.
        if (datum.is_empty())
            continue;
        std::string value;
        datum >> value;
        raw.insert(QString::fromStdString(datum.name), QString::fromStdString(value));
    }
    // When this yields no settings, settingsProblem holds the sentence that both init_device() and
    // ensureConfigured() show to clients.
    settings = settingsFromProperties(raw, &settingsProblem);
}

void PolvanePowerSupply::always_executed_hook()
{
    // Tango hands its device lock from one polled call straight to the next,
    // so a client's call could wait behind a whole round of polling. Before
    // each of its calls, while nothing of the call has begun, the polling
    // thread lets a waiting client go first: a client waits for one polling
    // call at most, the one in progress. It does so while clients call the
    // device itself; the rest of the time polling runs without a pause.
    if (!onPollingThread()) {
        lastClientCall = clock.elapsed();
        return;
    }
    if (clock.elapsed() - lastClientCall > clientsActiveMs)
        return;
    Tango::TangoMonitor &monitor = get_dev_monitor();
    const long held = monitor.get_locking_ctr();
    for (long i = 0; i < held; ++i)
        monitor.rel_monitor();
    std::this_thread::sleep_for(clientTurn);
    for (long i = 0; i < held; ++i)
        monitor.get_monitor();
}

bool PolvanePowerSupply::onPollingThread()
{
    try {
        const int polling =
            Tango::Util::instance()->get_polling_thread_id_by_name(get_name().c_str());
        return polling > 0 && polling == omni_thread::self()->id();
    } catch (const Tango::DevFailed &) {
        return false; // not polled
    }
}

Tango::DevState PolvanePowerSupply::dev_state()
{
    if (!settings)
        return get_state();
    Observation seen;
    QString unreadable;
    const std::optional<int> word = statusWordIfAnswered(&unreadable);
    if (!word && unreadable.isEmpty() && link->reachable()) {
        // One silence is not a loss yet: the state stands a while, but not
        // on other replies alone, which keep the link up indefinitely.
        if (statusWordAge.elapsed() <= statusWordBoundMs)
            return get_state();
        seen.noStatusWord = noStatusWordText(
            statusWordSince, statusWordAge.elapsed(),
            translated("its replies to %1 do not come in time")
                .arg(QString::fromLatin1(protocol::keywordOf(protocol::read_status))));
    }
    seen.reachable = word.has_value() || link->reachable();
    noteLink(seen.reachable);
    if (seen.reachable && !word) {
        seen.unreadable = unreadable;
    } else if (seen.reachable) {
        seen.statusWord = *word;
        const auto temperature = [&](protocol::Reading which, Kept &keptValue, const char *name) {
            if (const std::optional<double> value = kept(keptValue, keptTemperatureMs))
                return value;
            try {
                return std::optional<double>(readTemperature(which, keptValue, name));
            } catch (const Tango::DevFailed &) {
                return std::optional<double>();
            }
        };
        seen.mosfetTemperature =
            temperature(protocol::Reading::MosfetTemp, mosfetTemperature, "MosfetTemperature");
        seen.mosfetAlarm = alarmLevel("MosfetTemperature");
        seen.shuntTemperature =
            temperature(protocol::Reading::ShuntTemp, shuntTemperature, "ShuntTemperature");
        seen.shuntAlarm = alarmLevel("ShuntTemperature");
        if (const std::optional<double> target = ramp.target(); target && outputIsOn(*word)) {
            std::optional<double> now = kept(current, keptCurrentMs);
            if (!now) {
                try {
                    now = readCurrent();
                } catch (const Tango::DevFailed &) {
                }
            }
            const RampWatch::Progress progress =
                now ? ramp.observe(*now, clock.elapsed()) : RampWatch::Progress::Moving;
            DEBUG_STREAM << "Ramp towards " << *target << " A at "
                         << (now ? std::to_string(*now) : std::string("an unread current")) << ": "
                         << (progress == RampWatch::Progress::Moving    ? "moving"
                             : progress == RampWatch::Progress::Arrived ? "arrived"
                                                                        : "stopped short")
                         << std::endl;
            if (now && progress == RampWatch::Progress::Stopped) {
                rampStoppedAt = *now;
                rampStoppedTarget = *target;
                setpointBecomes(*now);
                INFO_STREAM << "The ramp towards " << *target << " A stopped at " << *now << " A"
                            << std::endl;
            }
        }
        seen.rampTarget = ramp.target();
        seen.rampStoppedAt = rampStoppedAt;
        seen.rampStoppedTarget = rampStoppedTarget;
    } else {
        seen.unreachableReason = link->downReason();
    }
    const Verdict decided = verdict(seen);
    Tango::DevState state = tangoState(decided.condition);
    QString sentence = decided.status;
    if (state != Tango::FAULT && state != Tango::UNKNOWN) {
        // Tango's own check of the attributes' alarm levels counts as well: it
        // runs from ON, and turns the state to ALARM when one is out of range.
        set_state(Tango::ON);
        // It reads the unpolled attributes that have levels; those this call
        // has just read or kept (the temperatures within keptTemperatureMs,
        // the current within keptCurrentMs, the status word within
        // keptStatusMs) are served from here, dated when they were read.
        Tango::DevState levels = Tango::ON;
        checkingLevels = true;
        const auto checked = qScopeGuard([this] { checkingLevels = false; });
        try {
            levels = TANGO_BASE_CLASS::dev_state();
        } catch (const Tango::DevFailed &) {
        }
        if (levels == Tango::ALARM && state != Tango::ALARM) {
            state = Tango::ALARM;
            sentence += QLatin1Char(' ') + alarmedAttributes();
        }
    }
    if (const QString stale = setpointMemory.note(); !stale.isEmpty())
        sentence += QLatin1Char(' ') + stale;
    set_state(state);
    set_status(sentence.toStdString());
    return get_state();
}

QString PolvanePowerSupply::alarmedAttributes()
{
    // Tango's state is ALARM for both; the words say which it was.
    QStringList alarmed;
    QStringList warned;
    for (Tango::Attribute *attribute : get_device_attr()->get_attribute_list()) {
        const Tango::AttrQuality quality = attribute->get_quality();
        if (quality == Tango::ATTR_ALARM)
            alarmed << QString::fromStdString(attribute->get_name());
        else if (quality == Tango::ATTR_WARNING)
            warned << QString::fromStdString(attribute->get_name());
    }
    return levelsSentence(alarmed, warned);
}

// Logs changes of the link, not its condition at each poll.
void PolvanePowerSupply::noteLink(bool reachable)
{
    // An empty linkReported equals neither true nor false, so the first call always logs. In the
    // branches below !linkReported asks whether anything was reported yet, not whether the last
    // report was false.
    if (linkReported == reachable)
        return;
    const std::string where = settings->host.toStdString() + ":" + std::to_string(settings->port);
    // Tango's stream macros are if statements of their own, hence the braces.
    if (reachable && !linkReported) {
        INFO_STREAM << "Connected to the supply at " << where << std::endl;
    } else if (reachable) {
        INFO_STREAM << "The link to the supply at " << where << " is back" << std::endl;
    } else if (!linkReported) {
        INFO_STREAM << "The supply at " << where
                    << " cannot be reached: " << link->downReason().toStdString() << std::endl;
    } else {
        INFO_STREAM << "The link to the supply at " << where
                    << " is lost: " << link->downReason().toStdString() << std::endl;
    }
    linkReported = reachable;
}

// Any state other than UNKNOWN is returned as last decided, without an exchange, so the permission
// checks built on it stay cheap.
Tango::DevState PolvanePowerSupply::knownState()
{
    // A state still UNKNOWN may only be the one init_device set: decide it afresh.
    if (get_state() == Tango::UNKNOWN && settings)
        dev_state();
    return get_state();
}

bool PolvanePowerSupply::writable()
{
    const Tango::DevState state = knownState();
    return state != Tango::UNKNOWN && state != Tango::FAULT;
}

bool PolvanePowerSupply::is_On_allowed(const CORBA::Any &)
{
    return writable();
}

bool PolvanePowerSupply::is_Off_allowed(const CORBA::Any &)
{
    // In every state, UNKNOWN included, and with no exchange of its own ahead
    // of it: a link that is down refuses it at once, with the reason.
    return true;
}

// Reading is allowed in any state, since a read that fails reports its own error; only writing
// depends on the state.
bool PolvanePowerSupply::is_Current_allowed(Tango::AttReqType type)
{
    return type == Tango::READ_REQ || writable();
}

bool PolvanePowerSupply::is_SlewRate_allowed(Tango::AttReqType type)
{
    return type == Tango::READ_REQ || writable();
}

// Logs the refusal at the level its reason deserves, then throws, so nothing after a call to it
// runs.
void PolvanePowerSupply::refuse(const char *reason, const QString &description, const char *origin)
{
    if (isLinkError(reason)) {
        DEBUG_STREAM << origin << ": " << description.toStdString() << std::endl;
    } else {
        INFO_STREAM << "Refused (" << reason << "): " << description.toStdString() << std::endl;
    }
    // The namespace must be spelled out: a bare refuse() would call this method again without end.
    PolvanePowerSupply_ns::refuse(reason, description, origin);
}

Tango::ConstDevString PolvanePowerSupply::dev_status()
{
    dev_state();
    // Tango uses the returned pointer after this method has ended, so the text is held in a
    // member.
    statusText = get_status();
    return statusText.c_str();
}

// A guard for everything that dereferences settings or link, both of which are empty when the
// properties were not valid.
void PolvanePowerSupply::ensureConfigured(const char *origin)
{
    if (!settings)
        refuse("PolvaneNotConfigured", settingsProblem, origin);
}

QByteArray PolvanePowerSupply::exchanged(const QByteArray &command, engine::Kind kind,
                                         const char *origin)
{
    ensureConfigured(origin);
    const engine::ServerLink::Answer answer = link->exchange(command, kind);
    if (!answer.sent())
        refuseUnreachable(origin);
    // A line that may be an earlier command's overdue answer is no answer to this one.
    if (!answer.trusted)
        refuse("PolvaneBadReply",
               translated("The supply's reply may belong to an earlier command."), origin);
    // Another command's #-marked line ahead of a whole reply was dropped: the
    // reply itself is this command's.
    const bool staleLineDropped = answer.trouble == engine::Trouble::StaleKeys && answer.complete;
    if (engine::isReplyTrouble(answer.trouble) && answer.trouble != engine::Trouble::NoAnswer &&
        !staleLineDropped)
        refuse("PolvaneBadReply",
               translated("The supply's reply cannot be read: %1.")
                   .arg(engine::troubleText(answer.trouble)),
               origin);
    // What came answered earlier commands, or may have: the supply's answers come late.
    if (kind != engine::Kind::Command && answer.answersLate)
        refuse("PolvaneBadReply",
               translated("The supply answers late: what came within %1 ms may answer earlier "
                          "commands.")
                   .arg(settings->answerWaitMs),
               origin);
    return answer.bytes;
}

void PolvanePowerSupply::refuseUnreachable(const char *origin)
{
    refuse("PolvaneUnreachable",
           translated("The supply at %1:%2 cannot be reached: %3.")
               .arg(settings->host)
               .arg(settings->port)
               .arg(link->downReason()),
           origin);
}

// For requests that must be answered. Each refuse() throws, so the cases do not run into one
// another.
QByteArray PolvanePowerSupply::ask(const QByteArray &command, const char *origin)
{
    const QByteArray answer = exchanged(command, protocol::exchangeKind(command), origin);
    switch (replyFlaw(answer)) {
    case ReplyFlaw::None:
        break;
    case ReplyFlaw::Missing:
        refuse("PolvaneNoAnswer",
               translated("The supply gave no answer within %1 ms.").arg(settings->answerWaitMs),
               origin);
    case ReplyFlaw::Unfinished:
        refuse(
            "PolvaneNoAnswer",
            translated("The supply's reply did not end within %1 ms.").arg(settings->answerWaitMs),
            origin);
    case ReplyFlaw::NulInside:
        refuse("PolvaneBadReply", translated("The supply's reply held a NUL byte."), origin);
    }
    return answer;
}

// Latin-1 gives every byte a character, so decoding cannot fail and odd bytes stay visible to the
// checks that follow.
QString PolvanePowerSupply::text(const char *command, const char *origin)
{
    return protocol::latin1UpToNul(ask(QByteArray(command), origin));
}

void PolvanePowerSupply::command(const QByteArray &command, const char *origin,
                                 std::optional<bool> outputAfter)
{
    ensureConfigured(origin);
    const engine::ServerLink::Answer answer = link->exchange(command, engine::Kind::Command);
    // Whatever the command changed shows in the next status word, not a kept one.
    status.age.invalidate();
    if (!answer.sent())
        refuseUnreachable(origin);
    if (protocol::isRefusal(answer.bytes))
        refuse("PolvaneRefused", translated("The supply refused the command."), origin);
    CommandEvidence evidence;
    evidence.sent = true;
    evidence.acknowledged = acknowledges(answer.bytes, command);
    evidence.closedAfterSending = answer.sending == engine::ServerLink::Sending::SentThenClosed;
    evidence.outputAfter = outputAfter;
    if (needsStatusWord(evidence))
        evidence.statusWordAfter = statusWordAfterCommand(&evidence.closedAfterSending);
    switch (confirmation(evidence)) {
    case Confirmation::Confirmed:
        return;
    case Confirmation::NotSent:
        refuseUnreachable(origin);
    case Confirmation::NotConfirmed:
        break;
    }
    if (evidence.closedAfterSending)
        refuse("PolvaneNotConfirmed",
               translated("The command was sent, then the supply closed the connection: not "
                          "confirmed."),
               origin);
    if (evidence.statusWordAfter)
        refuse(
            "PolvaneNotConfirmed",
            translated("The command was sent, but the status word read after it shows the "
                       "output still %1: not confirmed.")
                .arg(outputIsOn(*evidence.statusWordAfter) ? translated("on") : translated("off")),
            origin);
    refuse("PolvaneNotConfirmed",
           translated("The command was sent, but neither its acknowledgement nor a status word "
                      "came: not confirmed."),
           origin);
}

std::optional<int> PolvanePowerSupply::statusWordAfterCommand(bool *closed)
{
    const int session = link->session();
    // Patient: a late acknowledgement is no reason to call an arrived command lost.
    const engine::ServerLink::Answer answer = link->exchange(
        protocol::read_status, engine::Kind::Reading, engine::ServerLink::Wait::Patient);
    if (answer.sending != engine::ServerLink::Sending::Sent || link->session() != session) {
        *closed = true;
        return std::nullopt;
    }
    if (!answer.trusted || replyFlaw(answer.bytes) != ReplyFlaw::None)
        return std::nullopt;
    const std::optional<double> word = protocol::readingRow(protocol::Reading::Status)
                                           .value(protocol::latin1UpToNul(answer.bytes));
    if (!word)
        return std::nullopt;
    keepStatusWord(int(*word));
    return int(*word);
}

void PolvanePowerSupply::keepStatusWord(int word)
{
    status.value = word;
    status.age.start();
    statusWordAge.start();
    statusWordSince = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}

double PolvanePowerSupply::measured(const std::optional<double> &value, const char *origin)
{
    if (!value)
        refuse("PolvaneBadReply", translated("The supply's reply held no number."), origin);
    return *value;
}

double PolvanePowerSupply::readCurrent()
{
    const char *origin = "PolvanePowerSupply::read_Current";
    // reading() throws before the age restarts, so after a failure the older value keeps its true
    // age. readTemperature() and statusWord() rely on the same order.
    current.value = reading(protocol::Reading::Current, origin);
    current.age.start();
    return current.value;
}

// The table row supplies both the command to send and the decoder for its reply, so the two cannot
// be paired wrongly here.
double PolvanePowerSupply::reading(protocol::Reading which, const char *origin)
{
    const protocol::ReadingRow &row = protocol::readingRow(which);
    return measured(row.value(text(row.command, origin)), origin);
}

// keptValue must be the store that belongs to which; nothing here checks that they match.
double PolvanePowerSupply::readTemperature(protocol::Reading which, Kept &keptValue,
                                           const char *origin)
{
    keptValue.value = reading(which, origin);
    keptValue.age.start();
    return keptValue.value;
}

// A reading exactly maxAgeMs old still counts; one whose age was never started or was invalidated
// does not.
std::optional<double> PolvanePowerSupply::kept(const Kept &value, qint64 maxAgeMs) const
{
    if (value.age.isValid() && value.age.elapsed() <= maxAgeMs)
        return value.value;
    return std::nullopt;
}

// Answers an attribute read from a kept value, and returns false when the caller has to ask the
// supply. store must outlive the call, because Tango keeps the pointer until it has sent the
// value.
bool PolvanePowerSupply::servedKept(Tango::Attribute &attr, Tango::DevDouble *store,
                                    const Kept &keptValue, qint64 maxAgeMs)
{
    // Outside the alarm check a client's read always goes to the supply.
    if (!checkingLevels)
        return false;
    const std::optional<double> value = kept(keptValue, maxAgeMs);
    if (!value)
        return false;
    *store = *value;
    struct timeval when;
    ::gettimeofday(&when, nullptr);
    // Counting in whole microseconds avoids a negative tv_usec. At 1000.200000 s with an age of
    // 500 ms this is 1000200000 - 500000 = 999700000, which splits into 999 s and 700000 us.
    const qint64 readAtUs =
        qint64(when.tv_sec) * 1000000 + when.tv_usec - keptValue.age.elapsed() * 1000;
    when.tv_sec = time_t(readAtUs / 1000000);
    when.tv_usec = suseconds_t(readAtUs % 1000000);
    attr.set_value_date_quality(store, when, Tango::ATTR_VALID);
    return true;
}

std::optional<double> PolvanePowerSupply::alarmLevel(const char *attribute)
{
    // get_max_alarm() throws when the attribute has no such level, so the exception is an ordinary
    // result here.
    try {
        double level = 0.0;
        get_device_attr()->get_attr_by_name(attribute).get_max_alarm(level);
        return level;
    } catch (const Tango::DevFailed &) {
        return std::nullopt; // no alarm level set
    }
}

int PolvanePowerSupply::statusWord(const char *origin)
{
    if (const std::optional<double> word = kept(status, keptStatusMs))
        return int(*word);
    // A reply without a status word is no reading, never the word of an idle supply.
    const int word = int(reading(protocol::Reading::Status, origin));
    keepStatusWord(word);
    return word;
}

std::optional<int> PolvanePowerSupply::statusWordIfAnswered(QString *unreadable)
{
    try {
        return statusWord("PolvanePowerSupply::dev_state");
    } catch (const Tango::DevFailed &failure) {
        // Silence and a lost link are the link's to judge, within
        // statusWordBoundMs; anything else that came back is an answer that
        // cannot be read.
        const QString why = QString::fromStdString(failure.errors[0].reason.in());
        // For these two reasons *unreadable stays untouched, and dev_state() depends on it being
        // empty to tell silence from a bad answer.
        if (why != QLatin1String("PolvaneNoAnswer") && why != QLatin1String("PolvaneUnreachable"))
            *unreadable = QString::fromStdString(failure.errors[0].desc.in());
        return std::nullopt;
    }
}

void PolvanePowerSupply::setText(Text &store, const QString &value, Tango::Attribute &attr)
{
    store.text = value.toStdString();
    // Taken after the assignment, which may move the text to another buffer. Tango wants the
    // address of a string pointer, so pointer and text both live in the store and must stay
    // unchanged until the reply is sent.
    store.pointer = const_cast<char *>(store.text.c_str());
    attr.set_value(&store.pointer);
}

void PolvanePowerSupply::read_attr_hardware(std::vector<long> &)
{
    // Each request reads the status word afresh, once for all its attributes;
    // the check of the alarm levels within dev_state goes on with its word.
    if (!checkingLevels)
        status.age.invalidate();
}

void PolvanePowerSupply::read_Current(Tango::Attribute &attr)
{
    // During the alarm check this spares a second exchange for a current that dev_state() has just
    // used.
    if (servedKept(attr, &attr_Current_read, current, keptCurrentMs))
        return;
    attr_Current_read = readCurrent();
    attr.set_value(&attr_Current_read);
}

// No voltage is kept, so an alarm level set on this attribute costs one more exchange at each
// state check.
void PolvanePowerSupply::read_Voltage(Tango::Attribute &attr)
{
    const char *origin = "PolvanePowerSupply::read_Voltage";
    attr_Voltage_read = reading(protocol::Reading::Voltage, origin);
    attr.set_value(&attr_Voltage_read);
}

void PolvanePowerSupply::read_DCLinkVoltage(Tango::Attribute &attr)
{
    const char *origin = "PolvanePowerSupply::read_DCLinkVoltage";
    attr_DCLinkVoltage_read = reading(protocol::Reading::DcLink, origin);
    attr.set_value(&attr_DCLinkVoltage_read);
}

void PolvanePowerSupply::read_ShuntTemperature(Tango::Attribute &attr)
{
    // The store is the one dev_state() fills, so a client's read also refreshes the temperature
    // that the state is decided from.
    if (servedKept(attr, &attr_ShuntTemperature_read, shuntTemperature, keptTemperatureMs))
        return;
    attr_ShuntTemperature_read = readTemperature(protocol::Reading::ShuntTemp, shuntTemperature,
                                                 "PolvanePowerSupply::read_ShuntTemperature");
    attr.set_value(&attr_ShuntTemperature_read);
}

void PolvanePowerSupply::read_MosfetTemperature(Tango::Attribute &attr)
{
    if (servedKept(attr, &attr_MosfetTemperature_read, mosfetTemperature, keptTemperatureMs))
        return;
    attr_MosfetTemperature_read = readTemperature(protocol::Reading::MosfetTemp, mosfetTemperature,
                                                  "PolvanePowerSupply::read_MosfetTemperature");
    attr.set_value(&attr_MosfetTemperature_read);
}

void PolvanePowerSupply::write_Current(Tango::WAttribute &attr)
{
    const char *origin = "PolvanePowerSupply::write_Current";
    ensureConfigured(origin);
    Tango::DevDouble w_val = 0.0;
    attr.get_write_value(w_val);
    // The properties' limits hold even where a facility widened min_value and max_value.
    const QString refusal = setpointRefusal(w_val, settings->minCurrent, settings->maxCurrent);
    if (!refusal.isEmpty())
        refuse("PolvaneOutOfRange", refusal, origin);
    const bool ramped = attr_Ramp_read;
    command(protocol::setpointRequest(w_val, ramped), origin);
    rampStoppedAt.reset();
    // A current kept from before this setpoint must not end its ramp at once.
    current.age.invalidate();
    if (ramped)
        ramp.start(w_val, clock.elapsed());
    else
        ramp.reset();
    // Memorized only now that the supply took it. Tango stores it once more
    // when this returns, but a refusal of the database there would tell the
    // client that the write failed, and take back the write value, while the
    // magnet moves: stored here first, a refusal is told as what it is.
    QString problem;
    const bool stored = storeSetpoint(w_val, &problem);
    const QString unstored = setpointMemory.taken(w_val, stored, problem);
    if (!unstored.isEmpty()) {
        // Tango takes the write value back when a write fails; the supply did not.
        attr.set_write_value(w_val);
        refuse("PolvaneNotMemorized", unstored, origin);
    }
}

void PolvanePowerSupply::read_Ramp(Tango::Attribute &attr)
{
    attr.set_value(&attr_Ramp_read);
}

// Sends nothing to the supply; the flag takes effect with the next write_Current().
void PolvanePowerSupply::write_Ramp(Tango::WAttribute &attr)
{
    attr.get_write_value(attr_Ramp_read);
}

void PolvanePowerSupply::read_SlewRate(Tango::Attribute &attr)
{
    const char *origin = "PolvanePowerSupply::read_SlewRate";
    // A reply without the expected prefix gives no number, and measured() turns that into an
    // error.
    attr_SlewRate_read =
        measured(protocol::slewRateFromReply(text(protocol::get_slewrate, origin)), origin);
    attr.set_value(&attr_SlewRate_read);
}

void PolvanePowerSupply::write_SlewRate(Tango::WAttribute &attr)
{
    const char *origin = "PolvanePowerSupply::write_SlewRate";
    Tango::DevDouble w_val = 0.0;
    attr.get_write_value(w_val);
    const QString refusal = slewRateRefusal(w_val);
    if (!refusal.isEmpty())
        refuse("PolvaneOutOfRange", refusal, origin);
    command(protocol::slewRateRequest(w_val), origin);
}

void PolvanePowerSupply::read_StatusWord(Tango::Attribute &attr)
{
    attr_StatusWord_read = statusWord("PolvanePowerSupply::read_StatusWord");
    attr.set_value(&attr_StatusWord_read);
}

void PolvanePowerSupply::read_Fault(Tango::Attribute &attr)
{
    const int word = statusWord("PolvanePowerSupply::read_Fault");
    setText(attr_Fault_read, protocol::faultName(word), attr);
}

// Returns the value unchanged or throws, so it can wrap the argument of setText() and leave the
// stored text alone on failure.
QString PolvanePowerSupply::readable(const QString &value, const char *what, const char *origin)
{
    if (!isReadableText(value))
        refuse("PolvaneBadReply",
               translated("The supply's %1 cannot be read.").arg(translated(what)), origin);
    return value;
}

void PolvanePowerSupply::read_Identification(Tango::Attribute &attr)
{
    const char *origin = "PolvanePowerSupply::read_Identification";
    setText(attr_Identification_read,
            readable(readCellValue(protocol::identificationCell, origin), "identification", origin),
            attr);
}

void PolvanePowerSupply::read_Model(Tango::Attribute &attr)
{
    const char *origin = "PolvanePowerSupply::read_Model";
    const QString reply = text(protocol::read_firm_ver, origin);
    // The trim matters if the field is the last of the reply, as it would then carry the line end.
    setText(attr_Model_read, readable(protocol::field(reply, 2).trimmed(), "model", origin), attr);
}

void PolvanePowerSupply::read_FirmwareVersion(Tango::Attribute &attr)
{
    const char *origin = "PolvanePowerSupply::read_FirmwareVersion";
    // Model and firmware version come from the same reply, but each attribute makes its own
    // exchange for it.
    const QString reply = text(protocol::read_firm_ver, origin);
    setText(attr_FirmwareVersion_read,
            readable(protocol::field(reply, 3).trimmed(), "firmware version", origin), attr);
}

void PolvanePowerSupply::add_dynamic_attributes() {}

void PolvanePowerSupply::on()
{
    command(protocol::on, "PolvanePowerSupply::on", true);
}

void PolvanePowerSupply::off()
{
    command(protocol::off, "PolvanePowerSupply::off", false);
}

void PolvanePowerSupply::reset()
{
    command(protocol::reset_ps, "PolvanePowerSupply::reset");
}

void PolvanePowerSupply::stop_ramp()
{
    const char *origin = "PolvanePowerSupply::stop_ramp";
    const std::optional<double> target = ramp.target();
    command(protocol::stop_ramp, origin);
    ramp.reset();
    rampStoppedAt.reset();
    // A ramp that was still under way holds the current where the stop found
    // it, which is the setpoint from now on; an output that is off shows no
    // current that says where, and one that arrived keeps its target.
    if (!target)
        return;
    try {
        if (!outputIsOn(statusWord(origin)))
            return;
        const double stoppedAt = readCurrent();
        if (!rampArrived(stoppedAt, *target))
            setpointBecomes(stoppedAt);
    } catch (const Tango::DevFailed &failure) {
        refuse("PolvaneNoAnswer",
               translated("The ramp was stopped, but the current where it stopped could not be "
                          "read, so the setpoint still shows the ramp's target %1 A: %2")
                   .arg(asWritten(*target), QString::fromLatin1(failure.errors[0].desc.in())),
               origin);
    }
}

void PolvanePowerSupply::reboot()
{
    const char *origin = "PolvanePowerSupply::reboot";
    // This path uses the link directly, without exchanged() and its check.
    ensureConfigured(origin);
    QString problem;
    // A failure throws before any bookkeeping, so the ramp and the kept status word stay as they
    // were.
    if (!link->setModulePins(rebootPins, &problem))
        refuse("PolvaneModuleUnreachable", translated("The reboot failed: %1.").arg(problem),
               origin);
    INFO_STREAM << "Rebooted the supply through its module's pins" << std::endl;
    ramp.reset();
    rampStoppedAt.reset();
    // The word from before the reboot must not describe the supply after it.
    status.age.invalidate();
    setpointFollowsReboot();
}

void PolvanePowerSupply::setpointFollowsReboot()
{
    // A rebooted supply starts at 0 A with the output off.
    setpointBecomes(0.0);
}

void PolvanePowerSupply::setpointBecomes(double value)
{
    get_device_attr()->get_w_attr_by_name("Current").set_write_value(value);
    QString problem;
    const bool stored = storeSetpoint(value, &problem);
    const QString unstored = setpointMemory.taken(value, stored, problem);
    if (!unstored.isEmpty())
        INFO_STREAM << unstored.toStdString() << std::endl;
}

bool PolvanePowerSupply::storeSetpoint(double value, QString *problem)
{
    if (!Tango::Util::instance()->_UseDb)
        return true;
    try {
        Tango::DbDatum attribute("Current");
        attribute << short(1);
        Tango::DbDatum memorized("__value");
        std::string text = asWritten(value).toStdString();
        memorized << text;
        Tango::DbData data{attribute, memorized};
        get_db_device()->put_attribute_property(data);
    } catch (const Tango::DevFailed &failure) {
        *problem = QString::fromLatin1(failure.errors[0].desc.in());
        return false;
    }
    return true;
}

QString PolvanePowerSupply::readCellValue(int cell, const char *origin)
{
    checkCell(cell, origin);
    const protocol::CellReply reply = protocol::cellReadReply(
        protocol::utf8UpToNul(ask(protocol::readCellRequest(cell), origin)));
    if (reply.outcome == protocol::CellReply::Refused)
        refuse("PolvaneRefused", translated("The supply refused to read cell %1.").arg(cell),
               origin);
    return reply.value; // ask() let only a whole line through
}

Tango::DevString PolvanePowerSupply::read_cell(Tango::DevShort argin)
{
    const QString value = readCellValue(argin, "PolvanePowerSupply::read_cell");
    // CORBA frees the returned string, so it must be a copy of its own; a pointer into the
    // temporary byte array would dangle.
    return CORBA::string_dup(value.toUtf8().constData());
}

bool PolvanePowerSupply::unlockWith(const QString &password, const char *origin)
{
    if (!protocol::isSendable(password))
        refuse("PolvaneBadArgument", translated("A password cannot hold a line break or a NUL."),
               origin);
    const QByteArray reply = ask(protocol::passwordRequest(password), origin);
    // Accepted means a whole reply line that is no refusal, as for a cell write.
    const bool accepted =
        protocol::cellReply(protocol::utf8UpToNul(reply)).outcome == protocol::CellReply::Value;
    unlockedSession = accepted ? link->session() : -1;
    return accepted;
}

void PolvanePowerSupply::unlock(Tango::DevString argin)
{
    const char *origin = "PolvanePowerSupply::unlock";
    if (!unlockWith(QString::fromUtf8(argin), origin))
        refuse("PolvaneLocked", translated("The supply refused the password."), origin);
}

void PolvanePowerSupply::write_cell(const Tango::DevVarLongStringArray *argin)
{
    const char *origin = "PolvanePowerSupply::write_cell";
    if (argin->lvalue.length() != 1 || argin->svalue.length() != 1)
        refuse("PolvaneBadArgument",
               translated("WriteCell takes the cell in lvalue and its value in svalue, one each."),
               origin);
    const int cell = argin->lvalue[0];
    const QString value = QString::fromUtf8(argin->svalue[0].in());
    checkCell(cell, origin);
    if (!protocol::isSendable(value))
        refuse("PolvaneBadArgument", translated("A cell value cannot hold a line break or a NUL."),
               origin);
    status.age.invalidate();
    if (outputIsOn(statusWord(origin)))
        refuse("PolvaneOutputOn",
               translated("Switch the output off before writing cell %1.").arg(cell), origin);
    if (!protocol::isFreeCell(cell) && unlockedSession != link->session()) {
        if (settings->password.isEmpty())
            refuse(
                "PolvaneLocked",
                translated("Cell %1 is protected: set the device property Password, or run Unlock "
                           "first.")
                    .arg(cell),
                origin);
        if (!unlockWith(settings->password, origin))
            refuse("PolvaneLocked",
                   translated("The supply refused the password of the device property Password."),
                   origin);
    }
    const QByteArray answer =
        exchanged(protocol::writeCellRequest(cell, value), engine::Kind::Unkeyed, origin);
    if (protocol::cellReply(protocol::utf8UpToNul(answer)).outcome == protocol::CellReply::Refused)
        refuse("PolvaneRefused", translated("The supply refused the write of cell %1.").arg(cell),
               origin);
    const QString readBack = readCellValue(cell, origin);
    if (!sameCellValue(value, readBack))
        refuse("PolvaneMismatch",
               translated("Cell %1 reads back \"%2\" after the write of \"%3\".")
                   .arg(cell)
                   .arg(readBack, value),
               origin);
}

void PolvanePowerSupply::add_dynamic_commands() {}

} // namespace PolvanePowerSupply_ns
