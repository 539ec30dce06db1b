// SPDX-License-Identifier: MIT
#ifndef POLVANEPOWERSUPPLYCLASS_H
#define POLVANEPOWERSUPPLYCLASS_H

#include "polvanepowersupply.h"

#include "protocol/cells.h"

#include <tango.h>

namespace PolvanePowerSupply_ns {

// Attributes: each forwards to its device's read_ and write_ methods.

class CurrentAttrib : public Tango::Attr
{
public:
    // READ_WRITE makes Tango keep a set value beside the read one and pass a WAttribute to
    // write(). The name is what clients ask for, so renaming it breaks them.
    CurrentAttrib() : Attr("Current", Tango::DEV_DOUBLE, Tango::READ_WRITE) {}
    void read(Tango::DeviceImpl *dev, Tango::Attribute &att) override
    {
        // The cast is unchecked. It holds because Tango hands an attribute only devices of the
        // class that registered it, so no other device class may register these types.
        static_cast<PolvanePowerSupply *>(dev)->read_Current(att);
    }
    void write(Tango::DeviceImpl *dev, Tango::WAttribute &att) override
    {
        static_cast<PolvanePowerSupply *>(dev)->write_Current(att);
    }
    // Tango asks this before a read and before a write, and refuses the request on false. Passing
    // the request type on lets the device answer differently for the two.
    bool is_allowed(Tango::DeviceImpl *dev, Tango::AttReqType request) override
    {
        return static_cast<PolvanePowerSupply *>(dev)->is_Current_allowed(request);
    }
};

class VoltageAttrib : public Tango::Attr
{
public:
    // READ alone: Tango rejects a client's write by itself, so no write() is needed here.
    VoltageAttrib() : Attr("Voltage", Tango::DEV_DOUBLE, Tango::READ) {}
    void read(Tango::DeviceImpl *dev, Tango::Attribute &att) override
    {
        static_cast<PolvanePowerSupply *>(dev)->read_Voltage(att);
    }
};

class DCLinkVoltageAttrib : public Tango::Attr
{
public:
    DCLinkVoltageAttrib() : Attr("DCLinkVoltage", Tango::DEV_DOUBLE, Tango::READ) {}
    void read(Tango::DeviceImpl *dev, Tango::Attribute &att) override
    {
        static_cast<PolvanePowerSupply *>(dev)->read_DCLinkVoltage(att);
    }
};

class ShuntTemperatureAttrib : public Tango::Attr
{
public:
    ShuntTemperatureAttrib() : Attr("ShuntTemperature", Tango::DEV_DOUBLE, Tango::READ) {}
    void read(Tango::DeviceImpl *dev, Tango::Attribute &att) override
    {
        static_cast<PolvanePowerSupply *>(dev)->read_ShuntTemperature(att);
    }
};

class MosfetTemperatureAttrib : public Tango::Attr
{
public:
    MosfetTemperatureAttrib() : Attr("MosfetTemperature", Tango::DEV_DOUBLE, Tango::READ) {}
    void read(Tango::DeviceImpl *dev, Tango::Attribute &att) override
    {
        static_cast<PolvanePowerSupply *>(dev)->read_MosfetTemperature(att);
    }
};

class RampAttrib : public Tango::Attr
{
public:
    // With no is_allowed() here, Tango's default allows reads and writes in every state, so any
    // refusal that depends on the state has to come from write_Ramp itself.
    RampAttrib() : Attr("Ramp", Tango::DEV_BOOLEAN, Tango::READ_WRITE) {}
    void read(Tango::DeviceImpl *dev, Tango::Attribute &att) override
    {
        static_cast<PolvanePowerSupply *>(dev)->read_Ramp(att);
    }
    void write(Tango::DeviceImpl *dev, Tango::WAttribute &att) override
    {
        static_cast<PolvanePowerSupply *>(dev)->write_Ramp(att);
    }
};

class SlewRateAttrib : public Tango::Attr
{
public:
    SlewRateAttrib() : Attr("SlewRate", Tango::DEV_DOUBLE, Tango::READ_WRITE) {}
    void read(Tango::DeviceImpl *dev, Tango::Attribute &att) override
    {
        static_cast<PolvanePowerSupply *>(dev)->read_SlewRate(att);
    }
    void write(Tango::DeviceImpl *dev, Tango::WAttribute &att) override
    {
        static_cast<PolvanePowerSupply *>(dev)->write_SlewRate(att);
    }
    // Gated like Current: the device may refuse by state and by whether the request is a read or a
    // write.
    bool is_allowed(Tango::DeviceImpl *dev, Tango::AttReqType request) override
    {
        return static_cast<PolvanePowerSupply *>(dev)->is_SlewRate_allowed(request);
    }
};

class StatusWordAttrib : public Tango::Attr
{
public:
    // DEV_LONG is Tango's signed 32-bit integer, so read_StatusWord has to supply a Tango::DevLong
    // and not a C++ long, which is 64 bits wide on many platforms.
    StatusWordAttrib() : Attr("StatusWord", Tango::DEV_LONG, Tango::READ) {}
    void read(Tango::DeviceImpl *dev, Tango::Attribute &att) override
    {
        static_cast<PolvanePowerSupply *>(dev)->read_StatusWord(att);
    }
};

class FaultAttrib : public Tango::Attr
{
public:
    // For a string attribute Tango is given a pointer to a DevString and sends the text after
    // read_Fault has returned, so that text must outlive the call or be handed over to Tango.
    FaultAttrib() : Attr("Fault", Tango::DEV_STRING, Tango::READ) {}
    void read(Tango::DeviceImpl *dev, Tango::Attribute &att) override
    {
        static_cast<PolvanePowerSupply *>(dev)->read_Fault(att);
    }
};

class IdentificationAttrib : public Tango::Attr
{
public:
    IdentificationAttrib() : Attr("Identification", Tango::DEV_STRING, Tango::READ) {}
    void read(Tango::DeviceImpl *dev, Tango::Attribute &att) override
    {
        static_cast<PolvanePowerSupply *>(dev)->read_Identification(att);
    }
};

class ModelAttrib : public Tango::Attr
{
public:
    ModelAttrib() : Attr("Model", Tango::DEV_STRING, Tango::READ) {}
    void read(Tango::DeviceImpl *dev, Tango::Attribute &att) override
    {
        static_cast<PolvanePowerSupply *>(dev)->read_Model(att);
    }
};

class FirmwareVersionAttrib : public Tango::Attr
{
public:
    FirmwareVersionAttrib() : Attr("FirmwareVersion", Tango::DEV_STRING, Tango::READ) {}
    void read(Tango::DeviceImpl *dev, Tango::Attribute &att) override
    {
        static_cast<PolvanePowerSupply *>(dev)->read_FirmwareVersion(att);
    }
};

// Commands: each forwards to its device's method.

/// What a command without result gives back, as its argout description says.
inline constexpr char doneOrWhyNot[] =
    "Nothing: the command returns once the supply took it; a DevFailed says why it did not.";

/// A command without argument or result that runs one device method, when
/// allowed (if given) says it may run in the device's state. Its argin
/// description says what it does: that is the text Jive and Astor show beside it.
template <void (PolvanePowerSupply::*method)(),
          bool (PolvanePowerSupply::*allowed)(const CORBA::Any &) = nullptr>
class VoidCommand : public Tango::Command
{
public:
    VoidCommand(const char *commandName, const char *description,
                Tango::DispLevel level = Tango::OPERATOR)
        : Command(commandName, Tango::DEV_VOID, Tango::DEV_VOID, description, doneOrWhyNot, level)
    {
    }
    CORBA::Any *execute(Tango::DeviceImpl *device, const CORBA::Any &) override
    {
        (static_cast<PolvanePowerSupply *>(device)->*method)();
        return new CORBA::Any();
    }
    bool is_allowed(Tango::DeviceImpl *device, const CORBA::Any &any) override
    {
        // A plain if: the sanitizers' build cannot take a member pointer as a constant.
        if (allowed == nullptr)
            return true;
        return (static_cast<PolvanePowerSupply *>(device)->*allowed)(any);
    }
};

class OnClass : public VoidCommand<&PolvanePowerSupply::on, &PolvanePowerSupply::is_On_allowed>
{
public:
    OnClass()
        : VoidCommand("On", "Switches the output on. Refused while the state is UNKNOWN or "
                            "FAULT: clear a fault with Reset first.")
    {
    }
};

class OffClass : public VoidCommand<&PolvanePowerSupply::off, &PolvanePowerSupply::is_Off_allowed>
{
public:
    OffClass()
        : VoidCommand("Off", "Switches the output off. Allowed in every state while the link to "
                             "the supply is up, UNKNOWN and FAULT included; it goes ahead of the "
                             "polling and the status word confirms it. With the link down it "
                             "fails at once and says why.")
    {
    }
};

class ResetClass : public VoidCommand<&PolvanePowerSupply::reset>
{
public:
    ResetClass()
        : VoidCommand("Reset", "Clears the supply's latched faults. A fault whose cause remains "
                               "shows again in the next status word.")
    {
    }
};

class StopRampClass : public VoidCommand<&PolvanePowerSupply::stop_ramp>
{
public:
    StopRampClass()
        : VoidCommand("StopRamp", "Stops a running ramp: the current stays where it is and the "
                                  "state leaves MOVING.")
    {
    }
};

class RebootClass : public VoidCommand<&PolvanePowerSupply::reboot>
{
public:
    RebootClass()
        : VoidCommand("Reboot",
                      "Reboots the supply through its Ethernet module's pins. The supply comes "
                      "back after a few seconds with the output off at 0 A, and Current's write "
                      "value becomes 0 A; the state is UNKNOWN until the server has reconnected.",
                      Tango::EXPERT)
    {
    }
};

/// The cell numbers, as the cell commands' descriptions give them.
inline std::string cellRange()
{
    return "0 to " + std::to_string(protocol::lastCell);
}

class ReadCellClass : public Tango::Command
{
public:
    ReadCellClass()
        : Command("ReadCell", Tango::DEV_SHORT, Tango::DEV_STRING,
                  ("The cell, " + cellRange()).c_str(), "The cell's value", Tango::EXPERT)
    {
    }
    CORBA::Any *execute(Tango::DeviceImpl *device, const CORBA::Any &in_any) override;
};

class WriteCellClass : public Tango::Command
{
public:
    WriteCellClass()
        : Command("WriteCell", Tango::DEVVAR_LONGSTRINGARRAY, Tango::DEV_VOID,
                  ("lvalue: the cell, " + cellRange() + "; svalue: its new value").c_str(),
                  doneOrWhyNot, Tango::EXPERT)
    {
    }
    CORBA::Any *execute(Tango::DeviceImpl *device, const CORBA::Any &in_any) override;
};

class UnlockClass : public Tango::Command
{
public:
    UnlockClass()
        : Command("Unlock", Tango::DEV_STRING, Tango::DEV_VOID, "The memory password", doneOrWhyNot,
                  Tango::EXPERT)
    {
    }
    CORBA::Any *execute(Tango::DeviceImpl *device, const CORBA::Any &in_any) override;
};

/// The default polling periods; a facility changes them the usual way.
constexpr long fastPollMs = 1000;
constexpr long slowPollMs = 3000;

/// What the class says of itself, in the database and in each device's description.
inline constexpr char classDescription[] =
    "A bipolar magnet power supply of the Polvane family on Ethernet: its readings, status "
    "word, output, current setpoint with ramp and slew rate, parameter cells and reboot.";

/// Every attribute of the class, with its default properties, polling and memorizing, new;
/// the attribute factory hands them to Tango.
std::vector<Tango::Attr *> classAttributes();
/// The class's own commands, new (Tango adds State, Status and Init); the command factory
/// hands them to Tango.
std::vector<Tango::Command *> classCommands();

/// A device property as Jive shows it before a facility sets it.
struct PropertyDefault {
    std::string name;
    std::string description;
    /// Empty when the property has no default.
    std::string value;
};
/// The device properties, in the order Jive lists them.
std::vector<PropertyDefault> propertyDefaults();

/// The class of the Polvane supply devices: one per server, made by init().
class PolvanePowerSupplyClass : public Tango::DeviceClass
{
public:
    /// The class's one object, made on the first call.
    static PolvanePowerSupplyClass *init(const char *className);
    /// The class's one object; init() must have made it.
    static PolvanePowerSupplyClass *instance();

    /// Forgets the class's one object, so a server restart makes a new one.
    ~PolvanePowerSupplyClass() override;

    /// The class's default properties, which a device property overrides.
    Tango::DbData dev_def_prop;

protected:
    // Protected, so that outside code goes through init() and cannot make a second object. The
    // name is a non-const reference because Tango's DeviceClass constructor takes one.
    explicit PolvanePowerSupplyClass(std::string &className);
    // Tango calls this and attribute_factory() at startup, before device_factory(). A command type
    // above is unknown to clients until an object of it is added to the command list here.
    void command_factory() override;
    // The objects put in att_list belong to Tango from then on and are shared by all devices of
    // the class, so an attribute type must hold no data of a single device.
    void attribute_factory(std::vector<Tango::Attr *> &att_list) override;
    // Receives the names of the devices that this server has to create for the class.
    void device_factory(const Tango::DevVarStringArray *devlist_ptr) override;

private:
    void set_default_property();
    void write_class_property();
    // Shared by init(), instance() and the destructor. Tango deletes the object at shutdown, so a
    // copy of this pointer must not be kept beyond that.
    static PolvanePowerSupplyClass *_instance;
};

} // namespace PolvanePowerSupply_ns

#endif
