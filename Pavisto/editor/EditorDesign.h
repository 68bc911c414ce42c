#pragma once
// The capture editor's design values: its colours, written as the design's colour values
// (0x00BBGGRR), and its sizes in twips (DesignUnits.h).

#include "DesignUnits.h"

namespace pavisto {

namespace design {
// The selection outline and the handles.
constexpr QRgb SelectionBlue = colorRef(0x00EC7A00); // RGB(0, 122, 236)
// Toolbar and style panel.
constexpr QRgb PanelBack = colorRef(0x00FFEEDE);
constexpr QRgb PanelFrame = colorRef(0x00FF8080);
constexpr QRgb SeparatorLine = colorRef(0x00FFC0C0);
constexpr QRgb HoverFill = colorRef(0x00FFD994);
constexpr QRgb HoverBorder = colorRef(0x00FB8F24);
// The handles are squares of this many pixels (60 twips).
constexpr int HandleSize = twipsToPixels(60);
} // namespace design

} // namespace pavisto
