// The task program StrovikTasks run as the engine runs it: its command line,
// and the task CopyLockedFile.

#include "tasks/uTaskContract.h"

#include "platform/FileSystem.h"
#include "support/TaskProgramRun.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>

namespace strovik::tasks {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each case must end in kExitUsage with no result, including the two that do pass a -ResultPath.
// The reason is therefore found on standard error alone, followed by the usage text.
TEST(TasksProgram, UnusableCommandLinesWriteNothingAndShowTheUsage) {
    test::TTempDir temp;
    const std::string result = temp.File("result.json");
    struct TCase {
        const char* Name;
        std::vector<std::string> Arguments;
        std::string Error;
    };
    // The first argument has to be the task name: a line that opens with -Mode is reported as a
    // missing name, not as an unknown task called "-Mode". The last case names a real task and
    // mode, so the absent -ResultPath is the only thing wrong with it.
    const TCase cases[] = {
        {"nothing", {}, "Gorev adi eksik."},
        {"arguments without a task", {"-Mode", "copy", "-ResultPath", result}, "Gorev adi eksik."},
        {"unknown task",
         {"BackupOracle", "-Mode", "copy", "-ResultPath", result},
         "Bilinmeyen gorev: BackupOracle"},
        {"a task without its result path", {"CopyLockedFile", "-Mode", "copy"}, "Eksik arguman: -ResultPath"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);

        const test::TTaskRun run = test::RunTasksProgram(c.Arguments, result);

        EXPECT_EQ(run.ExitCode, kExitUsage);
        EXPECT_FALSE(run.Result.has_value());
        // The newline after the error pins the whole first line; longer wording would fail. The
        // usage may stand anywhere after it.
        EXPECT_THAT(run.StdErr, StartsWith(c.Error + "\n"));
        EXPECT_THAT(run.StdErr, HasSubstr(kTaskUsage));
    }
}

TEST(TasksProgram, HelpNamesEveryTask) {
    const platform::TProcessOutput output = platform::RunProcessCapture(test::TaskProgramPath(), {"--help"});

    EXPECT_EQ(output.ExitCode, kExitSuccess);
    // The help goes to standard output, unlike the usage shown after an error. The substring fixes
    // these three names, their order and the single blanks between them.
    EXPECT_THAT(output.StdOut, HasSubstr("Gorevler: BackupDatabase BackupFirebird CopyLockedFile"));
}

// Each task answers its own modes, its name taken in any letter case.
TEST(TasksProgram, TasksAreFoundByNameInAnyCase) {
    test::TTempDir temp;
    for (const char* task : {"BackupFirebird", "copylockedfile"}) {
        SCOPED_TRACE(task);

        // No task here knows the mode "yedekle", so a reply about the mode proves that the name
        // was found. A name that is not found would end in kExitUsage without a result, as in the
        // test of the command lines.
        const test::TTaskRun run =
            test::RunTask(task, "yedekle", nlohmann::json::object(), nlohmann::json::object(), temp.Path());

        EXPECT_EQ(run.ExitCode, kExitFailure) << run.StdErr;
        ASSERT_TRUE(run.Result.has_value());
        // The whole object is compared, so this failure carries no field besides success and
        // message.
        EXPECT_EQ(*run.Result, nlohmann::json({{"success", false}, {"message", "Bilinmeyen mod: yedekle"}}));
    }
}

// 2020-01-02 03:04:05 UTC with sub-second digits.
constexpr int64_t kOldSeconds = 1'577'934'245;
// Digits down to the last place expose a copy that rounds its times: cut to microseconds this
// would be 123'456'000.
constexpr int64_t kOldNanoseconds = 123'456'789;

// Joins both parts into one count of nanoseconds. For the source file this is
// 1'577'934'245'123'456'789, which fits in int64_t. ASSERT cannot be used in a function that
// returns a value, so a failed stat is recorded and the zeroed struct yields 0.
int64_t ModifiedNanoseconds(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

class TasksCopyLockedFile : public ::testing::Test {
protected:
    TasksCopyLockedFile() {
        std::string content;
        // The explicit length of 17 keeps the zero byte in the text: 7 characters before it, then
        // \x00, \xff and 8 more. Without it the string would end after "backup ". The file gets
        // 17'000 bytes that a copy made as text could damage.
        for (int i = 0; i < 1000; ++i) content += std::string("backup \x00\xff content", 17);
        test::WriteText(FSource, content);
        // The entries are the access time and the modification time, in that order. They are set
        // after the content, because writing would move the modification time to the present.
        const timespec times[2] = {{kOldSeconds, kOldNanoseconds}, {kOldSeconds, kOldNanoseconds}};
        EXPECT_EQ(::utimensat(AT_FDCWD, FSource.c_str(), times, 0), 0);
    }

    test::TTaskRun Copy(const std::string& source, const std::string& destination) {
        // Each call asks for a work folder of its own, so the runs of a case table do not share
        // one.
        const std::string work = platform::CreatePrivateTempDir(FTemp.Path(), "run-");
        return test::RunTask("CopyLockedFile", "copy", nlohmann::json::object(),
                             {{"sourcePath", source}, {"destinationPath", destination}}, work);
    }

    // Must stay declared before FSource, whose initializer uses it; members are initialized in the
    // order of their declaration.
    test::TTempDir FTemp;
    std::string FSource = FTemp.File("Sales_.bak");
};

TEST_F(TasksCopyLockedFile, CopyKeepsContentAndTimesInANewFolder) {
    // The fixture makes neither of the two folders in this path, so the task has to create both.
    const std::string destination = FTemp.File("StrovikReadableCopies/Ab3dE5gH9jK/Sales_.bak");

    const test::TTaskRun run = Copy(FSource, destination);

    EXPECT_EQ(run.ExitCode, kExitSuccess) << run.StdErr;
    ASSERT_TRUE(run.Result.has_value());
    EXPECT_EQ(*run.Result, nlohmann::json({{"success", true},
                                           {"message", "Okunabilir kopya olusturuldu: " + destination},
                                           {"backupFilePath", destination}}));
    EXPECT_EQ(platform::ReadFileToString(destination), platform::ReadFileToString(FSource));
    EXPECT_EQ(ModifiedNanoseconds(destination), kOldSeconds * 1'000'000'000 + kOldNanoseconds);
}

TEST_F(TasksCopyLockedFile, UnreadableSourcesSayWhy) {
    // An ordinary file, used below where the destination needs a folder.
    const std::string blocker = FTemp.File("a-file");
    test::WriteText(blocker, "x");
    const std::string missing = FTemp.File("gone.bak");
    const std::string copy = FTemp.File("out/copy.bak");
    struct TCase {
        const char* Name;
        std::string Source;
        std::string Destination;
        std::string Message;  // how the message starts
    };
    // The first four cases fail on their source, so nothing is wrong with their destination. A
    // path of blanks counts as empty. In the last case the text after the final ": " is left open,
    // which is why messages are compared by their start.
    const TCase cases[] = {
        {"missing source", missing, copy, "Kaynak dosya bulunamadi: " + missing},
        {"source is a folder", FTemp.Path(), copy, "Kaynak bir dosya degil: " + FTemp.Path()},
        {"no source path", "", copy, "Kaynak dosya yolu bos."},
        {"blank source path", "  ", copy, "Kaynak dosya yolu bos."},
        {"no destination path", FSource, "", "Hedef dosya yolu bos."},
        {"destination folder is a file", FSource, platform::JoinPath(blocker, "copy.bak"),
         "Dosya kopyalanamadi: " + FSource + " -> " + platform::JoinPath(blocker, "copy.bak") + ": "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);

        const test::TTaskRun run = Copy(c.Source, c.Destination);

        EXPECT_EQ(run.ExitCode, kExitFailure);
        ASSERT_TRUE(run.Result.has_value());
        const nlohmann::json& result = *run.Result;
        EXPECT_EQ(result["success"], false);
        EXPECT_THAT(result["message"].get<std::string>(), StartsWith(c.Message));
        // The field is present on failure too, but empty; on success it holds the destination.
        EXPECT_EQ(result["backupFilePath"], "");
    }
}

}  // namespace
}  // namespace strovik::tasks
