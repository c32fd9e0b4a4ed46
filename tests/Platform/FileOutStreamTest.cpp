/*
 * Exercises whole-file writes, streamed writes and file copies in a fresh temporary folder, and
 * reads the bytes back with a separate helper to compare them. Targets that already hold longer
 * content would show leftovers as a mismatch. Failures are read from the return value of the
 * whole-file calls and from the state of the stream.
 */
#include "Platform/FileOutStream.h"

#include "Support/TempDir.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Rewriting writes over the old content without truncating first, so what the old content left
// behind the new end must be cut at close.
TEST(FileOutStream, RewritesWhateverWasThere)
{
    testsupport::TempDir dir;
    const auto path = dir / "file.txt";
    const std::string big(200'000, 'x');
    struct TCase
    {
        std::string Before;
        std::string After;
    };
    // The pairs shrink, empty and grow the file: going from 200,000 bytes to "y" must leave
    // exactly one byte.
    for (const TCase& c : {TCase{"", "new"}, TCase{"a much longer old content", "short"}, TCase{"old", ""},
                           TCase{"tiny", big}, TCase{big, "y"}}) {
        ASSERT_TRUE(WriteWholeFile(path, c.Before));
        ASSERT_EQ(testsupport::ReadFile(path), c.Before);
        ASSERT_TRUE(WriteWholeFile(path, c.After));
        EXPECT_EQ(testsupport::ReadFile(path), c.After) << "after " << c.Before.size() << " bytes";
    }
}

TEST(FileOutStream, StreamsInPiecesAndCopies)
{
    testsupport::TempDir dir;
    std::string expected;
    {
        TFileOutStream out(dir / "a.bin");
        ASSERT_TRUE(out.is_open());
        for (int i = 0; i < 5000; ++i) {
            // Zero bytes check that pieces are written by length: i = 99 gives "99" and two zeros.
            const std::string piece = std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), '\0');
            out << piece;
            expected += piece;
        }
        // Closed before the check, because a late write error may show only here.
        out.close();
        EXPECT_FALSE(out.fail());
    }
    EXPECT_EQ(testsupport::ReadFile(dir / "a.bin"), expected);
    // The target starts larger than the 257,724 bytes of a.bin, so the copy has to shrink it.
    ASSERT_TRUE(WriteWholeFile(dir / "b.bin", std::string(300'000, 'z')));
    ASSERT_TRUE(CopyWholeFile(dir / "a.bin", dir / "b.bin"));
    EXPECT_EQ(testsupport::ReadFile(dir / "b.bin"), expected);
}

TEST(FileOutStream, FailuresAreReported)
{
    testsupport::TempDir dir;
    EXPECT_FALSE(WriteWholeFile(dir / "missing" / "file", "x"));
    EXPECT_FALSE(WriteWholeFile(dir.Path(), "x")); // a folder is no file
    EXPECT_FALSE(CopyWholeFile(dir / "missing", dir / "target"));
    TFileOutStream out(dir / "missing" / "file");
    EXPECT_TRUE(out.fail());
    EXPECT_FALSE(out.is_open());
}

} // namespace
