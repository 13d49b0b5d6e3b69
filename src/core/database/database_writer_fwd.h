#pragma once

// What a header that writes to the database names without defining: the database, the executor its
// statements run on, and the clock that stamps the rows.
namespace qv {

class Clock;

namespace db {
class AppDatabase;
class Executor;
}  // namespace db

}  // namespace qv
