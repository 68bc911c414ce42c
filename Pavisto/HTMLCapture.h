#pragma once
// HTMLCapture: renders a web page off screen, with its scripts, and turns the whole document into
// one JPEG picture (cap.jpg in the exchange folder). It shows nothing.
//
// Only http and https addresses are loaded: a page may ask for any address, and the capture runs
// as the desktop user, so a local address would hand that user's files to the page.
// The document is drawn once, at its full scroll size: the view is made as large as the document,
// so the page is laid out as in a window of that size (an element fixed to the window appears
// once), and the browser's frame is copied out in tiles. Drawing runs in software, which, unlike
// OpenGL's textures (16384 pixels a side under Xvfb), draws a frame of any size within the bounds
// kept here: a picture is at most kMaxSide pixels on each side and kMaxPixels in all, and a
// larger page is cut to that (its top left), with the reason recorded.

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QVariant>

class QWebEngineProfile;
class QWebEngineView;

namespace pavisto {

class HTMLCapture : public QObject {
    Q_OBJECT
public:
    // Sets up the process for the web engine; call before the QApplication is created. The
    // engine's sandbox stays on; a process running as root cannot use it and runs the engine
    // without it.
    static void PrepareProcess();

    explicit HTMLCapture(QObject* parent = nullptr);
    ~HTMLCapture() override;

    // Loads the address into a view `minWidth` pixels wide, waits until the page has loaded (at
    // most 15 s after the navigation began) and, until 10 s after it began, for the view to grow
    // beyond 500 pixels high and `minWidth` wide; then hides the page's scroll bars and border,
    // draws the whole document and writes it to cap.jpg as JPEG at quality 90. Returns the
    // picture's base64 text. An address that is not http or https is not loaded: cap.jpg is left
    // empty and the result is empty, as it is when the picture cannot be encoded.
    QString CaptureByUrl(const QString& curl, int minWidth = 600);

    // The largest picture: JPEG holds at most 65500 pixels on a side, and the browser's frame,
    // its copies and the picture take about 4 bytes a pixel each (some 1.5 GB at this bound).
    static constexpr int kMaxSide = 65500;
    static constexpr qint64 kMaxPixels = qint64(64) * 1024 * 1024;

    // The size of the picture of a document of `page` size: the page itself when it fits the
    // bounds above, else its top left part that does (the whole width where that fits).
    static QSize PictureSize(QSize page);

private:
    // While the page loads, the view follows its scroll size up to kFollowLimit on each side:
    // enough for the wait's growth test, and a page whose height follows the window's cannot
    // make it grow without end.
    static constexpr int kFollowLimit = 4096;

    void followPageSize();
    void Timer1_Timer();
    // Runs a script in the capture's own script world (page scripts cannot change what it calls)
    // and waits, serving events, for its result; an invalid value after timeoutMs.
    QVariant evaluate(const QString& script, int timeoutMs = 3000);
    // The document's full scroll size, or an invalid size when the page has no document body.
    QSize pageScrollSize();
    // The document drawn at `size`, with the view made that large first.
    QImage drawDocument(QSize size);
    // Waits, serving events, until the view shows a frame with the marker where `marker` lies in
    // the view's bottom right corner: a frame drawn after the view took its size and the script
    // that placed the marker had run. False when none came within waitMs.
    bool waitForMarker(const QRect& marker, qint64 waitMs);

    QWebEngineProfile* m_profile = nullptr;
    QWebEngineView* WebBrowser1 = nullptr;
    QTimer Timer1;
    bool PageReady = false;
    bool m_loading = false;   // between the start and the end of a load: the browser is busy
    bool m_following = false; // the view follows the page's size (until the drawing begins)
};

} // namespace pavisto
