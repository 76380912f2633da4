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

// A file this account may not open: its permissions say no, so no other
// program holds it and no readable copy of it can be made either.
class EFAccessDenied : public EFOpenError {
public:
    using EFOpenError::EFOpenError;
};

// A symbolic link stands where the program opens a file of its own (a
// store, a lock, the log): whoever may add names to the folder could point
// it at a file of their choice, so it is refused, never followed.
class EFLinkRefused : public EFAccessDenied {
public:
    using EFAccessDenied::EFAccessDenied;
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
