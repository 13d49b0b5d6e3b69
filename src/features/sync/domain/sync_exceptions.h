#pragma once

#include <stdexcept>
#include <string>

namespace qv {

// A failure of sealing, opening or key handling, with a fixed English message the pages show as it is.
class SyncCryptoException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    std::string message() const { return what(); }
};

// A failure of device pairing or of the recovery phrase, with a fixed English message.
class SyncPairingException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    std::string message() const { return what(); }
};

}  // namespace qv
