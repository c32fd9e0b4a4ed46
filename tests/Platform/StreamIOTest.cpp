/*
 * Runs the line readers and byte writers over short fixed texts and compares lines, line ends and
 * written bytes exactly. Many texts are read twice, once from a reader that holds them whole and
 * once in small chunks, because a CR LF torn between two chunks must not change the result.
 * Readers are driven through ILineReader: ReadLine returns false at the end, and LastLineEnd
 * describes the line read last. The dot reader draws its lines from another reader, so reading the
 * outer one moves the inner one on.
 */
#include "Platform/StreamIO.h"
#include "Platform/Exceptions.h"

#include "Support/ChunkedReader.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <sstream>

using testsupport::TChunkedReader;

namespace {

// Uses the reader up, so a further check needs a new reader over the same data.
std::vector<std::string> AllLines(ILineReader& aReader)
{
    std::vector<std::string> lines;
    std::string line;
    while (aReader.ReadLine(line))
        lines.push_back(line);
    return lines;
}

struct TLinesCase
{
    const char* Name;
    std::string Data;
    std::vector<std::string> Lines;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const TLinesCase& aCase, std::ostream* aOut)
{
    *aOut << aCase.Name;
}

class LineSplitting : public ::testing::TestWithParam<TLinesCase>
{
};

TEST_P(LineSplitting, SameLinesWholeAndByteByByte)
{
    const TLinesCase& c = GetParam();
    TStringLineReader whole(c.Data);
    EXPECT_EQ(AllLines(whole), c.Lines);
    // Size 1 separates CR from LF wherever they meet; 65536 is longer than the texts, so they
    // arrive in one piece.
    for (std::size_t chunk : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(65536)}) {
        TChunkedReader split(c.Data, chunk);
        EXPECT_EQ(AllLines(split), c.Lines) << "chunk " << chunk;
    }
    std::istringstream stream(c.Data);
    TStreamLineReader fromStream(stream);
    EXPECT_EQ(AllLines(fromStream), c.Lines);
}

// A lone LF ends a line, a CR within a line is kept, and a CR as the very last byte is dropped:
// "last\r" gives "last". Data that ends with a line end gives no extra empty line, but "\r\n"
// alone gives one. The names become part of the test names, so they must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Lines, LineSplitting,
                         ::testing::Values(TLinesCase{"Empty", "", {}},
                                           TLinesCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
                                           TLinesCase{"LfAndNoEnd", "a\nb", {"a", "b"}},
                                           TLinesCase{"EmptyLine", "a\r\n\r\nb\r\n", {"a", "", "b"}},
                                           TLinesCase{"LoneCrInLine", "a\rb\r\n", {"a\rb"}},
                                           TLinesCase{"CrAtEnd", "last\r", {"last"}},
                                           TLinesCase{"OnlyCrLf", "\r\n", {""}}),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

struct TPiecesCase
{
    const char* Name;
    std::string Data;
    // Longest piece in characters, line end not counted; 0 means no limit.
    std::size_t Limit;
    std::vector<std::string> Lines; // each with the line end reported, in brackets
};

void PrintTo(const TPiecesCase& aCase, std::ostream* aOut)
{
    *aOut << aCase.Name;
}

class LongLinePieces : public ::testing::TestWithParam<TPiecesCase>
{
};

TEST_P(LongLinePieces, SameWholeAndByteByByte)
{
    const TPiecesCase& c = GetParam();
    auto pieces = [&](ILineReader& aReader) {
        // Set before the first ReadLine, so the limit already holds for the first line.
        aReader.LimitLineLength(c.Limit);
        std::vector<std::string> lines;
        std::string line;
        while (aReader.ReadLine(line))
            lines.push_back(line + "[" + aReader.LastLineEnd() + "]");
        return lines;
    };
    TStringLineReader whole(c.Data);
    EXPECT_EQ(pieces(whole), c.Lines);
    for (std::size_t chunk : {std::size_t(1), std::size_t(2), std::size_t(65536)}) {
        TChunkedReader split(c.Data, chunk);
        EXPECT_EQ(pieces(split), c.Lines) << "chunk " << chunk;
    }
}

// Empty brackets mark a piece cut by the limit or a last line without a line end. With limit 3,
// "abcdefgh" gives "abc", "def" and "gh", and only "gh" reports the CR LF. With limit 2, cutting
// "ab\rc" after "ab" would leave the CR at the front of the next piece, so the cut moves back by
// one: "a", "b\r", "c".
INSTANTIATE_TEST_SUITE_P(
    Limits, LongLinePieces,
    ::testing::Values(
        TPiecesCase{"CutAtTheLimit", "abcdefgh\r\nxy\r\n", 3, {"abc[]", "def[]", "gh[\r\n]", "xy[\r\n]"}},
        TPiecesCase{"ExactlyTheLimitIsWhole", "abc\r\nabc\n", 3, {"abc[\r\n]", "abc[\n]"}},
        TPiecesCase{"NeverBeforeACarriageReturn", "ab\rc\n", 2, {"a[]", "b\r[]", "c[\n]"}},
        TPiecesCase{"LastLineWithoutLineEnd", "abcde", 2, {"ab[]", "cd[]", "e[]"}},
        TPiecesCase{"NoLimit", "abcdefgh\n", 0, {"abcdefgh[\n]"}}));

TEST(StreamIO, ReadersReportTheLineEnd)
{
    const std::string data = "crlf\r\nlf\nlast";
    const std::vector<std::string> ends = {"\r\n", "\n", ""};
    for (std::size_t chunk : {std::size_t(1), std::size_t(65536)}) {
        TChunkedReader split(data, chunk);
        TStringLineReader whole(data);
        // The dot reader gets an inner reader of its own; sharing "whole" would make the two use
        // up each other's lines.
        TStringLineReader dottedInner(data);
        TDotLineReader dotted(dottedInner);
        for (ILineReader* reader : std::vector<ILineReader*>{&split, &whole, &dotted}) {
            std::string line;
            for (const auto& end : ends) {
                ASSERT_TRUE(reader->ReadLine(line));
                EXPECT_EQ(reader->LastLineEnd(), end) << line << " chunk " << chunk;
            }
        }
    }
}

TEST(StreamIO, RawReadsAfterLines)
{
    // Raw reads must go on exactly behind the LF, without losing bytes that ReadLine may have
    // fetched ahead.
    TChunkedReader reader("line\r\nrest of it", 1);
    std::string line;
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, "line");
    std::string raw;
    char buffer[4];
    // Read returns 0 at the end of the data, which ends the loop. Ten characters through a buffer
    // of four take at least three reads.
    while (std::size_t got = reader.Read(buffer, sizeof buffer))
        raw.append(buffer, got);
    EXPECT_EQ(raw, "rest of it");
}

TEST(StreamIO, DotReaderEndsAtDotLineAndUnstuffs)
{
    TStringLineReader inner("..leading\r\nplain\r\n.\r\nafter\r\n");
    TDotLineReader dots(inner);
    EXPECT_EQ(AllLines(dots), (std::vector<std::string>{".leading", "plain"}));
    // Tells that the "." line was met; that line is used up but not returned.
    EXPECT_TRUE(dots.Ended());
    std::string line;
    ASSERT_TRUE(inner.ReadLine(line)); // the next message is still there
    EXPECT_EQ(line, "after");
}

TEST(StreamIO, DotReaderEndsAtEndOfDataToo)
{
    TStringLineReader inner("a\r\nb");
    TDotLineReader dots(inner);
    // Data that stops without a "." line still delivers its lines and raises no error here.
    EXPECT_EQ(AllLines(dots), (std::vector<std::string>{"a", "b"}));
}

TEST(StreamIO, DotStuffingWriterRoundTripsWithTheReader)
{
    TStringByteWriter target;
    TDotStuffingWriter dots(target);
    // The writer has to remember between calls where in a line it stands. This call ends with a
    // dot that opens a line and is doubled; the dot starting the next call is then the second of
    // that line and stays single, so ".." goes out as "...". The dot ending "two." is not at a
    // line start and is left alone.
    dots.Write(".one\r\ntwo.\r\n.");
    dots.Write(".\r\n");
    dots.Write("no end");
    // "no end" lacks a line end, so a CR LF goes in before the "." line; otherwise the dot would
    // join the text. That is why the reader cannot tell whether the last line was terminated.
    dots.WriteTerminator();
    EXPECT_EQ(target.Data(), "..one\r\ntwo.\r\n...\r\nno end\r\n.\r\n");
    TStringLineReader inner(target.Data());
    TDotLineReader back(inner);
    EXPECT_EQ(AllLines(back), (std::vector<std::string>{".one", "two.", "..", "no end"}));
}

TEST(StreamIO, FileReaderAndWriter)
{
    testsupport::TempDir dir;
    {
        TFileByteWriter writer(dir / "x.txt");
        writer.Write("one\r\ntwo\n");
        // Closed before the reader opens the same file, so the whole text is there to read.
        writer.Close();
    }
    TFileLineReader reader(dir / "x.txt");
    EXPECT_EQ(AllLines(reader), (std::vector<std::string>{"one", "two"}));
    // Both constructors open the file at once and throw there, and the writer does not create
    // missing parent folders.
    EXPECT_THROW(TFileLineReader(dir / "missing.txt"), EQuendleError);
    EXPECT_THROW(TFileByteWriter(dir / "no" / "such" / "folder.txt"), EQuendleError);
}

} // namespace
