// SPDX-License-Identifier: MIT
#ifndef EXPECTED_H
#define EXPECTED_H

// What several suites expect on the wire, written out as the literal bytes the
// supply and its module must receive. These are the tests' own copy: they are
// never computed from the code under test, so a mistake there cannot hide here.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace expected {

/// The address with its last part in octal and a leading zero (127.0.0.10 as 127.0.0.012):
/// text that inet_aton and QHostAddress read as that very address, and the address rule refuses.
inline QString octalSpelling(const QString &address)
{
    QStringList parts = address.split(QLatin1Char('.'));
    parts.last() = QLatin1Char('0') + QString::number(parts.last().toInt(), 8);
    return parts.join(QLatin1Char('.'));
}

/// One idle cycle from an empty queue: the voltage with the refill, then the
/// status word, DC link and the two temperatures, each followed by the current.
inline QStringList idleCycle()
{
    return {QStringLiteral("MRV\r\n"), QStringLiteral("MST\r\n"),  QStringLiteral("MRI\r\n"),
            QStringLiteral("MRP\r\n"), QStringLiteral("MRI\r\n"),  QStringLiteral("MRT\r\n"),
            QStringLiteral("MRI\r\n"), QStringLiteral("MRTS\r\n"), QStringLiteral("MRI\r\n")};
}

/// The protocol switch's items on the setup port, to TCP or to UDP; the UDP
/// choice asks for the extra "01" item.
inline QList<QByteArray> protocolScript(bool tcp)
{
    QList<QByteArray> items = {"\r\n", "\r\n", "1\r\n", "\r\n", "\r\n", "\r\n", "\r\n"};
    items << (tcp ? QByteArray("c0\r\n") : QByteArray("cc\r\n"));
    if (!tcp)
        items << QByteArray("01\r\n");
    for (int i = 0; i < 16; ++i)
        items << QByteArray("\r\n");
    items << QByteArray("9\r\n");
    return items;
}

/// The IP change's items on the setup port for the new address typed; the
/// gateway is that address with its last number replaced by 1.
inline QList<QByteArray> addressScript(const QByteArray &address)
{
    const QByteArray gateway = address.left(address.lastIndexOf('.')) + ".1\r\n";
    return {"\r\n", "\r\n", "0\r\n", address, "\r\n", "Y", gateway, "8\r\n", "N", "N", "9\r\n"};
}

/// The three 9-byte messages on the control port that put pins 0 to 2 into the
/// given states: all three outputs, all low, then the states.
inline QList<QByteArray> pinMessages(quint8 states)
{
    QByteArray setStates = QByteArray::fromHex("1b0700000000000000");
    setStates[5] = char(states);
    return {QByteArray::fromHex("190700000007000000"), QByteArray::fromHex("1a0700000000000000"),
            setStates};
}

} // namespace expected

#endif
