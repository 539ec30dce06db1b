// SPDX-License-Identifier: MIT
#include "context.h"

#include <cstdio>

namespace cli {

namespace {

void writeTo(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void reportFailure(const QString &host, const QString &what)
{
    writeTo(stderr,
            QStringLiteral("polvane: ") + host + QStringLiteral(": ") + what + QLatin1Char('\n'));
}

Exit usageError(const QString &what)
{
    writeTo(stderr,
            QStringLiteral("polvane: ") + what + tr(" (see polvane --help)") + QLatin1Char('\n'));
    return Exit::Usage;
}

void printOut(const QString &text)
{
    writeTo(stdout, text);
}

void showProgress(const Context &context, const QString &line)
{
    if (context.progress)
        writeTo(stderr, QStringLiteral("\r\033[K") + line);
}

void endProgress(const Context &context)
{
    if (context.progress)
        writeTo(stderr, QStringLiteral("\r\033[K"));
}

std::optional<Exit> parseCommand(QCommandLineParser &parser, const QStringList &arguments,
                                 const QString &usage)
{
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  tr("Show this help."));
    parser.addOption(help);
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        // The parser's own usage line names the command as the program; the
        // real line starts with polvane and its global options.
        QString text = parser.helpText();
        text = text.mid(text.indexOf(QLatin1Char('\n')) + 1);
        printOut(QStringLiteral("Usage: polvane [global options] ") + usage + QLatin1Char('\n') +
                 text);
        return Exit::Done;
    }
    return std::nullopt;
}

} // namespace cli
