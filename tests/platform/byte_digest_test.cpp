#include "platform/byte_digest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/fake_platform.h"
#include "platform/file_system.h"

namespace quindarel {
namespace {

// XXH3's published value for no bytes, and the digest (built for AVX2 where the processor has
// it), streamed in two pieces at every split, against the plain build's one-shot digest, over
// inputs around the hash's internal sizes (64-byte stripes, 1024-byte blocks, a 256-byte
// buffer, the 16, 128 and 240 bytes where its short-input paths change).
TEST(ByteDigest, StreamedInAnyPiecesItIsTheDigestOfTheWhole) {
  EXPECT_EQ(PlainDigestOf(""), 0x2D06800538D394C2ULL);
  EXPECT_EQ(DigestOf(""), 0x2D06800538D394C2ULL);
  EXPECT_EQ(ByteDigest().Value(), 0x2D06800538D394C2ULL);
  std::mt19937 random(7);
  for (const std::size_t size :
       {1u, 3u, 4u, 8u, 9u, 16u, 17u, 128u, 129u, 240u, 241u, 1024u, 1025u, 5000u, 70000u}) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::uint64_t whole = PlainDigestOf(bytes);
    EXPECT_EQ(DigestOf(bytes), whole);
    for (std::size_t cut = 0; cut <= size; cut += size < 2000 ? 1 : 37) {
      ByteDigest d;
      d.Add(bytes.data(), cut);
      d.Add(bytes.data() + cut, size - cut);
      ASSERT_EQ(d.Value(), whole) << size << " cut at " << cut;
    }
    ByteDigest d;
    d.Add(bytes.data(), size);
    d.Reset();
    d.Add(bytes.data(), size);
    EXPECT_EQ(d.Value(), whole);
    bytes[size / 2] ^= 1;
    EXPECT_NE(PlainDigestOf(bytes), whole);
  }
}

TEST(ByteDigest, AFileDigestIsThatOfItsBytes) {
  FakePlatform fake;
  const std::string bytes(3 << 20, 'x');
  const auto file = fake.MakeFile("f.txt", bytes + "end");
  const auto d = RegularFileDigest(file);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->digest, DigestOf(bytes + "end"));
  EXPECT_EQ(d->state, *RegularFileState(file));
  EXPECT_FALSE(RegularFileDigest(fake.Root() / "none.txt"));
  EXPECT_FALSE(RegularFileDigest(fake.Root()));
}

}  // namespace
}  // namespace quindarel
