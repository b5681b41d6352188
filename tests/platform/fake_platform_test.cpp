/*
 * Exercises the fake platform that stands in for the real one: a test scripts what is to come
 * (answers, a dialog result, failures by call number), makes the calls, then compares the records
 * the fake kept. Dialogs, clipboard and launches are only recorded, while text files are real ones
 * in a folder the fake owns. Failures are set by counting calls of one operation, so adding or
 * moving a call in a test shifts which one fails.
 */
#include "platform/fake_platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include "tests/platform/failure_kind.h"

namespace quindarel {
namespace {

using Kind = PlatformError::Kind;
using Op = FakePlatform::Op;

TEST(FakePlatformTest, AnswersMessagesInOrderAndRecordsThem) {
  FakePlatform p;
  // One scripted answer against two questions: the first takes No, and the second finds the list
  // used up and falls back to defaultAnswer.
  p.answers = {Answer::No};
  p.defaultAnswer = Answer::Yes;
  EXPECT_EQ(p.MessageBox(u"note", Buttons::Ok), Answer::Ok);  // takes no answer
  EXPECT_EQ(p.MessageBox(u"first?", Buttons::YesNo, u"T"), Answer::No);
  EXPECT_EQ(p.MessageBox(u"second?", Buttons::YesNo), Answer::Yes);
  ASSERT_EQ(p.messages.size(), 3u);
  EXPECT_EQ(p.messages[0].text, u"note");
  // The title used when the caller passes none.
  EXPECT_EQ(p.messages[0].title, u"Quindarel");
  EXPECT_EQ(p.messages[1].buttons, Buttons::YesNo);
  EXPECT_EQ(p.messages[1].title, u"T");
}

TEST(FakePlatformTest, ClipboardDialogAndLaunches) {
  FakePlatform p;
  EXPECT_EQ(p.ClipboardGetText(), u"");
  p.ClipboardSetText(u"a\r\nb");
  EXPECT_EQ(p.clipboard, u"a\r\nb");
  p.ClipboardClear();
  // Cleared means no value at all, which the field keeps apart from an empty text.
  EXPECT_FALSE(p.clipboard.has_value());

  p.dialogResult = p.Root() / "x.txt";
  EXPECT_EQ(p.OpenFileDialog(u"All|*.*", 2, u""), p.Root() / "x.txt");
  ASSERT_EQ(p.dialogCalls.size(), 1u);
  EXPECT_EQ(p.dialogCalls[0].filterIndex, 2);

  p.Launch("/bin/prog", {u"a b"});
  p.OpenInTextEditor("/help.txt");
  EXPECT_EQ(p.launches.at(0).second, std::vector<std::u16string>{u"a b"});
  EXPECT_EQ(p.editorOpens, std::vector<std::filesystem::path>{"/help.txt"});
  // Call numbers count from the fake's creation, and programs and editor opens share one count:
  // the two calls above were 1 and 2, so these are the next two.
  p.FailAt(Op::Launch, 3);
  p.FailAt(Op::Launch, 4, Kind::Io);
  EXPECT_EQ(KindOfFailure([&] { p.Launch("/bin/prog", {}); }), Kind::LaunchFailed);
  // This failure was set up as Io, yet a launch reports LaunchFailed whatever kind was asked for.
  EXPECT_EQ(KindOfFailure([&] { p.OpenInTextEditor("/help.txt"); }), Kind::LaunchFailed);
  EXPECT_EQ(p.launches.size(), 1u);
  EXPECT_EQ(p.editorOpens.size(), 1u);
  // Failed attempts count as calls but leave no record: four calls, one launch and one editor
  // open.
  EXPECT_EQ(p.Calls(Op::Launch), 4);
}

TEST(FakePlatformTest, FilesLiveInItsOwnFolderAndGoWithIt) {
  // Declared outside the block so that the path can still be checked once the fake is destroyed.
  std::filesystem::path root;
  {
    FakePlatform p;
    root = p.Root();
    // MakeFile creates the missing parent folders too.
    auto f = p.MakeFile("sub/dir/a.txt", "x\r\n");
    EXPECT_EQ(f, root / "sub/dir/a.txt");
    EXPECT_EQ(FakePlatform::ReadBytes(f), "x\r\n");
    EXPECT_TRUE(p.FileExists(f));
    EXPECT_FALSE(p.FileExists(root / "sub"));
    EXPECT_EQ(p.KindOf(root / "sub"), PathKind::Other);
    EXPECT_EQ(p.ApplicationFolder(), root);
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(FakePlatformTest, ReadersAndWritersWorkOnRealFiles) {
  FakePlatform p;
  // 82 A0 is あ in Windows-31J and cannot be UTF-8, so the encoding can be told from the bytes. The
  // second line ends in a lone CR, which must also count as a line end.
  auto in = p.MakeFile("in.txt", "\x82\xA0\r\nb\r");
  const auto reader = p.OpenReader(in);
  EXPECT_EQ(reader->Encoding(), TextEncoding::Windows31J);
  auto out = p.Root() / "out.txt";
  const auto writer = p.OpenWriter(out, {reader->Encoding()});
  EXPECT_EQ(p.OpenTextFiles(), 2);
  std::u16string line;
  reader->ReadLine(line);
  EXPECT_EQ(line, u"あ");
  // The raw bytes belong to the line read last, so they have to be passed on before the next
  // ReadLine.
  writer->WriteRawLine(reader->LastLineBytes(), reader->LastLineLead());
  reader->ReadLine(line);
  writer->WriteLine(line + u"い");
  EXPECT_TRUE(reader->Eof());
  reader->Close();
  writer->Close();
  EXPECT_EQ(p.OpenTextFiles(), 0);
  EXPECT_EQ(KindOfFailure([&] { writer->WriteLine(u"x"); }), Kind::Io);  // closed
  // Line one went through as bytes, line two was encoded anew with い as 82 A2; both end in CRLF,
  // though the input's second line ended in CR.
  EXPECT_EQ(FakePlatform::ReadBytes(out), "\x82\xA0\r\nb\x82\xA2\r\n");
}

TEST(FakePlatformTest, InjectedFileFaultsFailLikeTheDisk) {
  FakePlatform p;
  auto src = p.MakeFile("a.txt", "one\r\ntwo\r\n");
  auto dst = p.Root() / "a.bak";

  // A failure set with FailAt hits that one call only, and before anything is created.
  p.FailAt(Op::Copy, 1, Kind::DiskFull);
  EXPECT_EQ(KindOfFailure([&] { p.FileCopy(src, dst); }), Kind::DiskFull);
  EXPECT_FALSE(p.FileExists(dst));
  p.FileCopy(src, dst);  // the second copy works
  EXPECT_EQ(FakePlatform::ReadBytes(dst), "one\r\ntwo\r\n");

  p.FailAt(Op::Delete, 1, Kind::AccessDenied);
  EXPECT_EQ(KindOfFailure([&] { p.FileDelete(dst); }), Kind::AccessDenied);
  EXPECT_TRUE(p.FileExists(dst));

  // A failing open for output leaves the file as it was.
  p.FailAt(Op::Open, 1, Kind::AccessDenied);
  EXPECT_EQ(KindOfFailure([&] { p.OpenWriter(src); }), Kind::AccessDenied);
  EXPECT_EQ(p.OpenTextFiles(), 0);
  EXPECT_EQ(FakePlatform::ReadBytes(src), "one\r\ntwo\r\n");

  const auto reader = p.OpenReader(dst);
  // Read 1 gives "one", read 2 fails, and read 3 goes on with "two".
  p.FailAt(Op::Read, 2);
  std::u16string line;
  reader->ReadLine(line);
  EXPECT_EQ(KindOfFailure([&] { reader->ReadLine(line); }), Kind::Io);
  reader->ReadLine(line);  // the failed read took nothing
  EXPECT_EQ(line, u"two");

  const auto writer = p.OpenWriter(src);
  // "A" is write 1, "B" fails as write 2, and "C" is write 3, so the file ends up with A and C,
  // and the failed write is still counted.
  p.FailAt(Op::Write, 2);
  writer->WriteLine(u"A");
  EXPECT_EQ(KindOfFailure([&] { writer->WriteLine(u"B"); }), Kind::Io);
  writer->WriteRawLine("C");

  p.FailAt(Op::Close, 1, Kind::DiskFull);
  EXPECT_EQ(KindOfFailure([&] { reader->Close(); }), Kind::DiskFull);
  writer->Close();
  reader->Close();                  // closed already: not counted again
  EXPECT_EQ(p.OpenTextFiles(), 0);  // closed all the same
  EXPECT_EQ(FakePlatform::ReadBytes(src), "A\r\nC\r\n");
  EXPECT_EQ(p.Calls(Op::Close), 2);
  EXPECT_EQ(p.Calls(Op::Write), 3);
}

TEST(FakePlatformTest, DiskFullAfterSomeLinesStaysFull) {
  FakePlatform p;
  auto out = p.Root() / "out.txt";
  const auto writer = p.OpenWriter(out);
  // Unlike FailAt, this limit stays in force: plain and raw lines both use it up, and each write
  // after the second line fails.
  p.FailWriteAfterLines(2);
  writer->WriteLine(u"1");
  writer->WriteRawLine("2");
  EXPECT_EQ(KindOfFailure([&] { writer->WriteLine(u"3"); }), Kind::DiskFull);
  EXPECT_EQ(KindOfFailure([&] { writer->WriteRawLine("4"); }), Kind::DiskFull);
  EXPECT_EQ(writer->LinesWritten(), 2);
  writer->Close();
  EXPECT_EQ(FakePlatform::ReadBytes(out), "1\r\n2\r\n");
}

// A writer is its file's until it goes: dropped unclosed, it still writes out what it holds,
// and the fake still counts it as left open.
TEST(FakePlatformTest, AWriterDroppedUnclosedStillWritesItsLines) {
  FakePlatform p;
  const auto out = p.Root() / "o.txt";
  // The writer is a temporary, destroyed at the end of this statement without a Close.
  p.OpenWriter(out)->WriteLine(u"a");
  EXPECT_EQ(FakePlatform::ReadBytes(out), "a\r\n");
  EXPECT_EQ(p.OpenTextFiles(), 1);
  // In the fake this only sets a flag and returns, so the test can look at it.
  p.EndProgram();
  EXPECT_TRUE(p.ended);
}

}  // namespace
}  // namespace quindarel
