#include "foundation/uLogger.h"

#include "platform/AppendFile.h"
#include "platform/DateTime.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace strovik {

namespace {

struct TLogState {
    std::mutex Lock;  // serialises rotation and the append of one entry in the process
    std::atomic<bool> Opened{false};
    std::string FilePath;
    std::string OldFilePath;
    std::string LockPath;
    int64_t RotateSize = kLogRotateSize;
    bool KeepReplacedGenerations = false;
    std::string WriteFailure;  // why the last entry was lost; empty once one is written
};

// Never destroyed: a worker that logs while the program exits must not find
// the lock gone.
TLogState& State() {
    static TLogState* state = new TLogState;
    return *state;
}

const char* LevelName(TLogLevel level) {
    switch (level) {
        case TLogLevel::Debug:
            return "DEBUG";
        case TLogLevel::Info:
            return "INFO ";
        case TLogLevel::Warn:
            return "WARN ";
        case TLogLevel::Error:
            return "ERROR";
    }
    return "INFO ";
}

std::string Timestamp() {
    return platform::FormatFixedDateTime(platform::Now());
}

// Under the log's lock, so the size seen is the size after the other
// program's rotation, if it rotated first.
void RotateLogIfNeeded(const TLogState& s) {
    auto size = platform::GetFileSize(s.FilePath);
    if (!size || *size < s.RotateSize) return;
    if (s.KeepReplacedGenerations && platform::FileExists(s.OldFilePath)) {
        int n = 1;
        while (platform::PathExists(s.OldFilePath + "." + std::to_string(n))) ++n;
        platform::RenameFile(s.OldFilePath, s.OldFilePath + "." + std::to_string(n));
    }
    platform::RenameFile(s.FilePath, s.OldFilePath);  // replaces the older generation
}

// Appends under the log's lock, which both programs take: an entry is whole
// on disk or not there at all, and a rotation never races another one.
// A lost entry fails no caller; why it was lost is kept for GetLogWriteFailure.
void AppendEntry(TLogState& s, const std::string& bytes, bool mayRotate) {
    try {
        platform::TFileLock lock(s.LockPath);  // an entry that cannot take it is lost
        if (mayRotate) RotateLogIfNeeded(s);
        platform::AppendWhole(s.FilePath, bytes, kUtf8Bom, platform::kPrivateSharedFileMode);
        s.WriteFailure.clear();
    } catch (const std::exception& e) {
        s.WriteFailure = e.what();
    }
}

}  // namespace

void InitLog(const std::string& directory) {
    TLogState& s = State();
    std::lock_guard lock(s.Lock);
    if (s.Opened) return;
    const std::string dir = platform::IncludeTrailingPathDelimiter(directory);
    s.FilePath = dir + "log.txt";
    s.OldFilePath = dir + "log.old.txt";
    s.LockPath = s.FilePath + ".lock";
    s.Opened = true;
    platform::ForceDirectories(platform::ExcludeTrailingPathDelimiter(dir));
    try {
        AppendEntry(s, "=== Uygulama basladi: " + Timestamp() + " ===\r\n", false);
    } catch (...) {
        // The log never fails its caller.
    }
}

void CloseLog() {
    TLogState& s = State();
    std::lock_guard lock(s.Lock);
    s.Opened = false;
    s.WriteFailure.clear();  // a closed log loses no entry
}

void SetLogRotationForTesting(int64_t rotateSize, bool keepReplacedGenerations) {
    TLogState& s = State();
    std::lock_guard lock(s.Lock);
    s.RotateSize = rotateSize;
    s.KeepReplacedGenerations = keepReplacedGenerations;
}

bool IsLogOpen() {
    return State().Opened;
}

std::string GetLogWriteFailure() {
    TLogState& s = State();
    std::lock_guard lock(s.Lock);
    return s.WriteFailure;
}

std::string GetLogFilePath() {
    TLogState& s = State();
    std::lock_guard lock(s.Lock);
    return s.Opened ? s.FilePath : std::string();
}

void WriteLogLine(TLogLevel level, const std::string& message) {
    TLogState& s = State();
    if (!s.Opened) return;
    try {
        // One entry, one line: a name or reply from outside can neither add
        // a line of its choosing nor carry terminal controls to whoever
        // reads the log.
        const std::string line =
            Timestamp() + " [" + LevelName(level) + "] " + EscapeControlChars(message) + "\r\n";
        std::lock_guard lock(s.Lock);
        if (!s.Opened) return;
        AppendEntry(s, line, true);
    } catch (...) {
        // The log never fails its caller.
    }
}

std::string ExceptionTypeName(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
    if (StartsWith(name, "strovik::")) name = name.substr(name.rfind("::") + 2);
    return name;
}

void LogException(const std::string& context, const std::exception& error) {
    LogError(context + " | " + ExceptionTypeName(error) + ": " + error.what());
}

void LogException(const std::string& context) {
    LogError(context);
}

}  // namespace strovik
