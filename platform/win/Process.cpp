/*
 * Runs other programs on Windows and answers questions about program files, paths and the current
 * process. The functions that take a program with arguments go through Start, which finds the
 * executable, builds the command line and environment block and limits what the child inherits.
 * Start hands back open process and thread handles that its caller has to close. The callers
 * differ in the flags and output handles they put into TStartRequest and in how they wait: without
 * limit, with a limit and a job, while reading pipes, or not at all. OpenWithDesktop leaves the
 * work to the shell instead.
 */
#include "platform/Process.h"

#include "platform/Environment.h"
#include "platform/ProcessCommon.h"
#include "platform/TextUtils.h"
#include "platform/win/WideText.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <optional>
#include <thread>

namespace strovik::platform {

namespace {

// A handle closed with its owner.
class THandle {
public:
    THandle() = default;
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, other calls as null; folding both into
    // null lets one test cover them.
    explicit THandle(HANDLE handle) : FHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~THandle() { Close(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    THandle(THandle&& other) noexcept : FHandle(std::exchange(other.FHandle, nullptr)) {}
    THandle& operator=(THandle&& other) noexcept {
        // Without this test a self-move would close the handle it is meant to keep.
        if (this != &other) {
            Close();
            FHandle = std::exchange(other.FHandle, nullptr);
        }
        return *this;
    }
    HANDLE Get() const { return FHandle; }
    explicit operator bool() const { return FHandle != nullptr; }
    // Clearing the field makes a second call harmless, so a handle closed early, like the pipe
    // ends in RunProcessCapture, is not closed again by the destructor.
    void Close() {
        if (FHandle) ::CloseHandle(FHandle);
        FHandle = nullptr;
    }

private:
    HANDLE FHandle = nullptr;
};

// Decides whether Start searches PATH. The colon counts too, so "C:tool.exe" is taken as a path.
bool HasPathPart(const std::string& program) {
    return program.find_first_of("\\/:") != std::string::npos;
}

// One argument as the Microsoft C runtime and CommandLineToArgvW read it
// back: quoted when it is empty or holds a blank or a quote; inside quotes a
// quote is escaped with a backslash, and backslashes are doubled only where
// a quote follows them.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // A quote after one backslash gets 1 * 2 + 1 = 3 backslashes before it: two read back as
        // one, the third escapes the quote. In C:\My Dir the backslash stands before a letter and
        // stays single.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring CommandLine(const std::string& program, const std::vector<std::string>& arguments) {
    // The program's own name is read without escapes: a Windows path holds no quote.
    std::wstring line = L"\"" + win::Widen(program) + L"\"";
    for (const std::string& argument : arguments) {
        line += L' ';
        AppendQuoted(line, win::Widen(argument));
    }
    return line;
}

bool SameVariableName(std::wstring_view a, std::wstring_view b) {
    // The sizes are compared first because std::equal reads b as far as a reaches.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towupper(x) == std::towupper(y);
           });
}

// The caller's environment with the extra variables replacing those of the
// same name (names ignore letter case on Windows) and the removed ones left
// out, as a block of "name=value" texts.
std::wstring EnvironmentBlock(const TEnvironmentList& extra, const std::vector<std::string>& removed) {
    // Replaced and removed names share one list, as the inherited entry is dropped in both cases.
    // A name given both as extra and as removed is still set, since the extra variables are
    // appended unfiltered.
    std::vector<std::wstring> names;
    for (const auto& [name, value] : extra) names.push_back(win::Widen(name));
    for (const std::string& name : removed) names.push_back(win::Widen(name));
    std::wstring block;
    if (wchar_t* strings = ::GetEnvironmentStringsW()) {
        // The block is a row of null-terminated texts closed by an empty one, which ends the loop.
        for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1) {
            // The search for the equals sign starts at index 1, so "=C:=C:\Work" has the name
            // "=C:" while "PATH=C:\Tools" has "PATH".
            const std::wstring_view text(entry);
            // "=C:=C:\..." entries keep the current folder of each drive.
            const std::wstring_view name = text.substr(0, text.find(L'=', 1));
            if (std::none_of(names.begin(), names.end(),
                             [&](const std::wstring& other) { return SameVariableName(name, other); })) {
                block += text;
                block += L'\0';
            }
        }
        ::FreeEnvironmentStringsW(strings);
    }
    for (const auto& [name, value] : extra) {
        block += win::Widen(name + "=" + value);
        block += L'\0';
    }
    // The extra null closes the block; CreateProcessW is given no length and reads up to it.
    block += L'\0';
    return block;
}

// An inheritable copy of one of this process's standard handles, or the
// null device where the process has none.
THandle InheritableStandardHandle(DWORD which) {
    // The copy is inheritable while the process's own handle keeps its setting. If the copy fails,
    // the null device below is used as well.
    HANDLE own = ::GetStdHandle(which);
    HANDLE copy = nullptr;
    if (own && own != INVALID_HANDLE_VALUE &&
        ::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                          DUPLICATE_SAME_ACCESS))
        return THandle(copy);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return THandle(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr));
}

// A child that reads its input meets the end of the file at once instead of waiting at the
// caller's console.
THandle NullInput() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return THandle(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr));
}

// The handles are borrowed: they must be inheritable and stay open until Start returns, and the
// caller closes them. Callers fill the fields by position, so their order matters.
struct TStartRequest {
    TEnvironmentList ExtraEnvironment;
    std::vector<std::string> RemovedEnvironment;
    // The child's standard output and error; the caller's own when null.
    HANDLE Output = nullptr;
    HANDLE Error = nullptr;
    DWORD CreationFlags = 0;
};

// Starts the program with standard input from the null device and no handle
// besides the three standard ones; false with the system's text in
// startError when it cannot be started.
bool Start(const std::string& program, const std::vector<std::string>& arguments,
           const TStartRequest& request, PROCESS_INFORMATION& started, std::string& startError) {
    // A name with a path part is used as given; a bare name must be found on PATH.
    const std::string executable = HasPathPart(program) ? program : FindProgramOnPath(program);
    if (executable.empty()) {
        startError = win::WindowsErrorText(ERROR_FILE_NOT_FOUND);
        return false;
    }
    THandle input = NullInput();
    // These live to the end of the function, past CreateProcessW. The child has its own handles by
    // then, so closing these does not affect it.
    THandle output, error;
    if (!request.Output) output = InheritableStandardHandle(STD_OUTPUT_HANDLE);
    if (!request.Error) error = InheritableStandardHandle(STD_ERROR_HANDLE);
    std::vector<HANDLE> inherited = {input.Get(), request.Output ? request.Output : output.Get(),
                                     request.Error ? request.Error : error.Get()};
    // A null here means that the null device could not be opened, since the handles from the
    // request are taken only when set.
    if (std::find(inherited.begin(), inherited.end(), nullptr) != inherited.end()) {
        startError = win::WindowsErrorText(::GetLastError());
        return false;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    // Assigned before the sort below, which loses the order of input, output and error.
    startup.StartupInfo.hStdInput = inherited[0];
    startup.StartupInfo.hStdOutput = inherited[1];
    startup.StartupInfo.hStdError = inherited[2];
    // The same handle twice in the list is refused.
    std::sort(inherited.begin(), inherited.end());
    // std::unique drops only neighbours, hence the sort. Equal handles occur when a request gives
    // one handle for both output and error.
    inherited.erase(std::unique(inherited.begin(), inherited.end()), inherited.end());
    // The first call is expected to fail; it just reports how many bytes the list needs.
    SIZE_T attributeSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
    std::vector<char> attributes(attributeSize);
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!::InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &attributeSize)) {
        startError = win::WindowsErrorText(::GetLastError());
        return false;
    }
    // The list keeps a pointer to the handles and does not copy them, so inherited must stay alive
    // and unchanged until the list is deleted.
    const bool listed =
        ::UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                    inherited.data(), inherited.size() * sizeof(HANDLE), nullptr, nullptr);
    // The child sees the program name as the caller wrote it, while the file found on PATH is
    // passed separately. CreateProcessW may write into the command line, so it needs a modifiable
    // buffer.
    std::wstring commandLine = CommandLine(program, arguments);
    std::wstring environment = EnvironmentBlock(request.ExtraEnvironment, request.RemovedEnvironment);
    // If the handle list could not be set, nothing is started: with inheritance on, the child
    // would otherwise receive every inheritable handle of this process. Inheritance has to be on
    // even with the list.
    const bool created =
        listed &&
        ::CreateProcessW(win::Widen(executable).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                         request.CreationFlags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                         environment.data(), nullptr, &startup.StartupInfo, &started);
    // Saved at once, because deleting the list may change the last error.
    const DWORD lastError = ::GetLastError();
    ::DeleteProcThreadAttributeList(startup.lpAttributeList);
    if (!created) {
        startError = win::WindowsErrorText(lastError);
        return false;
    }
    return true;
}

// The exit code of the ended process.
int WaitForExit(HANDLE process) {
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return -1;
    // Codes above the range of int turn negative: an access violation, 0xC0000005, comes out as
    // -1073741819. A child that ends with 0xFFFFFFFF looks the same as the -1 for a failed query.
    return static_cast<int>(code);
}

// A failed query counts as empty, so the caller's wait ends instead of using up its whole time.
bool JobIsEmpty(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    return !::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                        nullptr) ||
           info.ActiveProcesses == 0;
}

// Blocks until the last writing handle is closed and the pipe is drained; ReadFile then fails,
// which is the normal end. On any other error the text read so far is returned.
std::string ReadAll(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
}

// A pipe whose writing end the child inherits.
struct TPipe {
    THandle Read;
    THandle Write;
    bool Open() {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE readEnd = nullptr;
        HANDLE writeEnd = nullptr;
        // CreatePipe gives both ends the same attributes, so the reading end has to lose its
        // inheritance afterwards. The ends are owned before that step and are closed with the pipe
        // even if it fails.
        if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
        Read = THandle(readEnd);
        Write = THandle(writeEnd);
        return ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    }
};

}  // namespace

bool IsProgramFile(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(win::Widen(path).c_str());
    // A folder may carry a name ending in ".exe" too, so the attributes are checked as well as the
    // name.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    // What CreateProcess runs itself; scripts would need a shell.
    return EndsText(".exe", path) || EndsText(".com", path);
}

// The first match in the order of PATH wins. The current folder is not searched unless PATH names
// it. A name with a path part gives an empty result, as does one that is not found.
std::string FindProgramOnPath(const std::string& name) {
    if (name.empty() || HasPathPart(name)) return {};
    const std::string fileName = EndsText(".exe", name) ? name : ProgramFileName(name);
    for (const std::string& dir : SplitString(GetEnv("PATH"), ';')) {
        // An empty entry, as in "C:\A;;C:\B", would otherwise become a path from the root of the
        // current drive.
        if (dir.empty()) continue;
        const bool separated = dir.back() == '\\' || dir.back() == '/';
        const std::string candidate = dir + (separated ? "" : "\\") + fileName;
        if (IsProgramFile(candidate)) return candidate;
    }
    return {};
}

std::string AbsolutePath(const std::string& path) {
    std::error_code error;
    // An empty path means the current folder. When the path cannot be resolved it is returned
    // unchanged.
    std::filesystem::path absolute = std::filesystem::absolute(win::Widen(path.empty() ? "." : path), error);
    if (error) return path;
    absolute = absolute.lexically_normal();
    // Drops a trailing separator: "C:\Data\" has no file name and becomes "C:\Data". "C:\" has no
    // relative part and keeps its separator, without which it would mean the drive's current
    // folder.
    if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
    return win::Narrow(absolute.wstring());
}

namespace {

std::string ProgramFilesDir() {
    const std::string programFiles = GetEnv("ProgramFiles");
    return programFiles.empty() ? "C:\\Program Files" : programFiles;
}

}  // namespace

std::vector<std::string> FirebirdToolFolders() {
    // The Firebird project's installer: the tools beside the server from
    // version 3 on, in bin before.
    const std::string root = ProgramFilesDir() + "\\Firebird\\";
    // Newest version first. Nothing here checks that the folders exist.
    return {root + "Firebird_5_0", root + "Firebird_4_0", root + "Firebird_3_0", root + "Firebird_2_5\\bin"};
}

std::vector<std::string> RarToolFolders() {
    // The maker's installer puts the command-line rar beside its windows.
    return {ProgramFilesDir() + "\\WinRAR"};
}

std::string ProgramFileName(const std::string& baseName) {
    return baseName + ".exe";
}

std::vector<std::string> ProgramArguments(int, char**) {
    // main()'s argv comes in the system's code page; the command line itself is UTF-16.
    std::vector<std::string> result;
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // A failure looks the same to the caller as a command line without arguments.
    if (!arguments) return result;
    // Index 0 is the program itself. The texts are converted into strings of their own before the
    // array, a single block, is freed.
    for (int i = 1; i < count; ++i) result.push_back(win::Narrow(arguments[i]));
    ::LocalFree(arguments);
    return result;
}

// Text already buffered is flushed under the old mode first. From then on "\n" goes out as it is
// and not as "\r\n".
void UseBinaryStandardStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// The child writes to the caller's own output and error, and the wait has no limit. Started tells
// a program that could not be started from one that ran.
TProcessOutcome RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const TEnvironmentList& extraEnvironment) {
    TProcessOutcome outcome;
    PROCESS_INFORMATION started{};
    if (!Start(program, arguments, {extraEnvironment, {}, nullptr, nullptr, 0}, started, outcome.StartError))
        return outcome;
    THandle process(started.hProcess), thread(started.hThread);
    outcome.Started = true;
    outcome.ExitCode = WaitForExit(process.Get());
    return outcome;
}

TProcessOutcome RunProcessWithLimit(const std::string& program, const std::vector<std::string>& arguments,
                                    IClock& clock, int64_t limitMilliseconds, int64_t graceMilliseconds,
                                    const TEnvironmentList& extraEnvironment) {
    TProcessOutcome outcome;
    // A job holds the program and whatever it starts, as the process group does on Linux.
    THandle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) {
        outcome.StartError = win::WindowsErrorText(::GetLastError());
        return outcome;
    }
    // The program starts suspended so that it can be put into the job before it runs; a child it
    // launched earlier would stay outside. Its own process group lets the break below be addressed
    // to it by process id and not reach the caller.
    PROCESS_INFORMATION started{};
    if (!Start(program, arguments,
               {extraEnvironment, {}, nullptr, nullptr, CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP}, started,
               outcome.StartError))
        return outcome;
    THandle process(started.hProcess), thread(started.hThread);
    ::AssignProcessToJobObject(job.Get(), process.Get());
    ::ResumeThread(thread.Get());
    outcome.Started = true;
    // The check uses a zero timeout, so the waiting itself is left to WaitFor and the given clock.
    // When the program ends in time, processes it left behind keep running: the job has no
    // kill-on-close limit, so closing its handle ends nothing.
    if (detail::WaitFor(clock, limitMilliseconds,
                        [&] { return ::WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0; })) {
        outcome.ExitCode = WaitForExit(process.Get());
        return outcome;
    }
    outcome.TimedOut = true;
    // A console program may end on its own at the break; the rest is ended with the job.
    ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, started.dwProcessId);
    // The grace period waits for the whole job, so the program's children also get time to finish.
    // Whatever remains is then terminated, and the last wait makes sure the program is gone before
    // the return. ExitCode is not set on this path.
    detail::WaitFor(clock, graceMilliseconds, [&] { return JobIsEmpty(job.Get()); });
    ::TerminateJobObject(job.Get(), 1);
    ::WaitForSingleObject(process.Get(), INFINITE);
    return outcome;
}

TProcessOutput RunProcessCapture(const std::string& program, const std::vector<std::string>& arguments,
                                 const TEnvironmentList& extraEnvironment,
                                 const std::vector<std::string>& removedEnvironment) {
    TProcessOutput outcome;
    TPipe output, error;
    if (!output.Open() || !error.Open()) {
        outcome.StartError = win::WindowsErrorText(::GetLastError());
        return outcome;
    }
    PROCESS_INFORMATION started{};
    if (!Start(program, arguments,
               {extraEnvironment, removedEnvironment, output.Write.Get(), error.Write.Get(), 0}, started,
               outcome.StartError))
        return outcome;
    THandle process(started.hProcess), thread(started.hThread);
    outcome.Started = true;
    // Only the child may hold the writing ends, or the reads never see their end.
    output.Write.Close();
    error.Write.Close();
    // Both pipes are read at the same time. Read one after the other, a child that fills the error
    // pipe would block there and keep its output open, and both sides would wait forever. Each
    // thread writes a different member, and the join comes before the outcome is used.
    std::thread errorReader([&] { outcome.StdErr = ReadAll(error.Read.Get()); });
    outcome.StdOut = ReadAll(output.Read.Get());
    errorReader.join();
    // The wait comes after the reads, because a child with more output than the pipe holds cannot
    // end until someone reads it.
    outcome.ExitCode = WaitForExit(process.Get());
    return outcome;
}

bool StartDetachedProcess(const std::string& program, const std::vector<std::string>& arguments,
                          std::string& startError) {
    PROCESS_INFORMATION started{};
    // The child gets no access to the caller's console, and its own process group keeps console
    // breaks meant for the caller away from it. Closing both handles afterwards does not end it;
    // it just gives up the means to wait for it.
    if (!Start(program, arguments, {{}, {}, nullptr, nullptr, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP},
               started, startError))
        return false;
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return true;
}

bool OpenWithDesktop(const std::string& target, std::string& startError) {
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", win::Widen(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW returns a number dressed as a handle; values above 32 mean success.
    if (result > 32) return true;
    startError = win::WindowsErrorText(::GetLastError());
    return false;
}

bool DesktopDisplayAvailable() {
    // Every interactive session has a desktop; a service's has none to show on.
    HDESK desktop = ::OpenInputDesktop(0, FALSE, GENERIC_READ);
    // Being able to open the desktop is the whole test; the handle serves no other purpose and is
    // closed again.
    if (!desktop) return false;
    ::CloseDesktop(desktop);
    return true;
}

void ExitProcessNow(int exitCode) {
    // _Exit runs no atexit handlers or static destructors and need not write out buffers, so all
    // open output streams are flushed first.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

int64_t ResidentMemoryKiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return -1;
    // The working set is given in bytes and rounded down to whole KiB; -1 marks a failed query.
    return static_cast<int64_t>(counters.WorkingSetSize / 1024);
}

// Counts kernel handles of all kinds, such as threads and events, not just open files; -1 marks a
// failed query.
int OpenDescriptorCount() {
    DWORD count = 0;
    if (!::GetProcessHandleCount(::GetCurrentProcess(), &count)) return -1;
    return static_cast<int>(count);
}

}  // namespace strovik::platform
