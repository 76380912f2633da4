// The command line and the files every task of StrovikTasks shares
// (tasks/uTaskContract.h), with modes of the test's own.

#include "tasks/uTaskContract.h"

#include "platform/FileSystem.h"
#include "support/TaskProgramRun.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace strovik::tasks {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Checks RunTaskModes in process, from a list of command line arguments to the exit code, the
// result file and the error text. The fixture owns a temporary folder with one path each for
// config, payload and result; a test writes the input files, calls Run and reads the answer back
// through Result. Two small modes stand in this table: one echoes its input, the other throws.
// Each mode pairs a handler with default result keys, which is how a failed run can still give the
// caller the keys it expects.
const TTaskModes kModes = {
    {"echo",
     {[](const nlohmann::json& config, const nlohmann::json& payload) {
          // The handler sets "seen" to true over its default of false and leaves "names" out, so a
          // successful result shows both that handler values win and that missing keys are filled
          // from the defaults.
          return TTaskResult{{"success", true},
                             {"message", config.value("server", nlohmann::json()).dump() + "|" +
                                             payload.value("name", nlohmann::json()).dump()},
                             {"seen", true}};
      },
      {{"seen", false}, {"names", nlohmann::json::array()}}}},
    {"broken",
     {[](const nlohmann::json&, const nlohmann::json&) -> TTaskResult { throw std::runtime_error("kaput"); },
      {{"seen", false}}}},
};

class TasksContract : public ::testing::Test {
protected:
    std::vector<std::string> Arguments(const std::string& mode) const {
        return {"-Mode", mode, "-ConfigPath", FConfig, "-PayloadPath", FPayload, "-ResultPath", FResult};
    }
    // FErrors collects the error text of every run in a test, so a test that runs more than once
    // and looks at the text has to empty it in between.
    int Run(const std::vector<std::string>& arguments) { return RunTaskModes(arguments, kModes, FErrors); }
    nlohmann::json Result() const {
        const nlohmann::json value = nlohmann::json::parse(platform::ReadFileToString(FResult));
        EXPECT_TRUE(value.is_object());
        return value;
    }

    // FTemp must stay the first member: members are initialised in the order of declaration, and
    // the three paths below are built from it.
    test::TTempDir FTemp;
    std::string FConfig = FTemp.File("config.json");
    std::string FPayload = FTemp.File("payload.json");
    std::string FResult = FTemp.File("result.json");
    std::ostringstream FErrors;
};

TEST_F(TasksContract, ReadsTheEngineFilesAndWritesAsciiJson) {
    test::WriteTaskRequest(FConfig, {{"server", "Sunucu\xC5\x9F"}});  // "Sunucuş"
    test::WriteTaskRequest(FPayload, {{"name",
                                       "\xC3\x87"
                                       "al\xC4\xB1\xC5\x9Fma"}});  // "Çalışma"

    EXPECT_EQ(Run(Arguments("echo")), kExitSuccess);

    const std::string raw = platform::ReadFileToString(FResult);
    EXPECT_FALSE(raw.starts_with("\xEF\xBB\xBF"));
    // The cast matters where char is signed: there the byte 0xC5 is -59, which would pass as less
    // than 0x80.
    for (const char c : raw)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "non-ASCII travels as \\u escapes";
    // Parsing turns the escapes back into UTF-8, so this compares the text that a reader of the
    // file gets. "names" comes from the mode's defaults.
    EXPECT_EQ(Result(), nlohmann::json({{"success", true},
                                        {"message",
                                         "\"Sunucu\xC5\x9F\"|\"\xC3\x87"
                                         "al\xC4\xB1\xC5\x9Fma\""},
                                        {"seen", true},
                                        {"names", nlohmann::json::array()}}));
    // The config holds a password: it must not outlive its reading (a killed
    // run would leave it otherwise).
    EXPECT_FALSE(platform::PathExists(FConfig));
    EXPECT_TRUE(platform::FileExists(FPayload));
}

TEST_F(TasksContract, ParameterNamesIgnoreCaseAndMissingFilesReadAsEmpty) {
    // Neither -ConfigPath nor -PayloadPath is given. The handler then finds no "server" and no
    // "name", and each missing value is dumped as null.
    EXPECT_EQ(Run({"-mode", "echo", "-RESULTPATH", FResult}), kExitSuccess);

    EXPECT_EQ(Result()["message"], "null|null");
}

TEST_F(TasksContract, FailuresAreReportedInTheResultWithTheModeKeys) {
    struct TCase {
        const char* Name;
        const char* Mode;
        const char* ConfigText;
        std::string Message;
        nlohmann::json Keys;
        // True for the rows whose config must be gone after the run. The unknown mode has false,
        // and for it nothing is checked about the file.
        bool ConfigRead;
    };
    const TCase cases[] = {
        {"unknown mode", "yedekle", "{}", "Bilinmeyen mod: yedekle", nlohmann::json::object(), false},
        {"config not an object",
         "echo",
         "[1, 2]",
         "Ayar dosyasi bir JSON nesnesi degil: " + FConfig,
         {{"seen", false}, {"names", nlohmann::json::array()}},
         true},
        {"config not JSON",
         "echo",
         "{oops",
         "Ayar dosyasi okunamadi: " + FConfig + ": ",
         {{"seen", false}, {"names", nlohmann::json::array()}},
         true},
        {"handler raises", "broken", "{}", "Beklenmeyen hata: kaput", {{"seen", false}}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        test::WriteText(FConfig, c.ConfigText);
        // Both inputs are written again in each round, because the run before may have deleted the
        // config.
        test::WriteTaskRequest(FPayload, nlohmann::json::object());

        EXPECT_EQ(Run(Arguments(c.Mode)), kExitFailure);

        const nlohmann::json result = Result();
        EXPECT_EQ(result["success"], false);
        // Only the start is compared, since the row with broken JSON ends in the parser's own
        // words after the colon.
        EXPECT_THAT(result["message"].get<std::string>(), StartsWith(c.Message));
        for (const auto& [key, value] : c.Keys.items()) EXPECT_EQ(result[key], value) << key;
        // A config that is read goes, whether or not it is usable JSON.
        if (c.ConfigRead) {
            EXPECT_FALSE(platform::PathExists(FConfig));
        }
    }
}

TEST_F(TasksContract, MissingPayloadFileNamesTheFile) {
    // Arguments passes a payload path at which no file was written. That is an error, unlike
    // leaving the argument out, which reads as empty.
    test::WriteTaskRequest(FConfig, nlohmann::json::object());

    EXPECT_EQ(Run(Arguments("echo")), kExitFailure);

    EXPECT_THAT(Result()["message"].get<std::string>(), StartsWith("Istek dosyasi okunamadi: " + FPayload));
}

TEST_F(TasksContract, UnusableCommandLineWritesNothing) {
    struct TCase {
        const char* Name;
        std::vector<std::string> Arguments;
        const char* Error;
    };
    const TCase cases[] = {
        {"no result path", {"-Mode", "echo"}, "Eksik arguman: -ResultPath"},
        {"empty mode", {"-Mode", "", "-ResultPath", FResult}, "Eksik arguman: -Mode"},
        {"no mode", {"-ResultPath", FResult}, "Eksik arguman: -Mode"},
        {"unknown argument",
         {"-Mode", "echo", "-ResultPath", FResult, "-Verbose", "1"},
         "Bilinmeyen arguman: -Verbose"},
        {"name without a dash", {"Mode", "echo", "-ResultPath", FResult}, "Bilinmeyen arguman: Mode"},
        {"value missing", {"-Mode", "echo", "-ResultPath"}, "-ResultPath icin deger eksik."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The stream and the result file are shared by all rows; text left from the previous row
        // would make StartsWith look at the wrong message.
        FErrors.str("");
        platform::DeleteFile(FResult);

        EXPECT_EQ(Run(c.Arguments), kExitUsage);

        EXPECT_FALSE(platform::PathExists(FResult));
        // The newline pins the whole first line, so a longer message that merely begins the same
        // way fails. The usage text has to follow somewhere after it.
        EXPECT_THAT(FErrors.str(), StartsWith(std::string(c.Error) + "\n"));
        EXPECT_THAT(FErrors.str(), HasSubstr(kTaskUsage));
    }
}

TEST_F(TasksContract, UnwritableResultGivesItsOwnExitCode) {
    // The folder "missing" is not created, so the result has no place to go and the error stream
    // and the exit code are the only ways left to report it.
    const std::string missingFolder = FTemp.File("missing/result.json");

    EXPECT_EQ(Run({"-Mode", "echo", "-ResultPath", missingFolder}), kExitNoResult);

    EXPECT_THAT(FErrors.str(), StartsWith("Sonuc dosyasi yazilamadi: " + missingFolder));
}

}  // namespace
}  // namespace strovik::tasks
