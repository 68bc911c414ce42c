#pragma once
// The capture editor's picture converter: a picture written into a property bag under the name
// "pic" and read back. The bag never leaves the program's memory; ReadP gives back exactly the
// picture that WriteP stored (size, pixel format, colour table and every pixel).

#include <QByteArray>
#include <QImage>

namespace pavisto {

class EditPropertyBag {
public:
    // How the pixels are kept inside the bag.
    enum class Packing {
        Raw,  // the scan lines as they are
        Zlib, // the scan lines through zlib at its fastest level
    };

    // A new bag holding `pic` under "pic"; the bag's whole contents. A null picture gives a bag
    // that reads back as a null picture.
    QByteArray WriteP(const QImage& pic, Packing packing = Packing::Zlib) const;

    // The picture stored under "pic" in `bytes`; a null picture when the bytes are no bag written
    // by WriteP or hold no "pic".
    QImage ReadP(const QByteArray& bytes) const;
};

} // namespace pavisto
