// SPDX-License-Identifier: MIT
#include "protocol/setupscript.h"

#include "protocol/modulescript.h"

namespace netconfig {

namespace {

// The bytes must end in a NUL and hold none before it, as their length is found by searching for
// one.
QList<SetupItem> repeated(const char *bytes, int times, int settleMs)
{
    QList<SetupItem> items;
    for (int i = 0; i < times; ++i)
        items.append({QByteArray(bytes), settleMs});
    return items;
}

} // namespace

// Builds 25 items for TCP (2 + 1 + 4 + 1 + 16 + 1) and 26 for UDP, whose choice takes two. The
// dialogue goes by position, so an item added or dropped shifts every later answer to another
// question.
QList<SetupItem> protocolSwitchScript(bool tcp)
{
    constexpr int settle = 50;
    QList<SetupItem> items = repeated("\r\n", 2, settle);
    items.append({QByteArrayLiteral("1\r\n"), settle});
    items += repeated("\r\n", 4, settle);
    if (tcp) {
        items.append({QByteArrayLiteral("c0\r\n"), settle});
    } else {
        items.append({QByteArrayLiteral("cc\r\n"), settle});
        items.append({QByteArrayLiteral("01\r\n"), settle});
    }
    items += repeated("\r\n", 16, settle);
    items.append({QByteArrayLiteral("9\r\n"), settle});
    return items;
}

// The address goes out as Latin-1 without a line end; the bare line end after it completes the
// entry. "Y" and "N" carry no line end either.
QList<SetupItem> ipChangeScript(const QString &newAddress)
{
    return {
        {QByteArrayLiteral("\r\n"), 100},  {QByteArrayLiteral("\r\n"), 100},
        {QByteArrayLiteral("0\r\n"), 100}, {newAddress.toLatin1(), 200},
        {QByteArrayLiteral("\r\n"), 100},  {QByteArrayLiteral("Y"), 200},
        {gatewayItem(newAddress), 200},    {QByteArrayLiteral("8\r\n"), 200},
        {QByteArrayLiteral("N"), 200},     {QByteArrayLiteral("N"), 200},
        {QByteArrayLiteral("9\r\n"), 200},
    };
}

} // namespace netconfig
