#include "FrmMenu.h"

#include "DesignUnits.h"

namespace pavisto {

namespace {

const char16_t* const kCaptions[FrmMenu::kItems] = {
    u"画刷工具", u"矩形工具",         u"椭圆工具", u"文字工具", u"箭头工具", u"-", u"撤销编辑", u"恢复编辑",
    u"-",        u"重新选择截图区域", u"完成截图", u"复制截图", u"保存",     u"-", u"退出截图", u"-",
    u"关于"};

// The toolbar button behind each item, -1 where the item has no button picture.
constexpr int kItemButton[FrmMenu::kItems] = {9, 8, 7, 6, 5, -1, 4, 3, -1, -1, 0, -1, 2, -1, 1, -1, -1};

} // namespace

std::array<bool, 17> MenuItemsShown(MenuPlace place, bool selectionVisible) {
    std::array<bool, 17> shown{};
    shown.fill(true);
    if (place == MenuPlace::DimmedArea) {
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
        const QString caption = QString::fromUtf16(kCaptions[i]);
        // "-" marks a separator, which shows no text.
        QAction* item = caption == QStringLiteral("-") ? SCMenu.addSeparator() : SCMenu.addAction(caption);
        connect(item, &QAction::triggered, this, [this, i] { SCM_EM_Click(i); });
        SCM_EM[i] = item;
    }
}

FrmMenu::~FrmMenu() = default;

int FrmMenu::ItemButton(int index) {
    return index >= 0 && index < kItems ? kItemButton[index] : -1;
}

void FrmMenu::PrepareMenu(MenuPlace place, bool selectionVisible,
                          const std::function<QPixmap(int)>& buttonPicture) {
    const std::array<bool, kItems> shown = MenuItemsShown(place, selectionVisible);
    for (int i = 0; i < kItems; ++i) {
        if (buttonPicture && kItemButton[i] >= 0) SCM_EM[i]->setIcon(QIcon(buttonPicture(kItemButton[i])));
        SCM_EM[i]->setVisible(shown[i]);
    }
}

void FrmMenu::SCM_EM_Click(int Index) {
    if (SCForm) SCForm(Index);
}

} // namespace pavisto
