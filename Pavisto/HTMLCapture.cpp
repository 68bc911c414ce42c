#include "HTMLCapture.h"

#include "PavistoExchange.h"
#include "ProgramState.h"
#include "shared/Common.h"
#include "support/FileOperator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QPointer>
#include <QQuickWindow>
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

namespace pavisto {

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

// A column of 1 x (at most) 8 pixels in the bottom right corner of the view, just right of the
// picture (the view is one pixel wider than the page). A frame that shows it in its colour was
// drawn after the script ran and covers the view's whole size. The document is shown from its top
// left, where a page that scrolled itself (to an anchor) would not be.
const QString kMarkerScript = QStringLiteral(
    "(function(){window.scrollTo(0,0);var m=document.createElement('div');"
    "m.style.cssText='all:initial!important;display:block!important;position:absolute!important;"
    "left:%1px!important;top:%2px!important;width:1px!important;height:%6px!important;"
    "background:rgb(%3,%4,%5)!important;z-index:2147483647!important;pointer-events:none!important;';"
    "document.documentElement.appendChild(m);return true;})()");
const QRgb kMarkerColour = qRgb(254, 1, 253);
constexpr int kMarkerHeight = 8;

// JPEG cannot hold more rows or columns than HTMLCapture::kMaxSide.
static_assert(HTMLCapture::kMaxSide <= 65500);
// The browser draws a view of this size in a few seconds; on a busy machine without a graphics
// card it may take several times that.
constexpr int kMarkerWaitMs = 60000;
// A page that answers no scripts gets no marker: its frame is taken after this pause.
constexpr int kUnmarkedWaitMs = 1000;
// The frame is copied out in tiles of at most this many pixels on a side, so no copy of the whole
// view is made besides the picture.
constexpr int kTile = 4096;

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

bool isWebAddress(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3 &&
           std::abs(qBlue(a) - qBlue(b)) <= 3;
}

QSize followed(QSize size, int limit) {
    return {std::clamp(size.width(), 1, limit), std::clamp(size.height(), 1, limit)};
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
    // Drawn through OpenGL, a frame taller or wider than the largest texture (16384 pixels under
    // Xvfb) comes out black; drawn in software, the view may be as large as the whole page.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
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
        FileOperator::WriteBytesToFile({}, FileOperator::ExchangeFile(exchange::kPicture),
                                       FileOperator::FileMode::Private);
        return QString();
    }

    PageReady = false;
    m_following = true;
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
    m_following = false;

    evaluate(QStringLiteral("if(document.getElementsByTagName('head')[0]){try{") + kInjectedScript +
             QStringLiteral("}catch(e){}}"));
    Delay(5);
    QSize page = pageScrollSize();
    if (!page.isValid()) page = WebBrowser1->size();
    const QSize size = PictureSize(page);
    if (size != page)
        RecordError(4,
                    QStringLiteral("the page is %1 x %2 pixels, more than a picture may hold: cut to %3 x %4")
                        .arg(page.width())
                        .arg(page.height())
                        .arg(size.width())
                        .arg(size.height()));

    QString result;
    FileOperator::WriteExchangePicture(drawDocument(size), 90, QStringLiteral("jpg"), result);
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
    WebBrowser1->page()->runJavaScript(
        kScrollSizeScript, QWebEngineScript::ApplicationWorld, [this, view](const QVariant& answer) {
            const QVariantList size = answer.toList();
            if (!view || !m_following || size.size() != 2) return;
            view->resize(followed({size[0].toInt(), size[1].toInt()}, kFollowLimit));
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

QSize HTMLCapture::PictureSize(QSize page) {
    const int width = std::clamp(page.width(), 0, kMaxSide);
    if (width == 0 || page.height() <= 0) return {width, std::max(page.height(), 0)};
    const qint64 rows = std::min<qint64>({page.height(), kMaxSide, kMaxPixels / width});
    return {width, int(rows)};
}

QImage HTMLCapture::drawDocument(QSize size) {
    if (size.isEmpty()) return {};
    const QSize view(size.width() + 1, size.height());
    WebBrowser1->resize(view);
    Delay(5);
    // A page that does not answer scripts (no document, a script that never ends) gets no marker:
    // it is taken as the view shows it.
    const int markerRows = std::min(kMarkerHeight, size.height());
    const bool marked = evaluate(kMarkerScript.arg(size.width())
                                     .arg(size.height() - markerRows)
                                     .arg(qRed(kMarkerColour))
                                     .arg(qGreen(kMarkerColour))
                                     .arg(qBlue(kMarkerColour))
                                     .arg(markerRows))
                            .toBool();
    if (!marked)
        Delay(kUnmarkedWaitMs);
    else if (!waitForMarker(QRect(size.width(), size.height() - markerRows, 1, markerRows), kMarkerWaitMs))
        RecordError(2, QStringLiteral("the page did not draw in time"));

    QImage picture(size, QImage::Format_RGB32);
    if (picture.isNull()) {
        RecordError(
            5,
            QStringLiteral("no memory for a picture of %1 x %2 pixels").arg(size.width()).arg(size.height()));
        return {};
    }
    picture.fill(Qt::white);
    QPainter painter(&picture);
    for (int y = 0; y < size.height(); y += kTile)
        for (int x = 0; x < size.width(); x += kTile) {
            const QRect tile(x, y, std::min(kTile, size.width() - x), std::min(kTile, size.height() - y));
            WebBrowser1->render(&painter, tile.topLeft(), QRegion(tile));
        }
    painter.end();
    return picture;
}

bool HTMLCapture::waitForMarker(const QRect& marker, qint64 waitMs) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const QImage shot = WebBrowser1->grab(marker).toImage();
        if (!shot.isNull() && near(shot.pixel(0, shot.height() / 2), kMarkerColour)) return true;
        if (waited.elapsed() >= waitMs) return false;
        Delay(50);
    }
}

} // namespace pavisto
