#pragma once
// ScanArgs: the program's command line, the words its argument list joined by single blanks.

#include <QString>

#include <optional>

namespace vevudu {

enum class Job {
    ListSources,  // "/getscanerlist" (the whole text)
    SelectSource, // "/select", or an empty text
    Other,        // a "/scan" form, or anything else (ScanArgs::parse tells which)
};

Job JobOf(const QString& commandLine);

struct ScanArgs {
    // Word 2: "3" the camera window, "2" the scanner's document feeder, anything else one page.
    bool camera = false;
    bool feeder = false;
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

    // The "/scan" form split at every single blank; nullopt (refused) with fewer than 7 words, or
    // when word 0 is not "/scan" or word 1 not the caller marker. A word that is no number reads
    // as 0.
    static std::optional<ScanArgs> parse(const QString& commandLine);
};

} // namespace vevudu
