#pragma once
// The camera window's rules, apart from any window: which camera it opens, the captions it shows,
// where its parts go when it is resized, and how a camera frame becomes a picture.

#include "camera.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

namespace vevudu::CameraRules {

// Design sizes are given in twips, 15 to a pixel.
constexpr int Twips(int twips) {
    return (twips * 2 + 15) / 30;
}

// The window's size when it opens, its least size, and the width of the control panel, in pixels.
inline constexpr QSize kOpeningSize{Twips(11370), Twips(6540)};
inline constexpr QSize kMinimumSize{600, 360};
inline constexpr int kPanelWidth = Twips(2532);

// The camera the window opens, among the cameras named `names` in list order: the last one whose
// name, without NUL characters, lower-cased and trimmed, equals `saved` lower-cased and trimmed;
// without one, the first whose lower-cased name holds "zm"; without either, camera 0.
int ChooseCamera(const QStringList& names, const QString& saved);

// The list entry of `captions` to select for the saved format caption `saved`: the last entry
// equal to it, or -1 when none is or `saved` is blank (the camera then keeps its default format).
int SavedFormatIndex(const QStringList& captions, const QString& saved);

// The rotation after one press of the rotate button, and the button's caption for a rotation
// ("旋转90°").
int NextRotation(int rotation);
QString RotateCaption(int rotation);

// Where the preview and the control panel go in a window whose inner size is `inner`: the
// preview 5 pixels from the top left, as high as the window less 10 and as wide as the window
// less the panel less 15; the panel 5 pixels from the right edge, 1 from the top, as high as the
// window less 2.
struct Layout {
    QRect preview;
    QRect panel;
};
Layout ResizeLayout(const QSize& inner, int panelWidth);

// The frame (see camera::Frame for its layout) as a picture of the same size, upright and in its
// true colours. A null picture for a null frame or one whose bytes do not match its size.
QImage FrameToImage(const camera::Frame& frame);

} // namespace vevudu::CameraRules
