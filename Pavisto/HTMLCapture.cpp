#include "HTMLCapture.h"

#include "Common.h"
#include "ProgramState.h"
#include "support/FileOperator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QPainter>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <unistd.h>

using namespace pavisto;

namespace {

// Applied to the page before it is drawn: no scroll bars on html and body, no body border.
const QString kInjectedScript =
    QStringLiteral("document.getElementsByTagName('html')[0].style.overflow='hidden';"
                   "document.getElementsByTagName('body')[0].style.overflow='hidden';"
                   "document.getElementsByTagName('body')[0].style.border='0';");

// The document's scroll size: the larger of the body's and the root element's, so that content
// outside the body's box (its margins, positioned elements) is part of the picture.
const QString kScrollSizeScript = QStringLiteral(
    "(function(){var b=document.body,e=document.documentElement;if(!b)return null;"
    "return [Math.max(b.scrollWidth,e?e.scrollWidth:0),Math.max(b.scrollHeight,e?e.scrollHeight:0)];})()");

// A column of 1 x 8 pixels in the document, just right of the picture (the view is one pixel
// wider than the page), that every piece moves to its own top and gives the other of two
// colours. A frame that shows it at the view's top in the piece's colour shows the piece: the
// colour tells it from the piece before, the place from a frame drawn before the scroll.
const QString kMarkerScript = QStringLiteral(
    "(function(){var m=document.createElement('div');"
    "m.style.cssText='all:initial!important;display:block!important;position:absolute!important;"
    "left:%1px!important;top:0!important;width:1px!important;height:8px!important;"
    "z-index:2147483647!important;pointer-events:none!important;';"
    "document.documentElement.appendChild(m);window.pavistoMarker=m;return true;})()");
const QString kPieceScript =
    QStringLiteral("(function(){var m=window.pavistoMarker;window.scrollTo(0,%4);"
                   "if(m){var t=window.scrollY;m.style.setProperty('top',t+'px','important');"
                   "t-=m.getBoundingClientRect().top;m.style.setProperty('top',t+'px','important');"
                   "m.style.setProperty('background','rgb(%1,%2,%3)','important');}"
                   "return window.scrollY;})()");
const QRgb kMarkerColours[2] = {qRgb(254, 1, 253), qRgb(1, 254, 2)};

// JPEG cannot hold more rows than this.
constexpr int kMaxPictureHeight = 65500;
// A grab reads the whole piece back from the drawing surface, which takes seconds on a busy
// machine without a graphics card; a piece waits for a few of them, and all pieces of one page
// together no longer than the budget (a picture is taken for every piece all the same).
constexpr int kMarkerWaitMs = 20000;
constexpr int kDrawBudgetMs = 120000;
constexpr int kFrameWaitMs = 250;

// No dialog boxes, no windows, no file choosers from the page; the main frame never leaves the
// web (http and https).
class CapturePage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}
    QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override { return {}; }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        return !isMainFrame || url.scheme() == QLatin1String("http") ||
               url.scheme() == QLatin1String("https");
    }
};

// Counts the frames the view's drawing surface receives from the browser.
class FrameCounter : public QObject {
public:
    explicit FrameCounter(int& frames, QObject* parent) : QObject(parent), m_frames(frames) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++m_frames;
        return QObject::eventFilter(watched, event);
    }

private:
    int& m_frames;
};

bool isWebAddress(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3 &&
           std::abs(qBlue(a) - qBlue(b)) <= 3;
}

QSize withinPiece(QSize size) {
    return {std::clamp(size.width(), 1, HTMLCapture::kMaxPiece),
            std::clamp(size.height(), 1, HTMLCapture::kMaxPiece)};
}

int wholeSecondsSince(std::chrono::steady_clock::time_point t0) {
    return int(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count());
}

} // namespace

void HTMLCapture::PrepareProcess() {
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    else
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

HTMLCapture::HTMLCapture(QObject* parent) : QObject(parent) {
    // Off the record: no cookies, cache or history of the capture are kept, and none of the
    // user's are used.
    m_profile = new QWebEngineProfile(this);
    QWebEngineSettings* settings = m_profile->settings();
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);

    WebBrowser1 = new QWebEngineView();
    WebBrowser1->setAttribute(Qt::WA_DontShowOnScreen);
    WebBrowser1->setPage(new CapturePage(m_profile, WebBrowser1));
    WebBrowser1->resize(300, 300);

    Timer1.setInterval(300);
    connect(&Timer1, &QTimer::timeout, this, &HTMLCapture::Timer1_Timer);
    connect(WebBrowser1, &QWebEngineView::loadStarted, this, [this] { m_loading = true; });
    connect(WebBrowser1, &QWebEngineView::loadProgress, this, [this](int progress) {
        if (progress >= 100)
            Timer1.start();
        else
            PageReady = false;
    });
    connect(WebBrowser1, &QWebEngineView::loadFinished, this, [this] {
        m_loading = false;
        followPageSize();
        Timer1.start();
    });
}

HTMLCapture::~HTMLCapture() {
    delete WebBrowser1; // its page before the profile the page uses
}

QString HTMLCapture::CaptureByUrl(const QString& curl, int minWidth) {
    const QUrl url(curl);
    if (!isWebAddress(url)) {
        RecordError(1, QStringLiteral("not a web address: ") + curl.left(64));
        pavisto::FileOperator::WriteBytesToFile(
            {}, pavisto::FileOperator::ExchangeFile(QStringLiteral("cap.jpg")),
            pavisto::FileOperator::FileMode::Private);
        return QString();
    }

    PageReady = false;
    WebBrowser1->resize(minWidth, WebBrowser1->height());
    WebBrowser1->show(); // off screen: a view never shown draws nothing
    WebBrowser1->load(url);
    const auto t0 = std::chrono::steady_clock::now();

    for (;;) {
        while (wholeSecondsSince(t0) < 15 && !PageReady)
            Delay(100);
        if (wholeSecondsSince(t0) < 10 &&
            (WebBrowser1->height() <= 500 || WebBrowser1->width() <= minWidth)) {
            Delay(100);
            continue;
        }
        break;
    }
    Timer1.stop();

    evaluate(QStringLiteral("if(document.getElementsByTagName('head')[0]){try{") + kInjectedScript +
             QStringLiteral("}catch(e){}}"));
    Delay(5);
    QSize page = pageScrollSize();
    if (page.isValid()) WebBrowser1->resize(withinPiece(page));
    Delay(5);
    if (!page.isValid()) page = WebBrowser1->size();

    QString result;
    pavisto::FileOperator::WriteExchangePicture(drawDocument(page), 90, QStringLiteral("jpg"), result);
    return result;
}

void HTMLCapture::Timer1_Timer() {
    followPageSize();
    if (!m_loading) {
        PageReady = true;
        Timer1.stop();
    }
}

void HTMLCapture::followPageSize() {
    QPointer<QWebEngineView> view = WebBrowser1;
    WebBrowser1->page()->runJavaScript(kScrollSizeScript, QWebEngineScript::ApplicationWorld,
                                       [view](const QVariant& answer) {
                                           const QVariantList size = answer.toList();
                                           if (!view || size.size() != 2) return;
                                           view->resize(withinPiece({size[0].toInt(), size[1].toInt()}));
                                       });
}

QVariant HTMLCapture::evaluate(const QString& script, int timeoutMs) {
    // The answer may come after the wait has given up; it then lands in a state nobody reads.
    struct Answer {
        QVariant value;
        QEventLoop* loop = nullptr;
    };
    auto answer = std::make_shared<Answer>();
    QEventLoop loop;
    answer->loop = &loop;
    bool arrived = false;
    WebBrowser1->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                       [answer](const QVariant& value) {
                                           answer->value = value;
                                           if (answer->loop) answer->loop->exit(1);
                                       });
    QTimer::singleShot(timeoutMs, &loop, [&loop] { loop.exit(0); });
    arrived = loop.exec() == 1;
    answer->loop = nullptr;
    return arrived ? answer->value : QVariant();
}

QSize HTMLCapture::pageScrollSize() {
    const QVariantList size = evaluate(kScrollSizeScript).toList();
    if (size.size() != 2) return {};
    return {size[0].toInt(), size[1].toInt()};
}

QImage HTMLCapture::drawDocument(QSize page) {
    const int width = std::min(page.width(), kMaxPiece);
    const int height = std::min(page.height(), kMaxPictureHeight);
    if (width <= 0 || height <= 0) return {};
    if (!m_frameWatch && WebBrowser1->focusProxy()) {
        m_frameWatch = new FrameCounter(m_framesShown, this);
        WebBrowser1->focusProxy()->installEventFilter(m_frameWatch);
    }

    const int rows = std::min(height, kMaxPiece);
    WebBrowser1->resize(width + 1, rows);
    // A page that does not answer scripts (no document, a script that never ends) gets no marker:
    // its pieces are taken as the view shows them.
    const bool marked = evaluate(kMarkerScript.arg(width)).toBool();
    QElapsedTimer drawing;
    drawing.start();

    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    for (int y = 0, piece = 0; y < height; y += rows, ++piece) {
        const QRgb marker = kMarkerColours[piece % 2];
        const QVariant scrolled =
            evaluate(kPieceScript.arg(qRed(marker)).arg(qGreen(marker)).arg(qBlue(marker)).arg(y));
        const int top = scrolled.isValid() ? scrolled.toInt() : y;
        // Frames that came before the script had run cannot show its change.
        const int framesBefore = m_framesShown;
        const qint64 wait =
            marked ? std::clamp<qint64>(kDrawBudgetMs - drawing.elapsed(), 0, kMarkerWaitMs) : -1;
        const QImage shot = grabWithMarker(marker, framesBefore, QSize(width + 1, rows), wait);
        painter.drawImage(QPoint(0, top), shot, QRect(0, 0, width, rows));
    }
    painter.end();
    return picture;
}

QImage HTMLCapture::grabWithMarker(QRgb marker, int framesBefore, QSize size, qint64 waitMs) {
    QElapsedTimer waited;
    waited.start();
    int seen = framesBefore;
    for (;;) {
        // A grab costs a full read-back of the view: take one only when a new frame has come.
        QElapsedTimer frameWait;
        frameWait.start();
        while (m_framesShown == seen && frameWait.elapsed() < kFrameWaitMs)
            Delay(5);
        seen = m_framesShown;
        QImage shot = WebBrowser1->grab().toImage();
        if (shot.size() != size) shot = shot.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (waitMs < 0 || near(shot.pixel(size.width() - 1, 4), marker)) return shot;
        if (waited.elapsed() >= waitMs) {
            RecordError(2, QStringLiteral("the page did not draw in time"));
            return shot;
        }
    }
}
