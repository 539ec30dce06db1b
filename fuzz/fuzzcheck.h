// SPDX-License-Identifier: MIT
#ifndef FUZZCHECK_H
#define FUZZCHECK_H

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

// A broken invariant aborts, so libFuzzer records the input as a crash and
// prints which rule failed and on what.
#define FUZZ_CHECK(condition, shown)                                                               \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "invariant failed: %s\n  at %s:%d\n  on: %s\n", #condition,       \
                         __FILE__, __LINE__, fuzzcheck::printable(shown).constData());             \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace fuzzcheck {

/// The text with control characters escaped, for the failure message.
inline QByteArray printable(const QString &text)
{
    QByteArray out;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += "\\x" + QByteArray::number(c.unicode(), 16).rightJustified(2, '0');
        else
            out += QString(c).toUtf8();
    }
    return out;
}

inline QByteArray printable(const QByteArray &bytes)
{
    return printable(QString::fromLatin1(bytes));
}

/// The fuzzer's input as bytes, copied so the parsers may keep what they like.
inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), int(size));
}

} // namespace fuzzcheck

#endif
