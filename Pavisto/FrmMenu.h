#pragma once
// The host of the capture editor's right-button menu: the menu SCMenu with its seventeen items
// SCM_EM(0..16), and SCForm, the editor that receives every item click.

#include "ToolbarButton.h"

#include <QMenu>
#include <QObject>
#include <QPixmap>

#include <array>
#include <functional>

namespace pavisto {

// Where the right button was pressed: on the picture inside the selection, or on the dimmed screen.
enum class MenuPlace { Picture, DimmedArea };

// Which items the menu shows, by index. On the picture every item. On the dimmed area the tools,
// undo and redo are hidden while a selection is shown; without one only the exit item, the last
// separator and the about item stay.
std::array<bool, 17> MenuItemsShown(MenuPlace place, bool selectionVisible);

// What a menu item runs.
enum class MenuCommand {
    None,     // a separator, or an index outside the menu
    Toolbar,  // the toolbar command of its button, whose picture it shows
    Reselect, // back to the first history entry, then the toolbar's undo
    Copy,     // the selection copied to the clipboard
    About,    // the about box
};

struct MenuItem {
    MenuCommand command = MenuCommand::None;
    ToolbarButton button = ToolbarButton::Finish; // for MenuCommand::Toolbar
};

class FrmMenu : public QObject {
    Q_OBJECT
public:
    static constexpr int kItems = 17;

    explicit FrmMenu(QObject* parent = nullptr);
    ~FrmMenu() override;

    // What item `index` runs.
    static MenuItem Item(int index);

    // Gives every item that runs a toolbar command that button's picture (`buttonPicture(button)`),
    // and makes the items shown in `place` visible and the others hidden.
    void PrepareMenu(MenuPlace place, bool selectionVisible,
                     const std::function<QPixmap(int)>& buttonPicture);

    // Forwards an item click to SCForm; without one the click does nothing.
    void SCM_EM_Click(int Index);

    QMenu SCMenu;
    std::array<QAction*, kItems> SCM_EM{};
    // The editor that receives item clicks (its SCM_EM_Click).
    std::function<void(int Index)> SCForm;
};

} // namespace pavisto
