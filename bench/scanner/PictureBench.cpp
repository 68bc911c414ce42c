// PictureToBytes against a plain libjpeg-turbo encode, both at quality 90, of the same A4 page at
// 300 dpi (2480 x 3508) in one run; prints the ratio of their times (target: at most 1.3). The
// encodes take turns in repeated rounds and each keeps its best round, so that other work on the
// machine weighs on neither side alone.
#include "ImageUtils.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

// A scanned page: smooth shades with dark strokes, as pages with pictures and print look.
const QImage& page() {
    static const QImage picture = [] {
        QImage p(2480, 3508, QImage::Format_RGB32);
        for (int y = 0; y < p.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(p.scanLine(y));
            for (int x = 0; x < p.width(); ++x) {
                const double fx = double(x) / p.width(), fy = double(y) / p.height();
                int r = int(230 + 25 * std::sin(9 * fx + 3 * fy)),
                    g = int(225 + 30 * std::cos(7 * fy - 2 * fx)), b = int(210 + 40 * fx * fy);
                if ((y / 24) % 3 == 0 && (x * 7 + y * 3) % 19 < 6) r = g = b = 30; // lines of print
                line[x] = qRgb(std::min(r, 255), std::min(g, 255), std::min(b, 255));
            }
        }
        return p;
    }();
    return picture;
}

void PictureToBytesJpeg90(benchmark::State& state) {
    for (auto _ : state) {
        const QByteArray bytes = ImageUtils::PictureToBytes(page(), 90, QStringLiteral("jpg"));
        benchmark::DoNotOptimize(bytes.size());
        state.counters["bytes"] = double(bytes.size());
    }
}

// A plain libjpeg-turbo encode of the rows, in the colour space given.
size_t plainJpeg(const QImage& p, J_COLOR_SPACE space, int components) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(p.width());
    cinfo.image_height = JDIMENSION(p.height());
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* row = const_cast<JSAMPLE*>(p.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    free(out);
    return size;
}

// The same pixels straight from the picture's memory (libjpeg-turbo reads BGRX itself) ...
void LibjpegTurboJpeg90(benchmark::State& state) {
    for (auto _ : state)
        state.counters["bytes"] = double(plainJpeg(page(), JCS_EXT_BGRX, 4));
}

// ... and as RGB rows made before the clock runs: the faster of the two counts.
void LibjpegTurboRgbJpeg90(benchmark::State& state) {
    const QImage rgb = page().convertToFormat(QImage::Format_RGB888);
    for (auto _ : state)
        state.counters["bytes"] = double(plainJpeg(rgb, JCS_RGB, 3));
}

BENCHMARK(PictureToBytesJpeg90)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(LibjpegTurboJpeg90)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(LibjpegTurboRgbJpeg90)->Unit(benchmark::kMillisecond)->MinTime(1);

// Keeps each benchmark's best mean time per iteration over its rounds, for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            const std::string name = run.benchmark_name();
            const double time = run.real_accumulated_time / double(run.iterations);
            auto [at, added] = times.try_emplace(name.substr(0, name.find('/')), time);
            if (!added) at->second = std::min(at->second, time);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    // Rounds that take turns, unless the command line says otherwise.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string rounds = "--benchmark_repetitions=5";
    std::vector<char*> args{argv[0], interleave.data(), rounds.data()};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.times;
    if (t.count("PictureToBytesJpeg90") && t.count("LibjpegTurboJpeg90") &&
        t.count("LibjpegTurboRgbJpeg90")) {
        const double plain = std::min(t.at("LibjpegTurboJpeg90"), t.at("LibjpegTurboRgbJpeg90"));
        std::printf("PictureToBytes / libjpeg-turbo: %.2f (target at most 1.3)\n",
                    t.at("PictureToBytesJpeg90") / plain);
    }
    benchmark::Shutdown();
    return 0;
}
