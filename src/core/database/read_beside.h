#pragma once

#include <functional>
#include <vector>

namespace qv::db {

class Executor;

// A watched query's whole read, carried by another large read on the database thread into its one read
// transaction, so that both tables are read at once and from one state of the file. Used on the database
// thread only.
class ReadBeside {
public:
    virtual ~ReadBeside() = default;
    // Outside any transaction, right before the carrying read: the parts to run beside it (each on a
    // connection of its own), none when this query needs no whole read.
    virtual std::vector<std::function<void(Executor&)>> begin(Executor& ex) = 0;
    // Once the carrying read has ended: `read` true when every part ran and none failed.
    virtual void end(bool read) = 0;
};

}  // namespace qv::db
