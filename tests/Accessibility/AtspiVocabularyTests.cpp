/*
 * Checks the AT-SPI vocabulary tables: role names map to the AX names the tools use, only
 * "password text" also gets a secure-field subrole, and several action spellings, differing in
 * case and spacing, fold into one AX action.
 */
#include <gtest/gtest.h>

#include "VivirovVizivurad/Core/Accessibility/AtspiVocabulary.h"

using namespace vivirov;

TEST(AtspiVocabulary, MapsRolesAndActionsToTheToolsNames) {
    const std::vector<std::pair<std::string, std::string>> roles = {
        {"push button", "AXButton"},  {"text", "AXTextField"},     {"entry", "AXTextField"},
        {"password text", "AXTextField"}, {"frame", "AXWindow"},   {"dialog", "AXWindow"},
        {"application", "AXApplication"}, {"label", "AXStaticText"}, {"tree item", "AXTreeItem"},
        {"page tab", "AXPageTab"},
    };
    // Streaming the AT-SPI name labels any failing pair with its input.
    for (const auto& [atspi, ax] : roles) EXPECT_EQ(atspi_vocabulary::role(atspi), ax) << atspi;
    EXPECT_EQ(atspi_vocabulary::subrole("password text"), "AXSecureTextField");
    EXPECT_EQ(atspi_vocabulary::subrole("push button"), std::nullopt);

    const std::vector<std::pair<std::string, std::string>> actions = {
        {"Press", "AXPress"}, {"click", "AXPress"}, {"activate", "AXPress"},
        {"ShowMenu", "AXShowMenu"}, {"show menu", "AXShowMenu"}, {"SetFocus", "AXSetFocus"}, {"toggle", "AXToggle"},
    };
    for (const auto& [atspi, ax] : actions) EXPECT_EQ(atspi_vocabulary::action(atspi), ax) << atspi;
}
