// Parameter file lines: any line a file may hold parses, and a row written out
// and read back is the row and value it was.
#include "fuzzcheck.h"
#include "protocol/paramfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzcheck::bytes(data, size);

    // A line as the text stream hands it over: no line end inside.
    QString line = QString::fromUtf8(input);
    line.remove(QLatin1Char('\n'));
    const memory::ParamLine parsed = memory::parseParamFileLine(line);
    const int colon = line.indexOf(QLatin1Char(':'));
    FUZZ_CHECK(parsed.value == (colon < 0 ? QString() : line.mid(colon + 1)), line);
    const memory::ParamLine again =
        memory::parseParamFileLine(memory::paramFileLine(parsed.row, parsed.value));
    FUZZ_CHECK(again.row == parsed.row && again.value == parsed.value, line);

    // Every table row with any one-line value survives the write and the read.
    if (size < 1)
        return 0;
    const int row = data[0] % 31;
    QString value = QString::fromUtf8(input.mid(1));
    value.remove(QLatin1Char('\n'));
    value.remove(QLatin1Char('\r'));
    const QString written = memory::paramFileLine(row, value);
    FUZZ_CHECK(written.startsWith(QString::number(row) + QLatin1Char(':')), value);
    const memory::ParamLine read = memory::parseParamFileLine(written);
    FUZZ_CHECK(read.row == row && read.value == value, value);
    return 0;
}
