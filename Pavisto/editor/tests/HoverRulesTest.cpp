// Which hover frames are lit, as a function of the last toolbar button (or the pen width) and the
// place under the pointer.
#include "EditorToolbar.h"
#include "StylePanel.h"

#include <gtest/gtest.h>

using namespace pavisto;

namespace {
std::bitset<10> frames(std::initializer_list<int> lit) {
    std::bitset<10> set;
    for (int i : lit)
        set.set(size_t(i));
    return set;
}
} // namespace

TEST(HoverRulesTest, ToolbarFramesKeepTheLastChosenToolLit) {
    struct Case {
        int lastButton;
        int hovered; // −1: the toolbar's background
        std::bitset<10> lit;
    };
    const Case cases[] = {
        {0, 3, frames({3})},  {0, -1, frames({})},    {8, 3, frames({8, 3})},
        {8, -1, frames({8})}, {8, 8, frames({8})},    {4, 2, frames({2})},
        {4, -1, frames({})},  {5, 0, frames({5, 0})}, {9, 9, frames({9})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EditorToolbar::FramesLit(c.lastButton, c.hovered), c.lit)
            << "last button " << c.lastButton << ", over " << c.hovered;
    }
}

TEST(HoverRulesTest, WidthFramesKeepTheCurrentWidthLit) {
    struct Case {
        int penWidth;
        int hovered;
        std::bitset<3> lit;
    };
    const Case cases[] = {
        {3, -1, 0b001}, {3, 2, 0b101}, {5, -1, 0b010}, {5, 1, 0b010}, {7, 0, 0b101},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StylePanel::WidthFramesLit(c.penWidth, c.hovered), c.lit)
            << "width " << c.penWidth << ", over " << c.hovered;
    }
}
