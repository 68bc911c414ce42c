#pragma once
// How test failures show a selection rectangle.

#include "SelectionGeometry.h"

#include <ostream>

namespace pavisto {
inline void PrintTo(const SelRect& r, std::ostream* os) {
    *os << "(" << r.Left << ", " << r.Top << ", " << r.Width << " x " << r.Height << ")";
}
} // namespace pavisto
