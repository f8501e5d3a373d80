/*
 * Checks how LineReader cuts a byte stream into lines, using real pipes: line endings, growth of
 * the buffer, the size limit, and the wake descriptor that ends a wait. readAll writes from a
 * second thread because a pipe holds only so much, and a long input written first would block
 * before anything was read.
 */
#include "ipc/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace ipc {
namespace {

// Feeds `input` through a real pipe and collects every line the reader yields.
std::vector<std::string> readAll(const std::string& input, size_t maxSize = LineReader::kMaxSize,
                                 std::string* endReason = nullptr) {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::thread writer([&] {
    std::string_view rest(input);
    while (!rest.empty()) {
      ssize_t n = write(fds[1], rest.data(), rest.size());
      if (n <= 0) break;  // the reader gave up
      rest.remove_prefix(static_cast<size_t>(n));
    }
    // Gives the reader its end of file; without it Next() would wait for more after the last line.
    close(fds[1]);
  });
  std::vector<std::string> lines;
  {
    LineReader reader(fds[0], -1, maxSize);
    while (auto line = reader.Next()) lines.emplace_back(*line);
    if (endReason) *endReason = std::string(reader.EndReason());
  }
  // Closed before the join: if the reader stopped early, the writer may be blocked on a full pipe,
  // and joining first could wait forever.
  close(fds[0]);
  writer.join();
  return lines;
}

TEST(LineReader, SplitsAtLineFeeds) {
  struct Case {
    std::string Input;
    std::vector<std::string> Lines;
  };
  // One carriage return before the feed belongs to the line ending, others stay in the line. Empty
  // lines are not yielded, and a last line without a feed is.
  const Case cases[] = {
      {"", {}},
      {"a\n", {"a"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"\n\n\na\n\r\n", {"a"}},
      {"tail without feed", {"tail without feed"}},
      {"x\r\ry\n", {"x\r\ry"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Input);
    EXPECT_EQ(readAll(c.Input), c.Lines);
  }
}

TEST(LineReader, GrowsPastItsInitialBufferForLongLines) {
  std::string big(LineReader::kInitialSize * 3 + 17, 'q');
  auto lines = readAll("s\n" + big + "\nt\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], big);
  EXPECT_EQ(lines[2], "t");
}

TEST(LineReader, ALineThatFillsTheLimitWithItsFeedStillFits) {
  const size_t limit = LineReader::kInitialSize * 2;
  // The limit counts the feed: limit - 1 bytes and the feed fill it exactly.
  std::string fits(limit - 1, 'a');
  auto lines = readAll(fits + "\nnext\n", limit);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), limit - 1);
}

TEST(LineReader, ALineOverTheLimitEndsTheStream) {
  const size_t limit = LineReader::kInitialSize * 2;
  // With its feed this line is one byte over. Lines before it are still delivered, those after it
  // are not.
  std::string tooLong(limit, 'a');
  std::string reason;
  auto lines = readAll("first\n" + tooLong + "\nnever\n", limit, &reason);
  EXPECT_EQ(lines, std::vector<std::string>{"first"});
  EXPECT_EQ(reason, "line too long");
}

TEST(LineReader, AWakeDescriptorStopsABlockedRead) {
  int data[2], wake[2];
  ASSERT_EQ(pipe2(data, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(wake, O_CLOEXEC), 0);
  std::thread waker([&] { (void)!write(wake[1], "x", 1); });
  // Nothing is written to data and its write end stays open, so only the wake byte can end Next(),
  // whether it comes before or during the wait.
  LineReader reader(data[0], wake[0]);
  EXPECT_FALSE(reader.Next().has_value());
  EXPECT_EQ(reader.EndReason(), "closed");
  waker.join();
  for (int fd : {data[0], data[1], wake[0], wake[1]}) close(fd);
}

}  // namespace
}  // namespace ipc
