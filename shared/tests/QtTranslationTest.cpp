// Qt's own texts, as its standard dialogs and buttons show them, after the programs' start-up
// loaded Qt's translation.
#include "QtTranslation.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

bool hasHan(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.script() == QChar::Script_Han; });
}

TEST(QtTranslationTest, StandardDialogTextsComeInChinese) {
    ASSERT_TRUE(LoadQtTranslation(*QCoreApplication::instance()));
    // The save dialog's labels and buttons, and the buttons of the overwrite question.
    const std::pair<const char*, const char*> texts[] = {
        {"QFileDialog", "Look in:"}, {"QFileDialog", "File &name:"}, {"QFileDialog", "Files of type:"},
        {"QFileDialog", "&Save"},    {"QPlatformTheme", "Cancel"},   {"QPlatformTheme", "&Yes"},
        {"QPlatformTheme", "&No"},
    };
    for (const auto& [context, source] : texts) {
        const QString shown = QCoreApplication::translate(context, source);
        EXPECT_TRUE(hasHan(shown)) << context << " \"" << source << "\" shows as " << shown.toStdString();
    }
}

} // namespace
