// The SQLite access layer in one include.
#pragma once

#include "sqlite/CSQ3BaseDB.h"
#include "sqlite/CSQ3BaseDBAutoLock.h"
#include "sqlite/CSQ3BaseDBAutoTransaction.h"
#include "sqlite/CppSQLite3Binary.h"
#include "sqlite/CppSQLite3Buffer.h"
#include "sqlite/CppSQLite3DB.h"
#include "sqlite/SQLiteBinaryCodec.h"
