// SPDX-License-Identifier: MIT
#ifndef TRANSLATION_H
#define TRANSLATION_H

namespace panel {

/// Installs the panel's English translation on the application object, which gives the texts
/// that hold a count their singular and plural forms; every other text shows as written. Safe
/// to call more than once.
void installTranslation();

} // namespace panel

#endif
