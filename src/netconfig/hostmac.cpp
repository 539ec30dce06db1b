// SPDX-License-Identifier: MIT
#include "netconfig/hostmac.h"

#include "netconfig/tooladdress.h"
#include "protocol/modulescript.h"

#include <QHostAddress>
#include <QProcess>

namespace netconfig {

namespace {

// Runs one host tool to its end and hands back its standard output; false
// when it failed to start or had not finished within 3000 ms.
bool runTool(QProcess &process, const QString &program, const QStringList &arguments,
             QByteArray *output)
{
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    *output = process.readAllStandardOutput();
    return true;
}

} // namespace

bool isToolAddress(const QString &text)
{
    QHostAddress address;
    return address.setAddress(text);
}

QString hostMacAddress(const QString &address)
{
    // Only an address reaches the tools' argument lists, never something they would read as an
    // option.
    if (!isToolAddress(address))
        return {};

    QProcess ping;
    QByteArray output;
    if (!runTool(ping, QStringLiteral("ping"),
                 {QStringLiteral("-c1"), QStringLiteral("-W1"), address}, &output))
        return {};
    if (!output.contains("ttl") && !output.contains("TTL"))
        return {};

    QProcess neighbour;
    if (!runTool(neighbour, QStringLiteral("ip"),
                 {QStringLiteral("neigh"), QStringLiteral("show"), address}, &output))
        return {};
    if (!output.contains("lladdr") &&
        !runTool(neighbour, QStringLiteral("arp"), {QStringLiteral("-n"), address}, &output))
        return {};
    return macInToolOutput(output);
}

} // namespace netconfig
