/*
 * Checks the MD5 of files on disk against fixed digests, for no bytes, a short text and content
 * longer than one read block, then the error for a path that does not exist.
 */
#include "engine/uFileHasher.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace strovik {
namespace {

TEST(FileHasher, Md5OfTheBytesAcrossReadBlocks) {
    test::TTempDir dir;
    const struct {
        const char* Case;
        std::string Content;
        const char* Md5;
    } cases[] = {
        {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"text", "The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        // One byte past a whole number of 1 MiB blocks.
        {"block and a byte", std::string((1 << 20) + 1, 'a'), "6f0555ac53cecbf068d354c08863805a"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.File(std::string(c.Case) + ".bin");
        test::WriteText(path, c.Content);
        EXPECT_EQ(CalculateFileMD5(path), c.Md5) << c.Case;
    }
    // Nothing was written under this name, so the call has to throw, and its text must carry the
    // path.
    EXPECT_EQ(test::ErrorOf([&] { CalculateFileMD5(dir.File("yok.bin")); }),
              "Dosya bulunamadı: " + dir.File("yok.bin"));
}

}  // namespace
}  // namespace strovik
