/*
 * Checks the two directions between a JSONRPCMessage and its one-line JSON form, and how an ID is
 * turned into an integer. EncodeLine and DecodeLine both return either their result or a
 * qv::Error, so the tests pick the alternative they expect. Much of the checking is about what
 * counts as absent: an empty method, a null ID, a null result.
 */
#include "ipc/message.h"

#include <gtest/gtest.h>

namespace ipc {
namespace {

using nlohmann::json;

// For messages that must encode: on an Error std::get throws and the test fails. The invalid UTF-8
// test calls EncodeLine itself.
std::string encode(const JSONRPCMessage& m) {
  return std::get<std::string>(EncodeLine(m));
}

TEST(EncodeLine, WritesMembersInWireOrderAndOmitsEmptyOnes) {
  JSONRPCMessage request;
  request.Method = "agent.init";
  request.Params = json{{"project_root", "/p"}};
  request.ID = 2;
  // The order is part of the check. A plain nlohmann object writes its keys sorted, which would
  // put "id" before "jsonrpc", so the members must be placed on purpose.
  EXPECT_EQ(encode(request),
            "{\"jsonrpc\":\"2.0\",\"method\":\"agent.init\",\"params\":{\"project_root\":\"/p\"},"
            "\"id\":2}\n");

  JSONRPCMessage response;
  response.Result = true;
  response.ID = "p1";
  EXPECT_EQ(encode(response), "{\"jsonrpc\":\"2.0\",\"result\":true,\"id\":\"p1\"}\n");

  JSONRPCMessage failure;
  // The nullopt member leaves nothing in the output, not even a null.
  failure.Error = JSONRPCError{-32601, "nope", std::nullopt};
  failure.ID = 3.5;
  EXPECT_EQ(encode(failure),
            "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32601,\"message\":\"nope\"},\"id\":3.5}\n");

  JSONRPCMessage bare;
  EXPECT_EQ(encode(bare), "{\"jsonrpc\":\"2.0\"}\n");
}

TEST(EncodeLine, EscapesLineBreaksSoAMessageStaysOneLine) {
  JSONRPCMessage m;
  m.Method = "x";
  m.Params = json{{"text", "a\nb\r\n"}};
  std::string line = encode(m);
  // find gives the first feed, so its being the last byte proves there is no other; those in the
  // text are written as backslash and n.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST(EncodeLine, FailsOnInvalidUTF8) {
  JSONRPCMessage m;
  m.Method = "x";
  // nlohmann's dump() throws on such bytes by default; the caller must get an Error instead.
  m.Params = json{{"text", std::string("\xff\xfe")}};
  EXPECT_TRUE(std::holds_alternative<qv::Error>(EncodeLine(m)));
}

TEST(DecodeLine, Cases) {
  struct Case {
    const char* Line;
    bool Ok;
    const char* Method;
    // A null ID counts as none, so such a message reads like one without an "id" member.
    bool HasId;
    bool HasParams;
  };
  // A missing "jsonrpc" is accepted, but a member of the wrong type fails the whole line: a
  // numeric version, a method that is no string, an error code of 1.5.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","method":"ui.on_chunk","params":{"text":"a"}})", true, "ui.on_chunk",
       false, true},
      {R"({"method":"ui.on_chunk","id":null})", true, "ui.on_chunk", false, false},
      {R"({"result":null,"id":4})", true, "", true, false},
      {R"({"method":"ui.x","id":"r1","params":[1]})", true, "ui.x", true, true},
      {R"({})", true, "", false, false},
      {R"(not json)", false, "", false, false},
      {R"([1,2])", false, "", false, false},
      {R"("text")", false, "", false, false},
      {R"({"method":5})", false, "", false, false},
      {R"({"error":"bad","id":1})", false, "", false, false},
      {R"({"error":{"code":1.5,"message":"m"},"id":1})", false, "", false, false},
      {R"({"jsonrpc":2})", false, "", false, false},
      {R"({"method":"a"} trailing)", false, "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    auto decoded = DecodeLine(c.Line);
    ASSERT_EQ(std::holds_alternative<JSONRPCMessage>(decoded), c.Ok);
    if (!c.Ok) {
      EXPECT_FALSE(std::get<qv::Error>(decoded).Text().empty());
      continue;
    }
    const auto& m = std::get<JSONRPCMessage>(decoded);
    EXPECT_EQ(m.Method, c.Method);
    EXPECT_EQ(m.ID.has_value(), c.HasId);
    EXPECT_EQ(m.Params.has_value(), c.HasParams);
  }
}

TEST(DecodeLine, KeepsNullResultApartFromMissingResult) {
  auto withNull = std::get<JSONRPCMessage>(DecodeLine(R"({"result":null,"id":2})"));
  // Two levels: the optional says that the member was there, the value inside that it was null.
  // Merging them would make an answer of null look like no answer.
  ASSERT_TRUE(withNull.Result.has_value());
  EXPECT_TRUE(withNull.Result->is_null());
  auto without = std::get<JSONRPCMessage>(DecodeLine(R"({"id":2})"));
  EXPECT_FALSE(without.Result.has_value());
}

TEST(DecodeLine, ReadsTheErrorMember) {
  auto m = std::get<JSONRPCMessage>(
      DecodeLine(R"({"error":{"code":-32000,"message":"boom","data":{"x":1}},"id":7})"));
  ASSERT_TRUE(m.Error.has_value());
  EXPECT_EQ(m.Error->Code, -32000);
  EXPECT_EQ(m.Error->Message, "boom");
}

TEST(ResponseID, TruncatesNumbersAndRejectsEverythingElse) {
  // 0 stands for every ID that cannot be used, so a real ID of 0 looks the same. Fractions are cut
  // towards zero, -2.5 to -2, and 1e300 does not fit an int64_t. The last value is 2^53 + 1, which
  // a double cannot hold: by way of one it would come back as 9007199254740992.
  const std::pair<json, int64_t> cases[] = {
      {json(3), 3},     {json(3.9), 3},  {json(-2.5), -2},
      {json("3"), 0},   {json(true), 0}, {json::array(), 0},
      {json(1e300), 0}, {json(0), 0},    {json(9007199254740993LL), 9007199254740993LL},
  };
  for (const auto& [id, want] : cases) {
    SCOPED_TRACE(id.dump());
    EXPECT_EQ(ResponseID(id), want);
  }
}

}  // namespace
}  // namespace ipc
