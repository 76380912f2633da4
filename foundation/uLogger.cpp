#include "foundation/uLogger.h"

#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace strovik {

namespace {

struct TLogState {
    std::mutex Lock;  // serialises rotation and the append of one entry
    std::atomic<bool> Opened{false};
    std::string FilePath;
    std::string OldFilePath;
};

// Never destroyed: a worker that logs while the program exits must not find
// the lock gone.
TLogState& State() {
    static TLogState* state = new TLogState;
    return *state;
}

const char* LevelName(TLogLevel level) {
    switch (level) {
        case TLogLevel::Debug: return "DEBUG";
        case TLogLevel::Info: return "INFO ";
        case TLogLevel::Warn: return "WARN ";
        case TLogLevel::Error: return "ERROR";
    }
    return "INFO ";
}

std::string Timestamp() { return platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", platform::Now()); }

bool WriteWhole(int fd, const std::string& bytes) {
    // One write call per entry: with O_APPEND the entries of both programs
    // interleave line by line without tearing.
    ssize_t n;
    do {
        n = ::write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(bytes.size());
}

// Appends bytes; a file that does not exist yet starts with the byte order mark.
void AppendToLog(const std::string& path, const std::string& bytes) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
            WriteWhole(fd, bytes);
            ::close(fd);
            return;
        }
        if (errno != ENOENT) return;
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, platform::kPrivateSharedFileMode);
        if (fd >= 0) {
            ::fchmod(fd, platform::kPrivateSharedFileMode);
            WriteWhole(fd, std::string(kUtf8Bom) + bytes);
            ::close(fd);
            return;
        }
        if (errno != EEXIST) return;  // the other program created it meanwhile: append
    }
}

void RotateLogIfNeeded(TLogState& s) {
    auto size = platform::GetFileSize(s.FilePath);
    if (!size || *size < kLogRotateSize) return;
    if (platform::FileExists(s.OldFilePath)) platform::DeleteFile(s.OldFilePath);
    platform::RenameFile(s.FilePath, s.OldFilePath);
}

}  // namespace

void InitLog(const std::string& directory) {
    TLogState& s = State();
    std::lock_guard lock(s.Lock);
    if (s.Opened) return;
    const std::string dir = platform::IncludeTrailingPathDelimiter(directory);
    s.FilePath = dir + "log.txt";
    s.OldFilePath = dir + "log.old.txt";
    s.Opened = true;
    platform::ForceDirectories(platform::ExcludeTrailingPathDelimiter(dir));
    AppendToLog(s.FilePath, "=== Uygulama basladi: " + Timestamp() + " ===\r\n");
}

void CloseLog() {
    TLogState& s = State();
    std::lock_guard lock(s.Lock);
    s.Opened = false;
}

bool IsLogOpen() { return State().Opened; }

std::string GetLogFilePath() {
    TLogState& s = State();
    std::lock_guard lock(s.Lock);
    return s.Opened ? s.FilePath : std::string();
}

void WriteLogLine(TLogLevel level, const std::string& message) {
    TLogState& s = State();
    if (!s.Opened) return;
    try {
        const std::string line = Timestamp() + " [" + LevelName(level) + "] " + message + "\r\n";
        std::lock_guard lock(s.Lock);
        if (!s.Opened) return;
        RotateLogIfNeeded(s);
        AppendToLog(s.FilePath, line);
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

void LogException(const std::string& context) { LogError(context); }

}  // namespace strovik
