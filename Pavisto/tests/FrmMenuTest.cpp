// The popup host: which items show where, their pictures, and the forwarding of clicks.

#include "FrmMenu.h"

#include "EventWait.h"

#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace pavisto;

// Builds seventeen flags that are false before firstShown and true from it on, so ShownFrom(9)
// leaves items 0 to 8 hidden.
std::array<bool, 17> ShownFrom(int firstShown) {
    std::array<bool, 17> shown{};
    for (int i = 0; i < 17; ++i)
        shown[i] = i >= firstShown;
    return shown;
}

// Each place and selection state shows a tail of the 17 items: the picture shows them all, and the
// dimmed area shows from item 9 with a selection and from item 14 without one. The host's actions
// must agree with MenuItemsShown.
TEST(FrmMenuTest, ItemsShownByPlace) {
    struct Case {
        MenuPlace place;
        bool selection;
        int firstShown;
    };
    for (const Case& c : {Case{MenuPlace::Picture, true, 0}, Case{MenuPlace::DimmedArea, true, 9},
                          Case{MenuPlace::DimmedArea, false, 14}}) {
        EXPECT_EQ(MenuItemsShown(c.place, c.selection), ShownFrom(c.firstShown)) << c.firstShown;
        FrmMenu host;
        host.PrepareMenu(c.place, c.selection, {});
        for (int i = 0; i < 17; ++i)
            EXPECT_EQ(host.SCM_EM[i]->isVisible(), i >= c.firstShown) << i;
    }
}

TEST(FrmMenuTest, ItemsCarryTheirButtonsPictures) {
    FrmMenu host;
    // Button b's picture is a square of grey b * 20.
    host.PrepareMenu(MenuPlace::Picture, true, [](int button) {
        QPixmap picture(16, 16);
        picture.fill(QColor(button * 20, button * 20, button * 20));
        return picture;
    });
    // These item-to-button pairs are what the pictures must follow. The red channel of an item's
    // centre pixel recovers its button, so grey 160 means button 8.
    const std::vector<std::pair<int, int>> itemButton = {{0, 9}, {1, 8}, {2, 7},  {3, 6},  {4, 5},
                                                         {6, 4}, {7, 3}, {10, 0}, {12, 2}, {14, 1}};
    for (const auto& [item, button] : itemButton) {
        const QImage shown = host.SCM_EM[item]->icon().pixmap(16, 16).toImage();
        EXPECT_EQ(QColor(shown.pixel(8, 8)).red(), button * 20) << item;
    }
    // Items left out of that table carry no picture at all.
    for (int item : {5, 8, 9, 11, 13, 15, 16})
        EXPECT_TRUE(host.SCM_EM[item]->icon().isNull()) << item;
}

TEST(FrmMenuTest, ItemClicksReachTheEditor) {
    FrmMenu host;
    host.SCM_EM[10]->trigger(); // no editor yet: nothing happens
    std::vector<int> clicked;
    // Clicks reach SCForm with the item index unchanged, so items 10 and 16 arrive as 10 and 16.
    host.SCForm = [&](int index) { clicked.push_back(index); };
    host.SCM_EM[10]->trigger();
    host.SCM_EM[16]->trigger();
    EXPECT_EQ(clicked, (std::vector<int>{10, 16}));
}

TEST(FrmMenuTest, PopsUpAndCloses) {
    FrmMenu host;
    host.PrepareMenu(MenuPlace::DimmedArea, false, {});
    host.SCMenu.popup(QPoint(200, 150));
    ASSERT_TRUE(waitUntil([&] { return host.SCMenu.isVisible(); }));
    // The centre of item 14's geometry must map back to item 14, which shows that the open menu's
    // layout matches its actions.
    EXPECT_EQ(host.SCMenu.actionAt(host.SCMenu.actionGeometry(host.SCM_EM[14]).center()), host.SCM_EM[14]);
    host.SCMenu.close();
    EXPECT_TRUE(waitUntil([&] { return !host.SCMenu.isVisible(); }));
}

} // namespace
