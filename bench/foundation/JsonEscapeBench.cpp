// JsonEscape of 1 MB and 8 MB of mixed text: ASCII with JSON specials and some characters that
// are double-byte in CP936. Building the output must cost linear time: the 8 MB case may take
// about 10 times as long as the 1 MB case, not 64 times.
#include "HttpData.h"
#include "codepage.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

QString mixedText(qsizetype units) {
    static const QString pattern = QString::fromUtf16(
        u"Port COM3 opened at 9600 baud; \u4E2D\u6587\u540D\u79F0 data=\"41 42\"/ok\\\tline\r\n");
    QString text;
    text.reserve(units);
    while (text.size() < units)
        text += pattern;
    text.truncate(units);
    return text;
}

void JsonEscapeMixed(benchmark::State& state) {
    codepage::setAnsiName("CP936");
    const QString text = mixedText(state.range(0) << 20);
    qsizetype out = 0;
    for (auto _ : state) {
        const QString escaped = HttpData::JsonEscape(text);
        out = escaped.size();
        benchmark::DoNotOptimize(escaped.constData());
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
    state.counters["out_units"] = static_cast<double>(out);
}

// Arguments in MiB of UTF-16 units.
BENCHMARK(JsonEscapeMixed)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
