/*
 * Builds the two modal dialogs the scanner layer shows itself: a list of sources to pick from, and
 * a form with the open device's scan mode and resolution. Both dialogs stay above other windows
 * and share one OK/Cancel row whose OK text each dialog sets. The source list keeps each device's
 * name in the item's user data, so the caption shown can differ from the name returned. The
 * settings form reads the device's values through the options helpers before exec() and writes the
 * user's choices only after the dialog is accepted.
 */
#include "Dialogs.h"

#include "SaneOptions.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <sane/saneopts.h>

#include <cmath>

namespace twain {
namespace {

// The dialogs come up for a page in a browser: they stay above it, as the scanner program's own
// window does.
void keepOnTop(QDialog& dialog) {
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
}

// Both buttons are children of the dialog, which deletes them. OK accepts and Cancel rejects, and
// that is what exec() returns to the callers.
QDialogButtonBox* buttons(QDialog& dialog, const QString& okText) {
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    box->button(QDialogButtonBox::Ok)->setText(okText);
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    return box;
}

// Shows "vendor model (name)", or only the device name when vendor and model are both empty.
// trimmed() drops the joining space when one of them is empty, so vendor "" and model "X" give "X
// (name)".
QString caption(const Source& s) {
    const QString product = (s.vendor + u' ' + s.model).trimmed();
    return product.isEmpty() ? s.name : product + QStringLiteral(" (") + s.name + u')';
}

} // namespace

std::optional<QString> chooseSource(QWidget* owner, const QList<Source>& sources, const QString& current) {
    QDialog dialog(owner);
    dialog.setWindowTitle(QString::fromUtf8(kSelectTitle));
    keepOnTop(dialog);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(
        sources.isEmpty() ? QStringLiteral("没有找到扫描仪。") : QStringLiteral("扫描仪："), &dialog));
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("sources"));
    for (const Source& s : sources) {
        auto* item = new QListWidgetItem(caption(s), list);
        item->setData(Qt::UserRole, s.name);
        // When more than one entry has the name `current`, the last match stays selected.
        if (s.name == current) list->setCurrentItem(item);
    }
    // With no match for `current`, the first row is preselected so OK returns a source without a
    // click. With an empty list nothing is selected.
    if (!list->currentItem() && list->count() > 0) list->setCurrentRow(0);
    layout->addWidget(list);
    QDialogButtonBox* box = buttons(dialog, QStringLiteral("选择"));
    // With no sources OK stays disabled, so only Cancel can end the dialog and the result is
    // nullopt.
    box->button(QDialogButtonBox::Ok)->setEnabled(!sources.isEmpty());
    layout->addWidget(box);
    // A double click accepts the dialog the same way OK does.
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    dialog.resize(420, 260);
    // The currentItem check also covers an accepted dialog whose list is empty.
    if (dialog.exec() != QDialog::Accepted || !list->currentItem()) return std::nullopt;
    return list->currentItem()->data(Qt::UserRole).toString();
}

bool adjustSettings(QWidget* owner, SANE_Handle handle, const QString& name) {
    QDialog dialog(owner);
    dialog.setWindowTitle(QString::fromUtf8(kSettingsTitle));
    keepOnTop(dialog);
    auto* form = new QFormLayout(&dialog);
    form->addRow(QStringLiteral("扫描仪："), new QLabel(name, &dialog));

    // `mode` stays null when the device has no active scan-mode option with a string list. Then no
    // row is shown and nothing is set after exec().
    QComboBox* mode = nullptr;
    const QStringList modes = options::stringList(handle, SANE_NAME_SCAN_MODE);
    if (!modes.isEmpty()) {
        mode = new QComboBox(&dialog);
        mode->setObjectName(QStringLiteral("mode"));
        mode->addItems(modes);
        mode->setCurrentText(options::stringValue(handle, SANE_NAME_SCAN_MODE));
        form->addRow(QStringLiteral("颜色模式："), mode);
    }

    // A device that offers a list gets a list; a range gets a number field.
    QComboBox* resolutionList = nullptr;
    QSpinBox* resolutionRange = nullptr;
    const auto allowed = options::allowed(handle, SANE_NAME_SCAN_RESOLUTION);
    // An unreadable resolution reads as 0.
    const double current = options::number(handle, SANE_NAME_SCAN_RESOLUTION).value_or(0);
    if (allowed && !allowed->isRange && !allowed->list.isEmpty()) {
        resolutionList = new QComboBox(&dialog);
        for (double v : allowed->list)
            resolutionList->addItem(QString::number(v), v);
        // findData gives -1 when the current resolution is not in the list or was unreadable, so
        // the first entry is chosen instead.
        resolutionList->setCurrentIndex(std::max(0, resolutionList->findData(current)));
        form->addRow(QStringLiteral("分辨率 (dpi)："), resolutionList);
    } else if (allowed) {
        resolutionRange = new QSpinBox(&dialog);
        // ceil and floor keep the whole-number spin box inside the device's range, so a minimum of
        // 74.5 and a maximum of 600.7 become 75..600. The range's step is not applied here;
        // setNumber snaps to it later.
        resolutionRange->setRange(int(std::ceil(allowed->min)), int(std::floor(allowed->max)));
        resolutionRange->setValue(int(std::lround(current)));
        form->addRow(QStringLiteral("分辨率 (dpi)："), resolutionRange);
    }
    // Nothing else is added after the resolution widget, so the last row so far is the resolution
    // row.
    if (resolutionList || resolutionRange)
        form->itemAt(form->rowCount() - 1, QFormLayout::FieldRole)
            ->widget()
            ->setObjectName(QStringLiteral("resolution"));

    form->addRow(buttons(dialog, QStringLiteral("扫描")));
    // On Cancel every option stays as it was, because nothing is written before this point.
    if (dialog.exec() != QDialog::Accepted) return false;
    // The results of setString and setNumber are not checked, so true only means the user accepted
    // the dialog.
    if (mode) options::setString(handle, SANE_NAME_SCAN_MODE, mode->currentText());
    if (resolutionList)
        options::setNumber(handle, SANE_NAME_SCAN_RESOLUTION, resolutionList->currentData().toDouble());
    // setNumber moves the value to the nearest allowed one, so a spin-box value between steps is
    // rounded to a step.
    if (resolutionRange) options::setNumber(handle, SANE_NAME_SCAN_RESOLUTION, resolutionRange->value());
    return true;
}

} // namespace twain
