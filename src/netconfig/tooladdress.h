#ifndef TOOLADDRESS_H
#define TOOLADDRESS_H

#include <QString>

namespace netconfig {

/// True when text parses as an IP address, and may therefore be handed to a host tool.
bool isToolAddress(const QString &text);

} // namespace netconfig

#endif
