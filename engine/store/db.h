// The library store, library.db, as the engine's parts use it: its schema
// (schema.h), statements (statement.h), connections and transactions
// (connection.h), one connection per thread (thread_conns.h) and upkeep
// (maintenance.h). Each part says what it holds at its top.
#pragma once

#include "store/connection.h"
#include "store/maintenance.h"
#include "store/schema.h"
#include "store/statement.h"
#include "store/thread_conns.h"
