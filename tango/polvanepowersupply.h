// SPDX-License-Identifier: MIT
#ifndef POLVANEPOWERSUPPLY_H
#define POLVANEPOWERSUPPLY_H

#include "engine/serverlink.h"
#include "protocol/readings.h"
#include "rules.h"

#include <tango.h>

#include <QElapsedTimer>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <string>

// One Polvane supply as a Tango device. Each device owns the link to its
// supply; Tango serialises the calls to one device, and nothing here waits on
// another device's supply.
namespace PolvanePowerSupply_ns {

class PolvanePowerSupply : public TANGO_BASE_CLASS
{
public:
    PolvanePowerSupply(Tango::DeviceClass *cl, std::string &s);
    PolvanePowerSupply(Tango::DeviceClass *cl, const char *s);
    PolvanePowerSupply(Tango::DeviceClass *cl, const char *s, const char *d);
    ~PolvanePowerSupply() override { delete_device(); }

    /// Closes the link; Init and the destructor run it.
    void delete_device() override;
    /// Reads the properties and opens the link to the supply.
    void init_device() override;
    /// Reads the device properties from the database into their checked form.
    void get_device_property();
    /// Runs before every command and attribute access; on the polling thread
    /// it lets a waiting client's call go first.
    void always_executed_hook() override;
    /// The state from the supply's status word, its temperatures and a running ramp.
    Tango::DevState dev_state() override;
    /// The sentence that says why the device is in its state.
    Tango::ConstDevString dev_status() override;

    // Attributes
    /// Runs once before the attributes of one request are read.
    void read_attr_hardware(std::vector<long> &attr_list) override;
    /// The output current the supply measures, in A; the write part is the setpoint.
    void read_Current(Tango::Attribute &attr);
    /// Sends the setpoint, as a ramp or directly by Ramp, once inside the limits.
    void write_Current(Tango::WAttribute &attr);
    /// The output voltage, in V.
    void read_Voltage(Tango::Attribute &attr);
    /// The DC-link voltage, in V.
    void read_DCLinkVoltage(Tango::Attribute &attr);
    /// The shunt temperature, in degrees Celsius.
    void read_ShuntTemperature(Tango::Attribute &attr);
    /// The MOSFET temperature, in degrees Celsius.
    void read_MosfetTemperature(Tango::Attribute &attr);
    /// Whether a setpoint is reached by a ramp.
    void read_Ramp(Tango::Attribute &attr);
    /// Chooses between a ramp and a direct set for the next setpoints.
    void write_Ramp(Tango::WAttribute &attr);
    /// The ramp's slew rate as the supply reports it, in A/s.
    void read_SlewRate(Tango::Attribute &attr);
    /// Sends a new slew rate.
    void write_SlewRate(Tango::WAttribute &attr);
    /// The raw status word.
    void read_StatusWord(Tango::Attribute &attr);
    /// The fault or warning that matters most, in the panel's words.
    void read_Fault(Tango::Attribute &attr);
    /// The identification text of parameter cell 27.
    void read_Identification(Tango::Attribute &attr);
    /// The supply's model.
    void read_Model(Tango::Attribute &attr);
    /// The firmware version of the supply's communication board.
    void read_FirmwareVersion(Tango::Attribute &attr);
    /// Adds the attributes that are created at run time; there are none.
    void add_dynamic_attributes();

    // Commands
    /// Switches the output on.
    void on();
    /// Switches the output off.
    void off();
    /// Resets the supply's faults.
    void reset();
    /// Stops a running ramp where it is.
    void stop_ramp();
    /// Reboots the supply through its Ethernet module's pins.
    void reboot();
    /// The value of one parameter cell.
    Tango::DevString read_cell(Tango::DevShort argin);
    /// Writes one parameter cell (lvalue: the cell, svalue: the value) and checks it read back.
    void write_cell(const Tango::DevVarLongStringArray *argin);
    /// Sends a memory password, so protected cells may be written.
    void unlock(Tango::DevString argin);
    /// Adds the commands that are created at run time; there are none.
    void add_dynamic_commands();

    // The state machine: what a client may do in which state.
    /// On needs a supply that answers and shows no fault.
    bool is_On_allowed(const CORBA::Any &any);
    /// Off is allowed in every state: a fault, or an answer that comes late,
    /// never keeps an output from going off.
    bool is_Off_allowed(const CORBA::Any &any);
    /// Reads always; a setpoint write needs a supply that answers and shows no fault.
    bool is_Current_allowed(Tango::AttReqType type);
    /// Reads always; a write needs a supply that answers and shows no fault.
    bool is_SlewRate_allowed(Tango::AttReqType type);

private:
    /// A reading kept for the state's decisions.
    struct Kept {
        double value = 0.0;
        QElapsedTimer age;
    };
    /// A string attribute's value and the pointer Tango reads it through.
    struct Text {
        std::string text;
        Tango::DevString pointer = nullptr;
    };

    [[noreturn]] void refuse(const char *reason, const QString &description, const char *origin);
    bool onPollingThread();
    void ensureConfigured(const char *origin);
    Tango::DevState knownState();
    bool writable();
    void noteLink(bool reachable);
    QString alarmedAttributes();
    void setpointFollowsReboot();
    /// Makes value the setpoint, as the supply now holds it: the write value,
    /// and the memorized value a restart of the server shows.
    void setpointBecomes(double value);
    /// Stores value as the memorized setpoint; false, with the database's
    /// words in problem, when it refused.
    bool storeSetpoint(double value, QString *problem);
    QByteArray exchanged(const QByteArray &command, engine::Kind kind, const char *origin);
    QByteArray ask(const QByteArray &command, const char *origin);
    QString text(const char *command, const char *origin);
    [[noreturn]] void refuseUnreachable(const char *origin);
    /// Sends a command and returns once it is confirmed (see confirmation());
    /// refuses it otherwise. outputAfter is the output state On and Off leave.
    void command(const QByteArray &command, const char *origin,
                 std::optional<bool> outputAfter = std::nullopt);
    /// The status word read right after a command, on the connection it went
    /// out on; closed is set when that connection closed first.
    std::optional<int> statusWordAfterCommand(bool *closed);
    void keepStatusWord(int word);
    double measured(const std::optional<double> &value, const char *origin);
    double readCurrent();
    double reading(protocol::Reading which, const char *origin);
    double readTemperature(protocol::Reading which, Kept &kept, const char *origin);
    /// Serves a kept reading, dated when it was read, while Tango checks the
    /// alarm levels within dev_state; false when there is none that recent.
    bool servedKept(Tango::Attribute &attr, Tango::DevDouble *store, const Kept &keptValue,
                    qint64 maxAgeMs);
    std::optional<double> kept(const Kept &value, qint64 maxAgeMs) const;
    std::optional<double> alarmLevel(const char *attribute);
    int statusWord(const char *origin);
    std::optional<int> statusWordIfAnswered(QString *unreadable);
    QString readCellValue(int cell, const char *origin);
    bool unlockWith(const QString &password, const char *origin);
    QString readable(const QString &value, const char *what, const char *origin);
    void setText(Text &store, const QString &value, Tango::Attribute &attr);

    std::optional<Settings> settings;
    QString settingsProblem;
    std::unique_ptr<engine::ServerLink> link;
    std::string statusText;

    Tango::DevDouble attr_Current_read = 0.0;
    Tango::DevDouble attr_Voltage_read = 0.0;
    Tango::DevDouble attr_DCLinkVoltage_read = 0.0;
    Tango::DevDouble attr_ShuntTemperature_read = 0.0;
    Tango::DevDouble attr_MosfetTemperature_read = 0.0;
    Tango::DevBoolean attr_Ramp_read = true;
    Tango::DevDouble attr_SlewRate_read = 0.0;
    Tango::DevLong attr_StatusWord_read = 0;
    Text attr_Fault_read;
    Text attr_Identification_read;
    Text attr_Model_read;
    Text attr_FirmwareVersion_read;

    /// One status word serves the State, StatusWord and Fault of one polling round.
    Kept status;
    /// Since the last status word read, or the device's start, and that time of day.
    QElapsedTimer statusWordAge;
    QString statusWordSince;
    /// True while dev_state has Tango check the attributes' alarm levels: the
    /// readings it has just decided from stand for the attributes then.
    bool checkingLevels = false;
    Kept current;
    Kept mosfetTemperature;
    Kept shuntTemperature;
    RampWatch ramp;
    QElapsedTimer clock;
    /// When a client's call (not the polling thread's) last came, on clock.
    std::atomic<qint64> lastClientCall{std::numeric_limits<qint64>::min() / 2};
    /// Where the last ramp stopped short, and its target; cleared by the next setpoint.
    std::optional<double> rampStoppedAt;
    double rampStoppedTarget = 0.0;
    /// Whether the memorized setpoint is the one the supply holds.
    SetpointMemory setpointMemory;
    /// What the log last said of the link: unknown before the first state.
    std::optional<bool> linkReported;
    /// The link session in which the supply accepted a password; -1 when none.
    int unlockedSession = -1;
};

} // namespace PolvanePowerSupply_ns

#endif
