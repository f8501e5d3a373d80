#pragma once
// SHA-256 (FIPS 180-4), written here so that checking a file's content needs
// no library beyond the standard one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class Sha256 {
 public:
  Sha256();
  void Update(const void* data, size_t size);
  void Update(std::string_view text) { Update(text.data(), text.size()); }
  // The digest as 64 lowercase hexadecimal digits; the object is spent after.
  std::string HexDigest();

 private:
  void block(const uint8_t* p);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes taken in
};

std::string Sha256Hex(std::string_view data);

// What reading a file for its digest found.
struct FileDigest {
  enum class Kind {
    Regular,     // Sha256 holds the content's digest
    Missing,     // no such file (a dangling link included)
    Special,     // a folder, FIFO, device or socket: nothing to hash
    Unreadable,  // a regular file this process may not read
    TooLarge,    // more than the bytes allowed
  };
  Kind Type = Kind::Missing;
  std::string Sha256;
  uint64_t Size = 0;
  // The file as the kernel knew it before it was read (StableIdentity), or
  // empty.
  std::string Identity;
};

// Device, inode, size, modification and status-change times of the file at
// `path` (links followed), as one text; empty when there is no file or it
// changed within the last `minAgeSeconds`. No call sets the status-change time, so
// while this text stays the same the content has not changed. A change within
// the same clock tick as a read could hide behind an equal time, hence the
// gap.
std::string StableIdentity(const std::string& path, int minAgeSeconds = 2);

// The digest of the file at `path`, links followed as running or importing it
// would follow them. Opened without blocking, so a FIFO planted under the
// name cannot hold the caller; at most `maxBytes` are read.
FileDigest Sha256File(const std::string& path, uint64_t maxBytes, int minAgeSeconds = 2);

}  // namespace qv
