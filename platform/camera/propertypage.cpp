// The property page: one input per device setting, each change applied at once.
#include "camera.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace camera {

namespace {

// Builds a slider with the value shown beside it. The page step is a tenth of the range but never
// less than one step, e.g. range 0..255 with step 1 gives 25, while range 0..5 with step 1 gives
// 1.
QWidget* integerInput(Camera& camera, const Control& control, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    auto* slider = new QSlider(Qt::Horizontal, box);
    slider->setObjectName(control.name);
    slider->setRange(control.minimum, control.maximum);
    slider->setSingleStep(control.step);
    slider->setPageStep(std::max(control.step, (control.maximum - control.minimum) / 10));
    slider->setValue(control.value);
    slider->setMinimumWidth(200);
    auto* shown = new QLabel(QString::number(control.value), box);
    // Wide enough for a five-digit negative number, so the row keeps its width as the value's
    // digit count changes.
    shown->setMinimumWidth(shown->fontMetrics().horizontalAdvance(QStringLiteral("-00000")));
    row->addWidget(slider);
    row->addWidget(shown);
    const quint32 id = control.id;
    // The id is copied because `control` refers into the caller's local list, which is gone once
    // the page is built; the camera is held by reference and must outlive the page. Each slider
    // move updates the label and is applied to the camera at once.
    QObject::connect(slider, &QSlider::valueChanged, box, [&camera, id, shown](int value) {
        shown->setText(QString::number(value));
        camera.setControl(id, value);
    });
    return box;
}

// Empty item names are skipped, and each kept entry carries its own control value rather than its
// list position: minimum 1 with items {"", "Low", "High"} gives Low = 2 and High = 3. When no
// entry matches the current value, the list's default selection stays.
QWidget* menuInput(Camera& camera, const Control& control, QWidget* parent) {
    auto* list = new QComboBox(parent);
    list->setObjectName(control.name);
    for (int i = 0; i < control.items.size(); ++i) {
        if (control.items[i].isEmpty()) continue;
        list->addItem(control.items[i], control.minimum + i);
        if (control.minimum + i == control.value) list->setCurrentIndex(list->count() - 1);
    }
    const quint32 id = control.id;
    // activated fires only on a user's choice and not on the setCurrentIndex above, so building
    // the list sends nothing to the camera.
    QObject::connect(list, &QComboBox::activated, list, [&camera, id, list](int index) {
        camera.setControl(id, list->itemData(index).toInt());
    });
    return list;
}

// Any nonzero value shows as checked; each toggle sends 1 or 0.
QWidget* booleanInput(Camera& camera, const Control& control, QWidget* parent) {
    auto* check = new QCheckBox(parent);
    check->setObjectName(control.name);
    check->setChecked(control.value != 0);
    const quint32 id = control.id;
    QObject::connect(check, &QCheckBox::toggled, check,
                     [&camera, id](bool on) { camera.setControl(id, on ? 1 : 0); });
    return check;
}

} // namespace

// Shows the dialog without a modal loop and returns at once. With WA_DeleteOnClose set, the
// returned pointer is no longer valid once the user closes the page. Rows follow the order of
// camera.controls().
QWidget* showPropertyPage(Camera& camera, QWidget* parent) {
    auto* page = new QDialog(parent);
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->setWindowTitle(camera.name() + QStringLiteral(" 属性"));
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    const QList<Control> controls = camera.controls();
    for (const Control& control : controls) {
        QWidget* input = nullptr;
        switch (control.kind) {
        case Control::Kind::Integer:
            input = integerInput(camera, control, page);
            break;
        case Control::Kind::Menu:
            input = menuInput(camera, control, page);
            break;
        case Control::Kind::Boolean:
            input = booleanInput(camera, control, page);
            break;
        }
        form->addRow(control.name, input);
    }
    // With no controls, a note stands below the empty form instead.
    if (controls.isEmpty()) layout->addWidget(new QLabel(QStringLiteral("此摄像头没有可调节的属性。"), page));
    auto* buttons = new QDialogButtonBox(page);
    QPushButton* close = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    // Closing through the button deletes the dialog, as WA_DeleteOnClose is set.
    QObject::connect(close, &QPushButton::clicked, page, &QDialog::close);
    layout->addWidget(buttons);
    page->show();
    return page;
}

} // namespace camera
