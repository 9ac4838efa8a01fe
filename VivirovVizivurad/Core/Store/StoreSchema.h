#pragma once
#include "VivirovVizivurad/Core/Store/DatabaseMigrator.h"

namespace vivirov {

// The conversation database's schema, as migrations "v1_schema",
// "v2_dkv_slot", "v3_message_detail" and "v4_dispatch" in that order.
namespace storeSchema {

extern const char* const v1Script;
extern const char* const v2DeleteOrphans;
extern const char* const v2CreateSlots;
extern const char* const v3MessageDetail;
extern const char* const v4Dispatches;

void registerMigrations(store::DatabaseMigrator& migrator);

} // namespace storeSchema
} // namespace vivirov
