#pragma once
// The process's local database: data/data.db under the working folder,
// opened once at start-up with its tables, and the record-key generator.

#include <functional>
#include <memory>
#include <string>

#include "dbx/db.h"
#include "utilx/error.h"
#include "utilx/sfid.h"

namespace tunivo::repo::dbm {

using Closer = std::function<void()>;

// Makes root/data (mode 0700), hides it, opens data.db with the statement
// log on, creates the three tables, starts the record-key generator and
// drops records that do not name a project package. Returns the closer of
// the database; when the database cannot be prepared, no database is open
// and the closer does nothing.
Closer UseDB(const std::string& root);

// The open database, or nullptr before UseDB succeeded.
std::shared_ptr<dbx::DB> DB();

// The record-key generator (worker 0, 60-bit keys).
std::shared_ptr<utilx::KeyGenerator> RecordKeys();

}  // namespace tunivo::repo::dbm
