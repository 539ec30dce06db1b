// SPDX-License-Identifier: MIT
#include "polvanepowersupplyclass.h"

#include "protocol/timing.h"

#include <QString>

namespace PolvanePowerSupply_ns {

namespace {

// Archive events at least this often, and on a change of this size.
constexpr char archivePeriodMs[] = "60000";

/// One attribute's default properties, as a facility finds them before changing any.
struct Presentation {
    // No pointer here may be null: describe() reads the first character of unit and format. An
    // empty string there means that Tango's own default stays.
    const char *label;
    const char *unit;
    const char *format;
    const char *description;
};

// Sets the texts only. Limits and event thresholds are added by the caller, before the properties
// go to the attribute.
void describe(Tango::UserDefaultAttrProp &prop, const Presentation &shown)
{
    prop.set_label(shown.label);
    // Attributes without a unit, such as Ramp and the status word, skip both calls, so no empty
    // unit is set.
    if (*shown.unit) {
        prop.set_unit(shown.unit);
        prop.set_display_unit(shown.unit);
    }
    if (*shown.format)
        prop.set_format(shown.format);
    prop.set_description(shown.description);
}

/// A polled reading with change events on a change of `change` and archive
/// events on a change of `archiveChange`.
void addReading(std::vector<Tango::Attr *> &att_list, Tango::Attr *att,
                Tango::UserDefaultAttrProp &prop, const char *change, const char *archiveChange,
                long pollMs)
{
    // A reading must move this far from the last one reported before subscribers get a change
    // event; the archive threshold is the coarser of the two.
    prop.set_event_abs_change(change);
    prop.set_archive_event_abs_change(archiveChange);
    prop.set_archive_event_period(archivePeriodMs);
    // The properties must be complete by now: the attribute takes them as they stand, and prop is
    // the caller's local.
    att->set_default_properties(prop);
    // Tango's polling compares the readings, so the thresholds above need this period to produce
    // events.
    att->set_polling_period(pollMs);
    att_list.push_back(att);
}

/// A temperature reading with the warning and alarm levels a facility adjusts
/// to its supplies; above the alarm level the state is ALARM.
void addTemperature(std::vector<Tango::Attr *> &att_list, Tango::Attr *att,
                    const Presentation &shown, const char *warning, const char *alarm)
{
    Tango::UserDefaultAttrProp prop;
    describe(prop, shown);
    // Both levels are numbers written as text, and the warning level has to lie below the alarm
    // level, as 55 does below 65 for the shunt.
    prop.set_max_warning(warning);
    prop.set_max_alarm(alarm);
    // The 0.1 step is the last digit that the temperatures' %6.1f format shows.
    addReading(att_list, att, prop, "0.1", "0.5", slowPollMs);
}

// For texts that need no events: without a polling period or thresholds here, they are read when a
// client asks.
void addPlain(std::vector<Tango::Attr *> &att_list, Tango::Attr *att, const Presentation &shown)
{
    Tango::UserDefaultAttrProp prop;
    describe(prop, shown);
    att->set_default_properties(prop);
    att_list.push_back(att);
}

} // namespace

// Shared by init(), instance() and the destructor. It is null before the first init() and again
// once the object is destroyed.
PolvanePowerSupplyClass *PolvanePowerSupplyClass::_instance = nullptr;

PolvanePowerSupplyClass::PolvanePowerSupplyClass(std::string &className)
    : Tango::DeviceClass(className)
{
    // Set in the constructor because write_class_property() later copies it to the database.
    doc_url = VP_TANGO_DOC_URL;
    set_default_property();
}

// Only the object that init() handed out clears the pointer; the comparison with this leaves it
// alone for any other.
PolvanePowerSupplyClass::~PolvanePowerSupplyClass()
{
    // Tango deletes the class on RestartServer and then asks class_factory for
    // it again: init() must make a new one, not hand back this deleted one.
    if (_instance == this)
        _instance = nullptr;
}

PolvanePowerSupplyClass *PolvanePowerSupplyClass::init(const char *className)
{
    // The name counts on the first call only; later calls return the existing object whatever name
    // they pass.
    if (_instance == nullptr) {
        // The constructor takes a non-const reference, which a temporary string could not bind to.
        std::string class_name(className);
        _instance = new PolvanePowerSupplyClass(class_name);
    }
    return _instance;
}

// Calling this before init() ends the whole server process, as there is no class name here to
// build an object from.
PolvanePowerSupplyClass *PolvanePowerSupplyClass::instance()
{
    if (_instance == nullptr) {
        std::cerr << "Class is not initialised !!" << std::endl;
        exit(-1);
    }
    return _instance;
}

// The cell number goes on as it came, so refusing one out of range is left to the device method.
// extract() throws a DevFailed if the argument has another type.
CORBA::Any *ReadCellClass::execute(Tango::DeviceImpl *device, const CORBA::Any &in_any)
{
    Tango::DevShort argin;
    extract(in_any, argin);
    return insert(static_cast<PolvanePowerSupply *>(device)->read_cell(argin));
}

CORBA::Any *WriteCellClass::execute(Tango::DeviceImpl *device, const CORBA::Any &in_any)
{
    // The array still belongs to in_any, so the pointer must not be freed here or kept after the
    // call.
    const Tango::DevVarLongStringArray *argin;
    extract(in_any, argin);
    static_cast<PolvanePowerSupply *>(device)->write_cell(argin);
    // A command without result still returns an Any, an empty one. It has to be new, since Tango
    // frees it after use.
    return new CORBA::Any();
}

CORBA::Any *UnlockClass::execute(Tango::DeviceImpl *device, const CORBA::Any &in_any)
{
    // This points into in_any as well and holds only for the length of the call.
    Tango::DevString argin;
    extract(in_any, argin);
    static_cast<PolvanePowerSupply *>(device)->unlock(argin);
    return new CORBA::Any();
}

// Order matters, as the tools list the properties this way. An empty value marks one without a
// default: Host, which is required, and Password, which is optional.
std::vector<PropertyDefault> propertyDefaults()
{
    // settingsFromProperties() starts from the same default Settings, so the numbers shown here
    // are the ones used when a property is left empty.
    const Settings defaults;
    // Takes whole numbers and doubles alike. A double is written with up to six significant digits
    // and no trailing zeros, so 10.0 becomes "10".
    const auto number = [](auto value) { return QString::number(value).toStdString(); };
    return {
        {"Host", "The supply's numeric IPv4 address (required).", ""},
        {"Port", "The supply's command port.", number(defaults.port)},
        {"Protocol", "auto (TCP, then UDP), tcp or udp.", "auto"},
        {"AnswerWaitMs",
         "How long one reply is awaited, " + std::to_string(protocol::answerWaitMinMs) + " to " +
             std::to_string(protocol::answerWaitMaxMs) + " ms.",
         number(defaults.answerWaitMs)},
        {"MinCurrent", "The lowest setpoint accepted, in A.", number(defaults.minCurrent)},
        {"MaxCurrent", "The highest setpoint accepted, in A.", number(defaults.maxCurrent)},
        {"Password", "The memory password for protected cell writes (optional).", ""},
    };
}

// These entries inform the tools only; the default that takes effect for an empty property comes
// from settingsFromProperties().
void PolvanePowerSupplyClass::set_default_property()
{
    // What Jive and the other tools show beside each device property.
    for (PropertyDefault property : propertyDefaults())
        add_wiz_dev_prop(property.name, property.description, property.value);
}

// Does nothing when the server runs without a database or with a property file. Otherwise each
// start overwrites both class properties, so a text edited by hand in the database does not last.
void PolvanePowerSupplyClass::write_class_property()
{
    // What Jive and the other tools show of the class.
    if (!Tango::Util::_UseDb || Tango::Util::_FileDb)
        return;
    Tango::DbDatum description("Description");
    std::string descriptionText = classDescription;
    description << descriptionText;
    Tango::DbDatum url("doc_url");
    url << doc_url;
    Tango::DbData data{description, url};
    // A failed write costs only the descriptive texts, so it is printed and device_factory() goes
    // on to make the devices.
    try {
        get_db_class()->put_property(data);
    } catch (const Tango::DevFailed &failure) {
        Tango::Except::print_exception(failure);
    }
}

// Each block fills the properties first, then sets memorizing and polling, then appends the
// attribute. The caller takes over the new objects, so one call serves one class.
std::vector<Tango::Attr *> classAttributes()
{
    std::vector<Tango::Attr *> att_list;
    // Current: read is what the supply measures, write is the setpoint. The
    // setpoint is memorized but never written at start: a restart of the server
    // must not drive a magnet. Its min_value and max_value come from each
    // device's MinCurrent and MaxCurrent.
    Tango::UserDefaultAttrProp current;
    describe(current,
             {"Current", "A", "%8.4f",
              "Read: the output current the supply measures. Write: the setpoint, reached by a "
              "ramp at the slew rate or set at once, as Ramp says, within MinCurrent and "
              "MaxCurrent."});
    auto *currentAttr = new CurrentAttrib();
    currentAttr->set_memorized();
    // Tango writes a memorized value at start unless told otherwise, so set_memorized() alone
    // would send the old setpoint to the supply.
    currentAttr->set_memorized_init(false);
    // Subscribers hear of every milliampere.
    addReading(att_list, currentAttr, current, "0.001", "0.01", fastPollMs);
    Tango::UserDefaultAttrProp voltage;
    describe(voltage, {"Voltage", "V", "%8.3f", "The output voltage."});
    addReading(att_list, new VoltageAttrib(), voltage, "0.001", "0.01", fastPollMs);
    Tango::UserDefaultAttrProp dcLink;
    describe(dcLink, {"DC link", "V", "%6.1f", "The DC-link voltage inside the supply."});
    addReading(att_list, new DCLinkVoltageAttrib(), dcLink, "0.1", "0.5", slowPollMs);

    // Default levels; the shunt's lie 10 degrees below the MOSFETs' 65 and 75.
    addTemperature(att_list, new ShuntTemperatureAttrib(),
                   {"Shunt temperature", "degC", "%6.1f", "The temperature of the current shunt."},
                   "55", "65");
    addTemperature(
        att_list, new MosfetTemperatureAttrib(),
        {"MOSFET temperature", "degC", "%6.1f", "The temperature of the output MOSFETs."}, "65",
        "75");

    // Ramp is the server's own choice, memorized and restored at start.
    Tango::UserDefaultAttrProp rampProp;
    describe(rampProp,
             {"Ramp", "", "", "True: a new setpoint is reached at the slew rate; false: at once."});
    auto *rampAttr = new RampAttrib();
    // Ramp bypasses addReading() because a boolean has no size of change: Tango reports each flip.
    // Leaving out set_memorized_init(false) is what restores it at start.
    rampAttr->set_default_properties(rampProp);
    rampAttr->set_memorized();
    rampAttr->set_polling_period(fastPollMs);
    att_list.push_back(rampAttr);

    // The slew rate lives in the supply: memorized for the record, never sent at start.
    Tango::UserDefaultAttrProp slew;
    describe(slew, {"Slew rate", "A/s", "%6.1f", "How fast a ramp moves the current."});
    // The byte arrays are named so that the pointers from constData() stay valid until the limits
    // are set. slewRateRefusal() checks against the same two constants.
    const QByteArray slewMin = QByteArray::number(minSlewRate);
    const QByteArray slewMax = QByteArray::number(maxSlewRate);
    slew.set_min_value(slewMin.constData());
    slew.set_max_value(slewMax.constData());
    slew.set_event_abs_change("0.1");
    auto *slewAttr = new SlewRateAttrib();
    slewAttr->set_default_properties(slew);
    slewAttr->set_memorized();
    slewAttr->set_memorized_init(false);
    slewAttr->set_polling_period(slowPollMs);
    att_list.push_back(slewAttr);

    Tango::UserDefaultAttrProp word;
    describe(word, {"Status word", "", "0x%04X",
                    "The supply's status bits: 0 output on, 1 DC bulk warning, 2 DC link, 3 MOSFET "
                    "and 4 shunt over-temperature, 5 load, 6 over-current, 7 crowbar."});
    // Two different words differ by at least 1, so each change of a bit is reported: bit 0 moves
    // the value by 1, bit 7 by 128.
    word.set_event_abs_change("1");
    word.set_archive_event_abs_change("1");
    word.set_archive_event_period(archivePeriodMs);
    Tango::Attr *wordAttr = new StatusWordAttrib();
    wordAttr->set_default_properties(word);
    wordAttr->set_polling_period(fastPollMs);
    att_list.push_back(wordAttr);

    Tango::UserDefaultAttrProp fault;
    describe(fault,
             {"Fault", "", "%s", "The fault or warning that matters most, as the panel names it."});
    Tango::Attr *faultAttr = new FaultAttrib();
    // A text needs no threshold either: Tango sends an event whenever it differs.
    faultAttr->set_default_properties(fault);
    faultAttr->set_polling_period(fastPollMs);
    att_list.push_back(faultAttr);

    addPlain(att_list, new IdentificationAttrib(),
             {"Identification", "", "%s", "The identification text of cell 27."});
    addPlain(att_list, new ModelAttrib(), {"Model", "", "%s", "The supply's model."});
    addPlain(att_list, new FirmwareVersionAttrib(),
             {"Firmware", "", "%s", "The communication firmware's version."});
    return att_list;
}

std::vector<Tango::Command *> classCommands()
{
    return {new OnClass(),     new OffClass(),      new ResetClass(),     new StopRampClass(),
            new RebootClass(), new ReadCellClass(), new WriteCellClass(), new UnlockClass()};
}

void PolvanePowerSupplyClass::attribute_factory(std::vector<Tango::Attr *> &att_list)
{
    for (Tango::Attr *attribute : classAttributes())
        att_list.push_back(attribute);
}

void PolvanePowerSupplyClass::command_factory()
{
    for (Tango::Command *command : classCommands())
        command_list.push_back(command);
    // Tango's base class has already put State and Status in command_list, so the lookup finds
    // them; an unknown name would throw.
    get_cmd_by_name("State").set_polling_period(fastPollMs);
    get_cmd_by_name("Status").set_polling_period(fastPollMs);
}

// Works in two passes: all devices are built and listed first, then exported to clients.
void PolvanePowerSupplyClass::device_factory(const Tango::DevVarStringArray *devlist_ptr)
{
    write_class_property();
    for (CORBA::ULong i = 0; i < devlist_ptr->length(); ++i)
        device_list.push_back(
            new PolvanePowerSupply(this, (*devlist_ptr)[i].in(), classDescription));
    // Counts back from the end of device_list, so only the devices just added are exported. With
    // three names, i = 1 takes the third device and i = 3 the first.
    for (CORBA::ULong i = 1; i <= devlist_ptr->length(); ++i) {
        PolvanePowerSupply *dev =
            static_cast<PolvanePowerSupply *>(device_list[device_list.size() - i]);
        // Without a database to look the device up in, it is exported under its own name, by which
        // clients then address it directly.
        if (Tango::Util::_UseDb && !Tango::Util::_FileDb)
            export_device(dev);
        else
            export_device(dev, dev->get_name().c_str());
    }
}

} // namespace PolvanePowerSupply_ns
