#pragma once
// Driving the modal windows a call opens (the save dialog, the overwrite question, an error box,
// the about box) the way a user would: each step acts on the next modal window that comes up.

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace ModalSteps {

using Step = std::function<void(QWidget* modal)>;

// Runs `run`; meanwhile every modal window that comes up gets the next step, in order. Fails the
// test when a step is left over.
inline void Run(std::deque<Step> steps, const std::function<void()>& run) {
    QTimer driver;
    QWidget* handled = nullptr;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == handled || steps.empty()) return;
        handled = modal;
        const Step step = steps.front();
        steps.pop_front();
        step(modal);
    });
    driver.start(10);
    run();
    EXPECT_TRUE(steps.empty()) << steps.size() << " windows did not come up";
}

// The save dialog: types `path` as the file name and accepts it.
inline Step ChooseFile(const QString& path) {
    return [path](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_TRUE(dialog) << modal->metaObject()->className();
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        QMetaObject::invokeMethod(dialog, "accept");
    };
}

// The save dialog: cancelled.
inline Step CancelDialog() {
    return [](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_TRUE(dialog) << modal->metaObject()->className();
        QMetaObject::invokeMethod(dialog, "reject");
    };
}

// A message box: answered with `button`; its text goes to `text` when given.
inline Step Answer(QMessageBox::StandardButton button, QString* text = nullptr) {
    return [button, text](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_TRUE(box) << modal->metaObject()->className();
        if (text) *text = box->text();
        box->button(button)->click();
    };
}

} // namespace ModalSteps
