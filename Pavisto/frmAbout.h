#pragma once
// The about box of the capture program: the product, its version and the maker's lines. It closes
// by itself 10 seconds after it opened, or at a click anywhere on it.

#include <QDialog>

class QLabel;
class QTimer;

namespace pavisto {

class frmAbout : public QDialog {
    Q_OBJECT
public:
    // Builds the box centred on the primary screen, on top of other windows, with the version of
    // the running program ("版本 " and its major, minor and revision numbers), and sets the
    // program-wide mouse cursor back to the arrow.
    explicit frmAbout(QWidget* parent = nullptr);

    QLabel* picIcon;
    QLabel* BtnClose;
    QLabel* lblTitle;
    QLabel* lblVersion;
    QLabel* lblDescription;
    QLabel* Label1;
    QLabel* Label2;
    QTimer* Timer1; // 10 s, single shot: closes the box

    // "版本 " followed by "major.minor.revision" of a version text ("1.2" gives "版本 1.2.0").
    static QString VersionText(const QString& version);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace pavisto
