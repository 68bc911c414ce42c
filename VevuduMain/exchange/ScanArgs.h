#pragma once
// ScanArgs: the program's command line, the words its argument list joined by single blanks. The
// service builds it here and the program reads it here.

#include <QString>

#include <cstdint>
#include <optional>

namespace vevudu {

// The command lines of the jobs that take no words.
inline const QString kListSourcesLine = QStringLiteral("/getscanerlist");
inline const QString kSelectSourceLine = QStringLiteral("/select");

enum class Job {
    ListSources,  // kListSourcesLine (the whole text)
    SelectSource, // kSelectSourceLine, or an empty text
    Other,        // a /scan form, or anything else (ScanArgs::parse tells which)
};

Job JobOf(const QString& commandLine);

// MODE, word 2 of the /scan command line: what the run does. Any other value scans one page.
enum class ScanMode : int32_t {
    OnePage = 1,
    Feeder = 2, // every page of the scanner's document feeder
    Camera = 3, // the camera window
};

// A page's "scan", in the page's own whole numbers (the defaults are the page's when it leaves
// a parameter out).
struct ScanOrder {
    int32_t MODE = 1;
    int32_t SSET = 0; // 1: the scanner shows its own settings dialog
    int32_t RESOLUTION = 0;
    int32_t SSI = -1;
    int32_t QRCODE = 0;
    int32_t IsMulti = 0;
};

struct ScanArgs {
    // Word 2: "3" the camera window, "2" the scanner's document feeder, any other text one page.
    ScanMode mode = ScanMode::OnePage;
    // Word 3: "0" lets the source show its own user interface.
    bool hideUI = true;
    // Word 4 read as a number; greater than 0 sets the resolution.
    double resolution = 0;
    // Word 5 read as a number, made whole (halves to even): an index into the source list;
    // negative means the default source. nullopt when the number lies beyond whole 32-bit
    // numbers (no source can have it).
    std::optional<int> sourceIndex = -1;
    // Word 6 is "1": decode QR codes in every image.
    bool qrCode = false;
    // Word 7 read as a number equals 1 (a missing word 7 leaves it off): the camera window's
    // multi mode.
    bool multi = false;

    // The /scan form split at every single blank; nullopt (refused) with fewer than 7 words, or
    // when word 0 is not /scan or word 1 not the caller marker. A word that is no number reads
    // as 0.
    static std::optional<ScanArgs> parse(const QString& commandLine);

    // The /scan command line for a page's order: /scan, the caller marker, MODE, the hide
    // flag (0 when SSET is 1, else 1), RESOLUTION, SSI, QRCODE and IsMulti, in decimal.
    static QString build(const ScanOrder& order);
};

} // namespace vevudu
