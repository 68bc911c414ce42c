/*
 * Turns the editor's selection into a pixel rectangle, cuts it from the annotated picture into the
 * exchange file, saves a copy through a Qt file dialog with its own overwrite question, and puts
 * the cut on the clipboard. CutdSave loops between the dialog and the question until the user
 * picks a new file, agrees to overwrite, or cancels; only then is the picture encoded by the
 * chosen path's extension and written, with a warning box when that fails.
 */
#include "CaptureOutput.h"

#include "PavistoExchange.h"
#include "SelectionGeometry.h"
#include "support/FileOperator.h"
#include "support/ImageUtils.h"
#include "support/OnTop.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QStandardPaths>

namespace pavisto::CaptureOutput {

namespace {

// Where the dialog opens first: the user's pictures folder, else the home folder.
QString StartFolder() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return QDir(pictures).exists() ? pictures : QDir::homePath();
}

} // namespace

// Right and bottom are rounded from the sums, not from width and height; e.g. left 10.5 and width
// 20.5 give left 10 and right 31, so width 21.
QRect CutRect(const QRectF& selection) {
    const int left = wholePixel(selection.left());
    const int top = wholePixel(selection.top());
    const int right = wholePixel(selection.left() + selection.width());
    const int bottom = wholePixel(selection.top() + selection.height());
    return QRect(left, top, right - left, bottom - top);
}

Cut ScrnCap(const QImage& working, const QRect& rect, const QString& picType, int quality) {
    Cut cut;
    cut.PicCutResult = working.copy(rect);
    // The write's result is not checked here; the caller learns of an encoding failure only from
    // an empty LastImageBase64.
    FileOperator::WriteExchangePicture(cut.PicCutResult, quality, picType, cut.LastImageBase64);
    return cut;
}

QString SaveName(const QDateTime& now) {
    return exchange::kProgramName + now.toString(QStringLiteral("yyyyMMddHHmmss"));
}

QString PicTypeFromPath(const QString& path) {
    // A path shorter than four characters gives itself whole and falls to jpg; e.g. "shot.PNG"
    // gives ".png" and png, "shot.jpeg" gives "jpeg" and jpg.
    const QString ending = path.right(4).toLower();
    if (ending == QStringLiteral(".png")) return QStringLiteral("png");
    if (ending == QStringLiteral(".gif")) return QStringLiteral("gif");
    return QStringLiteral("jpg");
}

QStringList SaveFilters() {
    return {QStringLiteral("图像文件(*.png)"), QStringLiteral("图像文件(*.gif)"),
            QStringLiteral("图像文件(*.jpg)"), QStringLiteral("所有文件(*.*)")};
}

bool CutdSave(QWidget* owner, const QImage& cut, const QString& picType, int quality) {
    QFileDialog dialog(owner, QStringLiteral("截屏图像保存为"));
    KeepOnTop(&dialog);
    // Qt's own dialog looks and behaves the same on every desktop; the overwrite question is ours.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(SaveFilters());
    dialog.selectNameFilter(SaveFilters().first());
    // This suffix is added only when the typed name has none; the written type still comes from
    // the final path's extension.
    dialog.setDefaultSuffix(picType);
    dialog.setDirectory(StartFolder());
    dialog.selectFile(SaveName(QDateTime::currentDateTime()));

    QString path;
    // Each pass reruns the same dialog object, so folder, filter and the last chosen name stay as
    // the user left them.
    for (;;) {
        if (dialog.exec() != QDialog::Accepted) return false;
        path = dialog.selectedFiles().value(0);
        // An accepted dialog without a selected file is treated as a cancel.
        if (path.isEmpty()) return false;
        if (!FileOperator::FileExists(path)) break;
        QMessageBox question(QMessageBox::Question, exchange::kProgramName,
                             QStringLiteral("该文件已存在，是否覆盖！"), QMessageBox::Yes | QMessageBox::No,
                             &dialog);
        question.setDefaultButton(QMessageBox::No);
        KeepOnTop(&question);
        if (question.exec() == QMessageBox::Yes) break;
        // After No, the refused name is proposed again so the user can edit it rather than type it
        // anew.
        dialog.selectFile(path);
    }

    // Encoding follows the chosen path, not picType: a file named .png is written as PNG even when
    // the run's type is jpg.
    const QByteArray bytes = ImageUtils::PictureToBytes(cut, quality, PicTypeFromPath(path));
    // An empty encoding is reported to the user the same way as a failed write.
    if (bytes.isEmpty() || !FileOperator::WriteBytesToFile(bytes, path, FileOperator::FileMode::Usual)) {
        QMessageBox box(
            QMessageBox::Warning, exchange::kProgramName,
            QStringLiteral("截屏图像未能保存到\n%1\n请确认该文件夹可以写入、磁盘空间充足后重新保存。")
                .arg(QDir::toNativeSeparators(path)),
            QMessageBox::Ok, owner);
        KeepOnTop(&box);
        box.exec();
        return false;
    }
    return true;
}

void CopyToClipboard(const QImage& cut) {
    QGuiApplication::clipboard()->setImage(cut);
}

} // namespace pavisto::CaptureOutput
