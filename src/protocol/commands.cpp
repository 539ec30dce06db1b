// SPDX-License-Identifier: MIT
#include "protocol/commands.h"

#include "protocol/setpoint.h"

namespace protocol {

namespace {

QByteArray request(const char *keyword, const QByteArray &argument)
{
    return QByteArray(keyword) + argument + ender;
}

} // namespace

QByteArray readCellRequest(int cell)
{
    return request(read_mem_n, QByteArray::number(cell));
}

QByteArray writeCellRequest(int cell, const QString &value)
{
    return request(write_mem_n, QByteArray::number(cell) + ':' + value.toUtf8());
}

QByteArray passwordRequest(const QString &password)
{
    return request(set_passw, password.toUtf8());
}

QByteArray setpointRequest(double current, bool ramped)
{
    return setpointRequest(setpointText(current), ramped);
}

QByteArray setpointRequest(const QString &setpoint, bool ramped)
{
    return request(ramped ? ramp_current : set_current, setpoint.toUtf8());
}

QByteArray slewRateRequest(double rate)
{
    return request(set_slewrate, slewRateText(rate).toUtf8());
}

} // namespace protocol
