/*
 * Runs SQL through ODBC's wide-character calls and turns failing return codes into exceptions.
 * Text from the caller becomes UTF-16 on the way in; names, values and diagnostics become UTF-8 on
 * the way out. A connection keeps its environment and connection handles for its lifetime, while
 * each execution takes a statement handle of its own, binds, runs, and walks the results until the
 * driver reports no more. Diagnostics belong to the handle a call was made on and the next call on
 * it discards them, so they are read before that handle is used again.
 */
#include "platform/OdbcConnection.h"

#ifdef _WIN32
// sql.h needs the Windows types; std::min and std::max must stay functions.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

namespace strovik::platform {

namespace {

using TWideText = std::basic_string<SQLWCHAR>;

// UTF-8 to the driver manager's UTF-16; a broken sequence becomes U+FFFD.
TWideText Widen(const std::string& text) {
    TWideText wide;
    wide.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The leading one bits of the first byte give the sequence length; 0 marks a byte that
        // cannot start a sequence, such as a stray continuation byte.
        const size_t length = lead < 0x80           ? 1
                              : (lead >> 5) == 0x6  ? 2
                              : (lead >> 4) == 0xE  ? 3
                              : (lead >> 3) == 0x1E ? 4
                                                    : 0;
        char32_t code = 0xFFFD;
        if (length == 0 || i + length > text.size()) {
            ++i;
        } else {
            // The shifted mask keeps the payload bits of the lead byte. For E2 82 AC the length is
            // 3 and the mask 0x0F, so the code grows from 0x2 to 0x82 to 0x20AC.
            code = length == 1 ? lead : lead & (0x7F >> length);
            bool valid = true;
            for (size_t k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                valid = valid && (next & 0xC0) == 0x80;
                code = (code << 6) | (next & 0x3F);
            }
            if (!valid) code = 0xFFFD;
            // After a broken sequence only its lead byte is skipped, so a good character right
            // behind it survives: C3 41 gives U+FFFD and then "A".
            i += valid ? length : 1;
        }
        // Codes beyond 16 bits need a surrogate pair: U+1F600 leaves 0xF600, which splits into
        // D83D and DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            wide.push_back(static_cast<SQLWCHAR>(0xD800 + (code >> 10)));
            wide.push_back(static_cast<SQLWCHAR>(0xDC00 + (code & 0x3FF)));
        } else {
            wide.push_back(static_cast<SQLWCHAR>(code));
        }
    }
    return wide;
}

// Expects a code that is no surrogate half; Narrow joins or replaces those before calling.
void AppendUtf8(std::string& text, char32_t code) {
    if (code < 0x80) {
        text.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (code >> 6)));
        text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | (code >> 12)));
        text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xF0 | (code >> 18)));
        text.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// The length counts UTF-16 units and no terminator is looked for, so zero characters inside a
// value are kept.
std::string Narrow(const SQLWCHAR* wide, size_t length) {
    std::string text;
    text.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        char32_t code = wide[i];
        // A high half directly followed by a low half is one character, and the extra step of i
        // consumes the second unit. A half without its partner becomes U+FFFD.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < length && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        AppendUtf8(text, code);
    }
    return text;
}

std::vector<TOdbcDiagnostic> ReadDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
    std::vector<TOdbcDiagnostic> diagnostics;
    // Records are numbered from 1; the first number without a record ends the loop.
    for (SQLSMALLINT record = 1;; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[2048];
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(handleType, handle, record, state, &native, text,
                                            SQLSMALLINT(std::size(text)), &length);
        if (!SQL_SUCCEEDED(rc)) break;
        // The driver reports the full length of the message even when it had to cut it, so the
        // length is limited to what the buffer holds without its terminator, 2047 units.
        const size_t shown = std::min<size_t>(size_t(std::max<SQLSMALLINT>(length, 0)), std::size(text) - 1);
        diagnostics.push_back({Narrow(state, 5), long(native), Narrow(text, shown)});
    }
    return diagnostics;
}

// Joins the texts of all records with " | "; when the driver left no text, the name of the failed
// call stands in.
[[noreturn]] void Raise(SQLSMALLINT handleType, SQLHANDLE handle, const char* call) {
    std::vector<TOdbcDiagnostic> diagnostics = ReadDiagnostics(handleType, handle);
    std::string what;
    for (const TOdbcDiagnostic& diagnostic : diagnostics)
        what += (what.empty() ? "" : " | ") + diagnostic.Text;
    if (what.empty()) what = std::string(call) + " basarisiz";
    throw EOdbcError(what, std::move(diagnostics));
}

// Raises on an error; keeps the messages of a success with information.
void Check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* call,
           std::vector<TOdbcDiagnostic>* messages = nullptr) {
    if (rc == SQL_SUCCESS_WITH_INFO && messages != nullptr) {
        for (TOdbcDiagnostic& diagnostic : ReadDiagnostics(handleType, handle))
            messages->push_back(std::move(diagnostic));
    }
    // SQL_NO_DATA does not count as success in ODBC but is the normal end of rows and results, so
    // it passes here and the callers test for it.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) Raise(handleType, handle, call);
}

// The caller owns the handle and has to free it.
SQLHENV NewEnvironment() {
    SQLHENV environment = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment)))
        throw EOdbcError("ODBC surucu yoneticisi kullanilamiyor", {});
    // The version must be declared before the environment is used for anything else; the driver
    // manager refuses connection handles without it. The attribute is an integer passed in the
    // pointer argument.
    SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return environment;
}

// A column's value, read in pieces since its length is not known ahead.
std::optional<std::string> ReadColumn(SQLHSTMT statement, SQLUSMALLINT column) {
    TWideText value;
    SQLWCHAR buffer[2048];
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(statement, column, SQL_C_WCHAR, buffer, sizeof(buffer), &indicator);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) Raise(SQL_HANDLE_STMT, statement, "SQLGetData");
        if (indicator == SQL_NULL_DATA) return std::nullopt;
        // Each piece ends with a terminator that is not part of the value, so one unit of the
        // buffer is set aside.
        const SQLLEN room = SQLLEN(sizeof(buffer) - sizeof(SQLWCHAR));
        // The indicator tells how many bytes were left before this call, not how many were
        // delivered. With two-byte units, a value of 5000 units reports 10000, 5906 and 1812
        // bytes, and yields pieces of 2047, 2047 and 906 units.
        const SQLLEN bytes = (indicator == SQL_NO_TOTAL || indicator > room) ? room : indicator;
        value.append(buffer, size_t(bytes) / sizeof(SQLWCHAR));
        // 01004, truncated: the rest follows in the next piece.
        if (rc == SQL_SUCCESS) break;
    }
    // Converted only once complete, since a surrogate pair may be split between two pieces.
    return Narrow(value.data(), value.size());
}

}  // namespace

EOdbcError::EOdbcError(const std::string& what, std::vector<TOdbcDiagnostic> diagnostics)
    : EStrovikError(what), FDiagnostics(std::move(diagnostics)) {}

std::vector<std::string> OdbcDrivers() {
    const SQLHENV environment = NewEnvironment();
    std::vector<std::string> drivers;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLWCHAR name[512];
        SQLWCHAR attributes[2048];
        SQLSMALLINT nameLength = 0, attributesLength = 0;
        const SQLRETURN rc =
            SQLDriversW(environment, direction, name, SQLSMALLINT(std::size(name)), &nameLength, attributes,
                        SQLSMALLINT(std::size(attributes)), &attributesLength);
        if (!SQL_SUCCEEDED(rc)) break;
        drivers.push_back(Narrow(
            name, std::min<size_t>(size_t(std::max<SQLSMALLINT>(nameLength, 0)), std::size(name) - 1)));
        direction = SQL_FETCH_NEXT;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, environment);
    return drivers;
}

struct TOdbcConnection::TImpl {
    SQLHENV Environment = SQL_NULL_HENV;
    SQLHDBC Connection = SQL_NULL_HDBC;
    bool Connected = false;

    // ODBC demands this order: disconnect, then free the connection, then its environment. It also
    // cleans up when the constructor of TOdbcConnection throws halfway, because FImpl is already
    // built by then; hence the tests for what was reached.
    ~TImpl() {
        if (Connected) SQLDisconnect(Connection);
        if (Connection != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, Connection);
        if (Environment != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, Environment);
    }
};

TOdbcConnection::TOdbcConnection(const std::string& connectionString, int loginTimeoutSeconds)
    : FImpl(std::make_unique<TImpl>()) {
    FImpl->Environment = NewEnvironment();
    // A failed allocation leaves its diagnostics on the parent handle, here the environment.
    Check(SQLAllocHandle(SQL_HANDLE_DBC, FImpl->Environment, &FImpl->Connection), SQL_HANDLE_ENV,
          FImpl->Environment, "SQLAllocHandle");
    // The login timeout only has an effect when set before connecting.
    SQLSetConnectAttr(FImpl->Connection, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSeconds)), 0);
    // BACKUP cannot run inside a transaction.
    SQLSetConnectAttr(FImpl->Connection, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                      0);
    TWideText text = Widen(connectionString);
    const SQLRETURN rc = SQLDriverConnectW(FImpl->Connection, nullptr, text.data(), SQL_NTS, nullptr, 0,
                                           nullptr, SQL_DRIVER_NOPROMPT);
    // The string holds the password.
    text.assign(text.size(), SQLWCHAR(0));
    // Checked only after the overwrite, because a throw would skip it; no ODBC call lies between,
    // so the diagnostics are still there.
    Check(rc, SQL_HANDLE_DBC, FImpl->Connection, "SQLDriverConnect");
    FImpl->Connected = true;
}

TOdbcConnection::~TOdbcConnection() = default;

TOdbcResult TOdbcConnection::Execute(const std::string& statement,
                                     const std::vector<std::string>& parameters) {
    SQLHSTMT handle = SQL_NULL_HSTMT;
    Check(SQLAllocHandle(SQL_HANDLE_STMT, FImpl->Connection, &handle), SQL_HANDLE_DBC, FImpl->Connection,
          "SQLAllocHandle");
    // Frees the statement on each way out, including the exceptions raised below.
    struct TStatementGuard {
        SQLHSTMT Handle;
        ~TStatementGuard() { SQLFreeHandle(SQL_HANDLE_STMT, Handle); }
    } guard{handle};

    // The bound values must live until the statement has run.
    std::vector<TWideText> values;
    std::vector<SQLLEN> lengths(parameters.size());
    // The driver keeps the addresses of the texts and lengths until execution. Reserving here, and
    // sizing the lengths up front, keeps later iterations from moving what is already bound.
    values.reserve(parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i) {
        values.push_back(Widen(parameters[i]));
        lengths[i] = SQLLEN(values[i].size() * sizeof(SQLWCHAR));
        // Markers count from 1. The column size is in characters and at least 1, while the length
        // is in bytes: with two-byte units "abc" binds as 3 and 6, an empty text as 1 and 0.
        Check(SQLBindParameter(handle, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                               std::max<SQLULEN>(values[i].size(), 1), 0, values[i].data(), lengths[i],
                               &lengths[i]),
              SQL_HANDLE_STMT, handle, "SQLBindParameter");
    }

    TOdbcResult result;
    const TWideText text = Widen(statement);
    SQLRETURN rc = SQLExecDirectW(handle, const_cast<SQLWCHAR*>(text.c_str()), SQL_NTS);
    Check(rc, SQL_HANDLE_STMT, handle, "SQLExecDirect", &result.Messages);
    bool haveSet = false;
    // A batch that begins without a result (SET NOCOUNT ON, BACKUP) may still
    // have an error further on: the sets are walked in any case.
    for (;;) {
        SQLSMALLINT columns = 0;
        // SQL_NO_DATA here comes from a statement that affected no rows; there is nothing to
        // describe, so columns stays 0 and the loop moves on to the next result.
        if (rc != SQL_NO_DATA)
            Check(SQLNumResultCols(handle, &columns), SQL_HANDLE_STMT, handle, "SQLNumResultCols");
        // The first result that has columns is kept, even when row counts came before it: an
        // UPDATE followed by a SELECT returns the rows of the SELECT.
        if (columns > 0 && !haveSet) {
            haveSet = true;
            for (SQLUSMALLINT column = 1; column <= SQLUSMALLINT(columns); ++column) {
                SQLWCHAR name[256];
                SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
                SQLULEN size = 0;
                Check(SQLDescribeColW(handle, column, name, SQLSMALLINT(std::size(name)), &nameLength, &type,
                                      &size, &digits, &nullable),
                      SQL_HANDLE_STMT, handle, "SQLDescribeCol");
                result.Columns.push_back(Narrow(
                    name,
                    std::min<size_t>(size_t(std::max<SQLSMALLINT>(nameLength, 0)), std::size(name) - 1)));
            }
            for (;;) {
                const SQLRETURN fetched = SQLFetch(handle);
                Check(fetched, SQL_HANDLE_STMT, handle, "SQLFetch", &result.Messages);
                if (fetched == SQL_NO_DATA) break;
                // Columns are read once and in ascending order, the only order that SQLGetData
                // guarantees with every driver.
                TOdbcRow row;
                for (SQLUSMALLINT column = 1; column <= SQLUSMALLINT(columns); ++column)
                    row.push_back(ReadColumn(handle, column));
                result.Rows.push_back(std::move(row));
            }
        }
        // Rows of later sets are dropped; their errors and messages are not.
        rc = SQLMoreResults(handle);
        // An error in a later statement of the batch surfaces here and raises, discarding the rows
        // gathered so far.
        Check(rc, SQL_HANDLE_STMT, handle, "SQLMoreResults", &result.Messages);
        if (rc == SQL_NO_DATA) break;
    }
    return result;
}

}  // namespace strovik::platform
