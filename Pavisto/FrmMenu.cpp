/*
 * Builds the right-button menu from a fixed table of seventeen captions and commands, hides items
 * by where the click fell, and forwards each click by its index to the SCForm callback. The table
 * index is also the action's slot in SCM_EM and the value Item and SCM_EM_Click receive.
 * Reordering kDesign therefore shifts every index-based rule, including the hidden ranges in
 * MenuItemsShown.
 */
#include "FrmMenu.h"

#include "DesignUnits.h"

namespace pavisto {

namespace {

// The items in their order: caption ("-" a separator) and what they run.
struct ItemDesign {
    const char16_t* caption;
    MenuItem item;
};

constexpr MenuItem toolbar(ToolbarButton button) {
    return {MenuCommand::Toolbar, button};
}
constexpr MenuItem separator{};

constexpr ItemDesign kDesign[FrmMenu::kItems] = {
    {u"画刷工具", toolbar(ToolbarButton::Brush)},
    {u"矩形工具", toolbar(ToolbarButton::Rectangle)},
    {u"椭圆工具", toolbar(ToolbarButton::Ellipse)},
    {u"文字工具", toolbar(ToolbarButton::Text)},
    {u"箭头工具", toolbar(ToolbarButton::Arrow)},
    {u"-", separator},
    {u"撤销编辑", toolbar(ToolbarButton::Undo)},
    {u"恢复编辑", toolbar(ToolbarButton::Redo)},
    {u"-", separator},
    {u"重新选择截图区域", {MenuCommand::Reselect}},
    {u"完成截图", toolbar(ToolbarButton::Finish)},
    {u"复制截图", {MenuCommand::Copy}},
    {u"保存", toolbar(ToolbarButton::Save)},
    {u"-", separator},
    {u"退出截图", toolbar(ToolbarButton::Exit)},
    {u"-", separator},
    {u"关于", {MenuCommand::About}},
};

} // namespace

std::array<bool, 17> MenuItemsShown(MenuPlace place, bool selectionVisible) {
    std::array<bool, 17> shown{};
    shown.fill(true);
    if (place == MenuPlace::DimmedArea) {
        // With a selection, indices 0..8 are hidden: the five tools, a separator, undo, redo and
        // another separator. Without one, 0..13 are hidden, which adds reselect, finish, copy,
        // save and their separator, leaving exit, the last separator and about.
        const int hiddenUpTo = selectionVisible ? 8 : 13;
        for (int i = 0; i <= hiddenUpTo; ++i)
            shown[i] = false;
    }
    return shown;
}

FrmMenu::FrmMenu(QObject* parent) : QObject(parent) {
    SCMenu.setTitle(QStringLiteral("右键菜单"));
    SCMenu.setFont(songFont(9));
    for (int i = 0; i < kItems; ++i) {
        const QString caption = QString::fromUtf16(kDesign[i].caption);
        // "-" marks a separator, which shows no text.
        QAction* item = caption == QStringLiteral("-") ? SCMenu.addSeparator() : SCMenu.addAction(caption);
        connect(item, &QAction::triggered, this, [this, i] { SCM_EM_Click(i); });
        SCM_EM[i] = item;
    }
}

FrmMenu::~FrmMenu() = default;

MenuItem FrmMenu::Item(int index) {
    // An out-of-range index yields the default MenuItem, with command None, the same as a
    // separator.
    return index >= 0 && index < kItems ? kDesign[index].item : MenuItem{};
}

void FrmMenu::PrepareMenu(MenuPlace place, bool selectionVisible,
                          const std::function<QPixmap(int)>& buttonPicture) {
    const std::array<bool, kItems> shown = MenuItemsShown(place, selectionVisible);
    for (int i = 0; i < kItems; ++i) {
        const MenuItem& item = kDesign[i].item;
        // Separators and non-toolbar items get no icon; the picture is looked up by the button's
        // enum value.
        if (buttonPicture && item.command == MenuCommand::Toolbar)
            SCM_EM[i]->setIcon(QIcon(buttonPicture(static_cast<int>(item.button))));
        SCM_EM[i]->setVisible(shown[i]);
    }
}

void FrmMenu::SCM_EM_Click(int Index) {
    if (SCForm) SCForm(Index);
}

} // namespace pavisto
