#pragma once

// The process-wide log shared by both programs: log.txt in the configuration
// directory, rotated to log.old.txt at 2 MiB. Logging never fails its caller.

#include <fmt/printf.h>

#include <cstdint>
#include <exception>
#include <string>

namespace strovik {

enum class TLogLevel { Debug = 0, Info = 1, Warn = 2, Error = 3 };

inline constexpr int64_t kLogRotateSize = 2'097'152;

void InitLog(const std::string& directory);
void CloseLog();
bool IsLogOpen();
std::string GetLogFilePath();  // empty before InitLog
// Why the last entry could not be written (a link planted at the log's name,
// a full disk); empty once an entry is written again and after CloseLog.
std::string GetLogWriteFailure();
// Test seam: rotate at rotateSize instead of kLogRotateSize, and with
// keepReplacedGenerations rename the generation a rotation replaces to
// log.old.txt.1, .2, ... instead of deleting it.
void SetLogRotationForTesting(int64_t rotateSize, bool keepReplacedGenerations);

// The message is written as one line, its control characters escaped
// (EscapeControlChars).
void WriteLogLine(TLogLevel level, const std::string& message);
inline void LogDebug(const std::string& message) {
    WriteLogLine(TLogLevel::Debug, message);
}
inline void LogInfo(const std::string& message) {
    WriteLogLine(TLogLevel::Info, message);
}
inline void LogWarn(const std::string& message) {
    WriteLogLine(TLogLevel::Warn, message);
}
inline void LogError(const std::string& message) {
    WriteLogLine(TLogLevel::Error, message);
}

// printf-style variants; a format error is logged as the bare format text.
template <typename... Args>
std::string FormatLogMessage(const std::string& format, const Args&... args) {
    try {
        return fmt::sprintf(format, args...);
    } catch (const std::exception&) {
        return format;
    }
}
template <typename... Args>
void LogDebugFmt(const std::string& format, const Args&... args) {
    LogDebug(FormatLogMessage(format, args...));
}
template <typename... Args>
void LogInfoFmt(const std::string& format, const Args&... args) {
    LogInfo(FormatLogMessage(format, args...));
}
template <typename... Args>
void LogWarnFmt(const std::string& format, const Args&... args) {
    LogWarn(FormatLogMessage(format, args...));
}
template <typename... Args>
void LogErrorFmt(const std::string& format, const Args&... args) {
    LogError(FormatLogMessage(format, args...));
}

// Error entry "context | TypeName: message".
void LogException(const std::string& context, const std::exception& error);
// Error entry with the context alone (no exception object).
void LogException(const std::string& context);
// The unqualified type name of an exception object (e.g. "EFOpenError").
std::string ExceptionTypeName(const std::exception& error);

}  // namespace strovik
