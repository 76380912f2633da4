#pragma once

#include <stdexcept>
#include <string>

namespace strovik {

// Base of the system's own errors: the message is the Turkish text shown to
// the user or written to the log.
class EStrovikError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that cannot be opened (missing, locked, access denied).
class EFOpenError : public EStrovikError {
public:
    using EStrovikError::EStrovikError;
};

// A read from an opened file failed.
class EReadError : public EStrovikError {
public:
    using EStrovikError::EStrovikError;
};

// A write or replace of a file failed.
class EWriteError : public EStrovikError {
public:
    using EStrovikError::EStrovikError;
};

}  // namespace strovik
