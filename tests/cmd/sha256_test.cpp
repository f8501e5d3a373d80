// SHA-256 against published digests, and reading a file for its digest
// without being held up or misled by what a folder puts under a name.
#include "common/sha256.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scripted_daemon.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(Sha256, PublishedDigests) {
  struct Case {
    std::string Input;
    std::string Digest;
  };
  for (const Case& c : {
           Case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
           Case{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
           // 56 bytes: the length no longer fits the first block's end.
           Case{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
           Case{std::string(1000000, 'a'),
                "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
       }) {
    SCOPED_TRACE(c.Input.size());
    EXPECT_EQ(qv::Sha256Hex(c.Input), c.Digest);
    // The same bytes fed in uneven pieces, across block edges.
    qv::Sha256 h;
    size_t at = 0;
    for (size_t piece = 1; at < c.Input.size(); piece = piece * 3 % 97 + 1) {
      const size_t n = std::min(piece, c.Input.size() - at);
      h.Update(c.Input.data() + at, n);
      at += n;
    }
    EXPECT_EQ(h.HexDigest(), c.Digest);
  }
}

TEST(Sha256File, TellsFilesFromWhatIsNotOne) {
  TempDir tmp;
  const fs::path file = tmp.Path() / "file";
  WriteFile(file, "abc");
  using Kind = qv::FileDigest::Kind;

  auto regular = qv::Sha256File(file.string(), 3);
  EXPECT_EQ(regular.Type, Kind::Regular);
  EXPECT_EQ(regular.Sha256, qv::Sha256Hex("abc"));
  EXPECT_EQ(regular.Size, 3u);
  EXPECT_EQ(qv::Sha256File(file.string(), 2).Type, Kind::TooLarge);

  // A link is followed, as running or importing follows it.
  fs::create_symlink(file, tmp.Path() / "link");
  EXPECT_EQ(qv::Sha256File((tmp.Path() / "link").string(), 3).Sha256, qv::Sha256Hex("abc"));
  fs::create_symlink(tmp.Path() / "nowhere", tmp.Path() / "dangling");
  EXPECT_EQ(qv::Sha256File((tmp.Path() / "dangling").string(), 3).Type, Kind::Missing);
  EXPECT_EQ(qv::Sha256File((tmp.Path() / "none").string(), 3).Type, Kind::Missing);
  EXPECT_EQ(qv::Sha256File((file / "below").string(), 3).Type, Kind::Missing);

  // A FIFO with no writer would block an ordinary open: it is not a file.
  ASSERT_EQ(::mkfifo((tmp.Path() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(qv::Sha256File((tmp.Path() / "fifo").string(), 3).Type, Kind::Special);
  EXPECT_EQ(qv::Sha256File(tmp.Path().string(), 3).Type, Kind::Special);
}

}  // namespace
