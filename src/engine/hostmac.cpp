// SPDX-License-Identifier: MIT
#include "engine/hostmac.h"

#include "protocol/modulescript.h"

#include <QProcess>

namespace engine {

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

QString hostMacAddress(const QString &address)
{
    // Only an address reaches the tools' argument lists, never something they would read as an
    // option, and only as written: the tools read a short form such as 127.0.5 as a prefix, and
    // a leading zero as octal.
    if (!protocol::isToolAddress(address))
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
    if (output.contains("lladdr"))
        return protocol::macInIpNeigh(output);
    if (!runTool(neighbour, QStringLiteral("arp"), {QStringLiteral("-n"), address}, &output))
        return {};
    return protocol::macInArp(output);
}

} // namespace engine
