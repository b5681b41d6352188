/*
 * Drives a FakePlatform through messages, clipboard, dialogs, launches and line channels, and
 * compares what it returns with what it recorded. File work goes to real files in a temporary
 * folder the object owns, so results are read back from disk as bytes. Failures are armed
 * beforehand with an operation and the number of the call that is to fail, which makes the number
 * and order of calls in a test matter.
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
  // Questions use up this list from the front and then fall back to defaultAnswer. The Ok-only
  // note takes nothing, so No goes to "first?" and Yes to "second?".
  p.answers = {Answer::No};
  p.defaultAnswer = Answer::Yes;
  EXPECT_EQ(p.MessageBox(u"note", Buttons::Ok), Answer::Ok);  // takes no answer
  EXPECT_EQ(p.MessageBox(u"first?", Buttons::YesNo, u"T"), Answer::No);
  EXPECT_EQ(p.MessageBox(u"second?", Buttons::YesNo), Answer::Yes);
  ASSERT_EQ(p.messages.size(), 3u);
  EXPECT_EQ(p.messages[0].text, u"note");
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
  EXPECT_FALSE(p.clipboard.has_value());

  p.dialogResult = p.Root() / "x.txt";
  EXPECT_EQ(p.OpenFileDialog(u"All|*.*", 2, u""), p.Root() / "x.txt");
  ASSERT_EQ(p.dialogCalls.size(), 1u);
  EXPECT_EQ(p.dialogCalls[0].filterIndex, 2);

  p.Launch("/bin/prog", {u"a b"});
  p.OpenInTextEditor("/help.txt");
  EXPECT_EQ(p.launches.at(0).second, std::vector<std::u16string>{u"a b"});
  EXPECT_EQ(p.editorOpens, std::vector<std::filesystem::path>{"/help.txt"});
  // Calls are counted from the object's creation, not from the arming, and both ways of launching
  // share one count: the two above were 1 and 2, so the next two are 3 and 4.
  p.FailAt(Op::Launch, 3);
  p.FailAt(Op::Launch, 4, Kind::Io);
  EXPECT_EQ(KindOfFailure([&] { p.Launch("/bin/prog", {}); }), Kind::LaunchFailed);
  // Armed with Io, yet it surfaces as LaunchFailed. Failed launches are counted but not recorded,
  // hence four calls and one entry in each list.
  EXPECT_EQ(KindOfFailure([&] { p.OpenInTextEditor("/help.txt"); }), Kind::LaunchFailed);
  EXPECT_EQ(p.launches.size(), 1u);
  EXPECT_EQ(p.editorOpens.size(), 1u);
  EXPECT_EQ(p.Calls(Op::Launch), 4);
}

TEST(FakePlatformTest, FilesLiveInItsOwnFolderAndGoWithIt) {
  // Declared outside the block so that the folder can still be looked for once the destructor has
  // run.
  std::filesystem::path root;
  {
    FakePlatform p;
    root = p.Root();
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

TEST(FakePlatformTest, ChannelsReadAndWriteRealFiles) {
  FakePlatform p;
  // One Windows-31J character (82 A0) with CR LF, then a last line ending in a lone CR, which
  // ReadLine must not leave in the text.
  auto in = p.MakeFile("in.txt", "\x82\xA0\r\nb\r");
  int c1 = p.FreeChannel();
  EXPECT_EQ(c1, 1);
  p.Open(c1, in, OpenMode::Input);
  EXPECT_EQ(p.EncodingOf(c1), TextEncoding::Windows31J);
  int c2 = p.FreeChannel();
  EXPECT_EQ(c2, 2);
  auto out = p.Root() / "out.txt";
  // The output takes the input's encoding, so raw bytes copied across and text encoded on writing
  // end up in the same one: い is written as 82 A2.
  p.Open(c2, out, OpenMode::Output, p.EncodingOf(c1));
  EXPECT_EQ(p.OpenChannels(), 2);
  std::u16string line;
  p.ReadLine(c1, line);
  EXPECT_EQ(line, u"あ");
  // The raw bytes are fetched before the next ReadLine, while the first line is still the last one
  // read.
  p.WriteRawLine(c2, p.LastLineBytes(c1));
  p.ReadLine(c1, line);
  p.WriteLine(c2, line + u"い");
  EXPECT_TRUE(p.Eof(c1));
  // A channel in use cannot be opened again, and one opened for input cannot be written to.
  EXPECT_EQ(KindOfFailure([&] { p.Open(c1, in, OpenMode::Input); }), Kind::Io);
  EXPECT_EQ(KindOfFailure([&] { p.WriteLine(c1, u"x"); }), Kind::Io);
  p.CloseAll();
  EXPECT_EQ(p.OpenChannels(), 0);
  EXPECT_EQ(FakePlatform::ReadBytes(out), "\x82\xA0\r\nb\x82\xA2\r\n");
}

TEST(FakePlatformTest, InjectedFileFaultsFailLikeTheDisk) {
  FakePlatform p;
  auto src = p.MakeFile("a.txt", "one\r\ntwo\r\n");
  auto dst = p.Root() / "a.bak";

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
  EXPECT_EQ(KindOfFailure([&] { p.Open(2, src, OpenMode::Output); }), Kind::AccessDenied);
  EXPECT_EQ(p.OpenChannels(), 0);
  EXPECT_EQ(FakePlatform::ReadBytes(src), "one\r\ntwo\r\n");

  p.Open(1, dst, OpenMode::Input);
  p.FailAt(Op::Read, 2);
  std::u16string line;
  p.ReadLine(1, line);
  EXPECT_EQ(KindOfFailure([&] { p.ReadLine(1, line); }), Kind::Io);
  p.ReadLine(1, line);  // the failed read took nothing
  EXPECT_EQ(line, u"two");

  // Opening for output drops the old two lines, so the file ends up with just A and C; the refused
  // B leaves no partial line.
  p.Open(2, src, OpenMode::Output);
  p.FailAt(Op::Write, 2);
  p.WriteLine(2, u"A");
  EXPECT_EQ(KindOfFailure([&] { p.WriteLine(2, u"B"); }), Kind::Io);
  p.WriteRawLine(2, "C");

  // Channels 1 and 2 are both open. The first close fails, but CloseAll still closes the other
  // before it throws, which gives two Close calls.
  p.FailAt(Op::Close, 1, Kind::DiskFull);
  EXPECT_EQ(KindOfFailure([&] { p.CloseAll(); }), Kind::DiskFull);
  EXPECT_EQ(p.OpenChannels(), 0);  // closed all the same
  EXPECT_EQ(FakePlatform::ReadBytes(src), "A\r\nC\r\n");
  EXPECT_EQ(p.Calls(Op::Close), 2);
  EXPECT_EQ(p.Calls(Op::Write), 3);
}

TEST(FakePlatformTest, DiskFullAfterSomeLinesStaysFull) {
  FakePlatform p;
  auto out = p.Root() / "out.txt";
  p.Open(1, out, OpenMode::Output);
  // Unlike FailAt, which fails a single call, this keeps failing writes once two lines are out,
  // with text and raw lines counted together.
  p.FailWriteAfterLines(2);
  p.WriteLine(1, u"1");
  p.WriteRawLine(1, "2");
  EXPECT_EQ(KindOfFailure([&] { p.WriteLine(1, u"3"); }), Kind::DiskFull);
  EXPECT_EQ(KindOfFailure([&] { p.WriteRawLine(1, "4"); }), Kind::DiskFull);
  p.Close(1);
  EXPECT_EQ(FakePlatform::ReadBytes(out), "1\r\n2\r\n");
}

TEST(FakePlatformTest, EndProgramClosesChannels) {
  FakePlatform p;
  p.Open(3, p.Root() / "o.txt", OpenMode::Output);
  p.EndProgram();
  EXPECT_TRUE(p.ended);
  EXPECT_EQ(p.OpenChannels(), 0);
}

}  // namespace
}  // namespace quindarel
