// SPDX-License-Identifier: MIT
// polvane-tango: the Tango device server of Polvane supplies, one device per supply.

#include "polvanepowersupplyclass.h"

#include <tango.h>

#include <QCoreApplication>

#include <cstring>
#include <iostream>

/// Tango asks the server for its device classes; there is one.
void Tango::DServer::class_factory()
{
    add_class(PolvanePowerSupply_ns::PolvanePowerSupplyClass::init("PolvanePowerSupply"));
}

namespace {

// Every device polls on a thread of its own, so a silent supply never delays
// the polling of another; Tango creates them only as devices start polling.
constexpr unsigned long pollingThreads = 1024;

constexpr const char *usage =
    "Usage: polvane-tango INSTANCE [-v[LEVEL]] [-file=FILE] [-ORBendPoint giop:tcp:ADDRESS:PORT]\n"
    "The Tango device server of Polvane supplies: one device of class PolvanePowerSupply\n"
    "per supply, many supplies per server.\n"
    "\n"
    "Options:\n"
    "  -h, --help       Show this help.\n"
    "  --version        Show the version.\n"
    "  -v[LEVEL]        Print Tango's trace at this level.\n"
    "  -file=FILE       Take the devices from a Tango file database.\n"
    "  -ORBendPoint giop:tcp:ADDRESS:PORT\n"
    "                   Listen on this address and port.\n"
    "\n"
    "Without -file, the server INSTANCE is looked up in the Tango database that\n"
    "TANGO_HOST or /etc/tangorc names.\n";

} // namespace

int main(int argc, char *argv[])
{
    // Answered before Tango sees the command line, which would take either as a server name
    // and look for it in the database.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << usage;
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "polvane-tango " POLVANE_TANGO_VERSION << std::endl;
        return 0;
    }
    // The links' threads need an application object; Tango keeps the command
    // line, so Qt gets only the program's name.
    int qtArgc = 1;
    char *qtArgv[] = {argv[0], nullptr};
    // Qt's own Unix event dispatcher on every link thread: the glib one wakes
    // itself through an eventfd each time a socket notifier is switched, which
    // hundreds of devices polled at 10 Hz pay for in CPU.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication application(qtArgc, qtArgv);

    // A server that could not start fails, so systemd's Restart=on-failure tries again
    // while the database is still coming up.
    int status = 0;
    Tango::Util *tg = nullptr;
    try {
        tg = Tango::Util::init(argc, argv);
        tg->set_polling_threads_pool_size(pollingThreads);
        tg->server_init(false);
        std::cout << "Ready to accept request" << std::endl;
        tg->server_run();
    } catch (std::bad_alloc &) {
        std::cerr << "Can't allocate memory to store device object !!!" << std::endl;
        std::cerr << "Exiting" << std::endl;
        status = 1;
    } catch (CORBA::Exception &e) {
        Tango::Except::print_exception(e);
        std::cerr << "Received a CORBA_Exception" << std::endl;
        std::cerr << "Exiting" << std::endl;
        status = 1;
    }
    if (tg != nullptr)
        tg->server_cleanup();
    return status;
}
