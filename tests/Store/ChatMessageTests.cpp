/*
 * Checks each Role's two spellings: user and assistant read the same in both places, but a tool
 * call is "tool" in the database and "assistant" in the archive.
 */
#include <gtest/gtest.h>

#include "VivirovVizivurad/Core/Store/ChatMessage.h"

namespace vivirov {

TEST(ChatMessage, RoleTextsDifferBetweenDatabaseAndArchive) {
    struct Case {
        Role role;
        const char* database;
        const char* archive;
    } cases[] = {
        {Role::user, "user", "user"},
        {Role::assistant, "assistant", "assistant"},
        {Role::toolCall, "tool", "assistant"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(databaseRoleText(c.role), c.database);
        EXPECT_STREQ(archiveRoleText(c.role), c.archive);
    }
}

} // namespace vivirov
