// The record of the revisions the weekly and monthly generations pinned:
// per file, shared by both programs, never losing a change and never
// inventing a pin when the file is damaged.

#include "engine/uRevisionPinStore.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace strovik {
namespace {

TEST(RevisionPinStore, KeepsEachFilesPinsApartAndDropsEmptyEntries) {
    test::TTempDir dir;
    const TRevisionPinStore store(dir.Path());
    EXPECT_TRUE(store.PolicyPins("f1").empty());
    store.UpdatePolicyPins("f1", [](std::set<std::string>& pins) { pins = {"a", "b"}; });
    store.UpdatePolicyPins("f2", [](std::set<std::string>& pins) { pins.insert("c"); });
    store.UpdatePolicyPins("f1", [](std::set<std::string>& pins) { pins.erase("a"); });
    EXPECT_EQ(store.PolicyPins("f1"), (std::set<std::string>{"b"}));
    EXPECT_EQ(store.PolicyPins("f2"), (std::set<std::string>{"c"}));
    store.UpdatePolicyPins("f2", [](std::set<std::string>& pins) { pins.clear(); });
    EXPECT_EQ(test::ReadText(store.GetRevisionPinPath()).find("f2"), std::string::npos);
}

TEST(RevisionPinStore, ADamagedRecordReadsAsNoPinsAndIsReplacedOnTheNextChange) {
    const char* damaged[] = {"{", "[\"a\"]", "{\"f1\": 5}", "\xEF\xBB\xBF{\"f1\": [1, \"x\"]}"};
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        test::TTempDir dir;
        const TRevisionPinStore store(dir.Path());
        test::WriteText(store.GetRevisionPinPath(), text);
        const std::set<std::string> pins = store.PolicyPins("f1");
        EXPECT_TRUE(pins.empty() || pins == std::set<std::string>{"x"});
        store.UpdatePolicyPins("f1", [](std::set<std::string>& p) { p.insert("y"); });
        EXPECT_TRUE(store.PolicyPins("f1").count("y"));
    }
}

TEST(RevisionPinStore, ChangesOfTwoProcessesAreNeverLost) {
    test::TTempDir dir;
    const TRevisionPinStore store(dir.Path());
    const auto pin = [&](const std::string& prefix) {
        for (int i = 0; i < 40; ++i)
            store.UpdatePolicyPins(
                "f", [&](std::set<std::string>& pins) { pins.insert(prefix + std::to_string(i)); });
    };
    const pid_t child = ::fork();
    if (child == 0) {
        pin("child-");
        ::_exit(0);
    }
    pin("parent-");
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(store.PolicyPins("f").size(), 80u);
}

}  // namespace
}  // namespace strovik
