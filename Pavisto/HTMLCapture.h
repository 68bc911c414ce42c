#pragma once
// HTMLCapture: renders a web page off screen, with its scripts, and turns the whole document into
// one JPEG picture (cap.jpg in the exchange folder). It shows nothing.
//
// Only http and https addresses are loaded: a page may ask for any address, and the capture runs
// as the desktop user, so a local address would hand that user's files to the page.
// The document is drawn at its full scroll size. A document taller than what one frame of the
// browser can draw is drawn in pieces, one scroll position each, and the pieces are put together.

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QVariant>

class QWebEngineProfile;
class QWebEngineView;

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

    // The size of the largest piece drawn at once (pixels); a document taller than this is drawn
    // in several pieces. Wider documents are cut at this width.
    static constexpr int kMaxPiece = 4096;

private:
    // The view follows the page's scroll size (within kMaxPiece) once the script has answered.
    void followPageSize();
    void Timer1_Timer();
    // Runs a script in the capture's own script world (page scripts cannot change what it calls)
    // and waits, serving events, for its result; an invalid value after timeoutMs.
    QVariant evaluate(const QString& script, int timeoutMs = 3000);
    // The document's full scroll size, or an invalid size when the page has no document body.
    QSize pageScrollSize();
    // The document drawn at `page` size, in pieces of at most kMaxPiece rows.
    QImage drawDocument(QSize page);
    // Grabs the view, of `size`, once it shows a frame whose marker column has `marker`'s colour;
    // after waitMs the last frame it showed; with waitMs below 0 the first frame, unchecked.
    // framesBefore: the frame count before the change was asked for.
    QImage grabWithMarker(QRgb marker, int framesBefore, QSize size, qint64 waitMs);

    QWebEngineProfile* m_profile = nullptr;
    QWebEngineView* WebBrowser1 = nullptr;
    QTimer Timer1;
    bool PageReady = false;
    bool m_loading = false; // between the start and the end of a load: the browser is busy
    int m_framesShown = 0;  // frames the view has received from the browser
    QObject* m_frameWatch = nullptr;
};
