#pragma once
// The page address of a web-page capture as it travels through the exchange file: the service
// writes it there for each such run, the program reads it back whole and loads it.
//
// The file is in the ANSI code page and holds one key a line, so the text written is made to
// survive both: control characters (line breaks among them) are left out, as a browser leaves
// them out of a typed address, and every character the code page cannot hold is written
// percent-encoded in UTF-8, which names the same page. An address that comes out longer than
// kMaxBytes is not written at all: the run then finds no address and captures nothing, rather than
// a page that was not asked for.

#include <QString>

namespace pavisto {

struct PageAddress {
    // Bytes of the written text in the ANSI code page, at most. Far above any address a browser
    // sends (servers commonly take 8 KiB), far below what would swell the exchange file.
    static constexpr int kMaxBytes = 32 * 1024;

    // The text to write for the address the page gave; "" when it is too long.
    static QString ForExchange(const QString& address);
};

} // namespace pavisto
