/*
 * Exercises the bridge that takes JSON messages from the page, checks them and hands them to named
 * services. A message passes the checks on its form, its token and its grant before a service
 * runs, and each refusal has its own error text. Most tests build a bridge with bridgeWith, send a
 * message made by call, and collect the replies with handle, while a Recorder shows whether a
 * service was reached and with what. The remaining tests cover the encoding of replies and the
 * making of tokens.
 */
#include "host/shell/bridge.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace quarnel::host {
namespace {

// As long as a token from newBridgeToken, so that the wrong-token cases can differ in content
// alone or in length alone.
const std::string kToken(64, 'a');

// Builds a message as the page would send it. A null args, which is also what {} gives, leaves the
// field out altogether, so null sent explicitly has to be written by hand.
std::string call(const std::string& service, const std::string& command, const Json& args = {},
                 const std::string& token = kToken) {
  Json message{{"token", token}, {"service", service}, {"command", command}};
  if (!args.is_null()) message["args"] = args;
  return message.dump();
}

struct Recorder {
  int calls = 0;
  std::string command;
  Json args;
};

// Sets up grants and services that deliberately do not match: ghost has a grant but no service,
// store has a service but no grant. The services keep a reference to the recorder, so it must
// outlive the returned bridge.
Bridge bridgeWith(Recorder& recorder) {
  PermissionTable permissions;
  permissions.grant("engine", "formatUnits");
  permissions.grant("opener", "open");
  permissions.grant("ghost", "boo");  // granted, but no such service
  Bridge bridge(kToken, permissions);
  bridge.addService("engine",
                    [&recorder](const std::string& command, Json args, BridgeReply reply) {
                      ++recorder.calls;
                      recorder.command = command;
                      recorder.args = args;
                      reply(BridgeOutcome::success(Json{{"echo", args}}));
                    });
  // Replies and then throws, to show that the exception adds no second outcome.
  bridge.addService("opener", [&recorder](const std::string&, Json, BridgeReply reply) {
    ++recorder.calls;
    reply(BridgeOutcome::failure("first"));
    throw std::runtime_error("second");
  });
  bridge.addService("store", [&recorder](const std::string&, Json, BridgeReply reply) {
    ++recorder.calls;  // present in the process, never granted to the page
    reply(BridgeOutcome::success(nullptr));
  });
  return bridge;
}

// Gathers each outcome instead of just the last, so that a missing or doubled reply shows in the
// count. The callback refers to the local vector, which works because the services here reply
// before bridge.handle returns.
std::vector<BridgeOutcome> handle(const Bridge& bridge, const std::string& message) {
  std::vector<BridgeOutcome> outcomes;
  bridge.handle(message, [&](BridgeOutcome outcome) { outcomes.push_back(std::move(outcome)); });
  return outcomes;
}

TEST(Bridge, RefusesBeforeAnyServiceRuns) {
  struct Case {
    const char* what;
    std::string message;
    std::string error;
  };
  // The groups follow the order of the checks: form, then token, then grant. The wrong-token cases
  // name a granted command, so the token alone can be what stops them. A granted command without a
  // service gives the same text as one never granted, so the page cannot tell the two apart.
  const std::vector<Case> cases = {
      {"not JSON", "{token", "malformed bridge call"},
      {"not an object", "[1,2]", "malformed bridge call"},
      {"no token", R"({"service":"engine","command":"formatUnits"})", "malformed bridge call"},
      {"service no string", Json{{"token", kToken}, {"service", 1}, {"command", "x"}}.dump(),
       "malformed bridge call"},
      {"args an array", call("engine", "formatUnits", Json::array({1})), "malformed bridge call"},
      {"args a string", call("engine", "formatUnits", "x"), "malformed bridge call"},
      {"args nested too deeply",
       R"({"token":")" + kToken + R"(","service":"engine","command":"formatUnits","args":{"a":)" +
           std::string(100000, '[') + std::string(100000, ']') + "}}",
       "malformed bridge call"},
      {"wrong token", call("engine", "formatUnits", {}, std::string(64, 'b')),
       "bridge call not authenticated"},
      {"short token", call("engine", "formatUnits", {}, "aaaa"), "bridge call not authenticated"},
      {"empty token", call("engine", "formatUnits", {}, ""), "bridge call not authenticated"},
      {"token with a tail", call("engine", "formatUnits", {}, kToken + "a"),
       "bridge call not authenticated"},
      {"unknown engine command", call("engine", "wallet.export"),
       "command not granted: engine.wallet.export"},
      {"store is not granted", call("store", "get", {{"key", "accounts"}}),
       "command not granted: store.get"},
      {"usb is not granted", call("quarnelusb", "open"), "command not granted: quarnelusb.open"},
      {"granted but absent", call("ghost", "boo"), "command not granted: ghost.boo"},
  };
  for (const auto& c : cases) {
    // A new recorder and bridge for each case, so a count of zero speaks for this message alone.
    Recorder recorder;
    Bridge bridge = bridgeWith(recorder);
    auto outcomes = handle(bridge, c.message);
    ASSERT_EQ(outcomes.size(), 1u) << c.what;
    EXPECT_FALSE(outcomes[0].ok) << c.what;
    EXPECT_EQ(outcomes[0].error, c.error) << c.what;
    EXPECT_EQ(recorder.calls, 0) << c.what;
  }
}

TEST(Bridge, HandsGrantedCallsToTheirService) {
  Recorder recorder;
  Bridge bridge = bridgeWith(recorder);
  auto outcomes = handle(bridge, call("engine", "formatUnits", {{"value", "1"}, {"decimals", 6}}));
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0].ok);
  EXPECT_EQ(recorder.command, "formatUnits");
  // The extra parentheses keep the commas inside the braces from being taken as macro argument
  // separators.
  EXPECT_EQ(recorder.args, (Json{{"value", "1"}, {"decimals", 6}}));

  // Absent or null args reach the service as an empty object.
  for (const auto& message :
       {call("engine", "formatUnits"),
        Json{
            {"token", kToken}, {"service", "engine"}, {"command", "formatUnits"}, {"args", nullptr}}
            .dump()}) {
    auto again = handle(bridge, message);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(recorder.args, Json::object());
  }
}

TEST(Bridge, AdmitsNestingUpToTheLimit) {
  // Puts the given number of lists inside each other under args.a.
  auto nested = [](int lists) {
    return R"({"token":")" + kToken +
           R"(","service":"engine","command":"formatUnits","args":{"a":)" +
           std::string(lists, '[') + std::string(lists, ']') + "}}";
  };
  // The message object and the args object count as two levels.
  Recorder recorder;
  Bridge bridge = bridgeWith(recorder);
  // With a limit of D, D - 2 lists and the two objects make exactly D levels and pass. One list
  // more makes D + 1 and is refused as malformed.
  auto atLimit = handle(bridge, nested(kMaxBridgeDepth - 2));
  ASSERT_EQ(atLimit.size(), 1u);
  EXPECT_TRUE(atLimit[0].ok) << atLimit[0].error;
  auto beyond = handle(bridge, nested(kMaxBridgeDepth - 1));
  ASSERT_EQ(beyond.size(), 1u);
  EXPECT_EQ(beyond[0].error, "malformed bridge call");
  // Brackets inside strings, after an escaped quote too, are text, not nesting.
  auto inText =
      handle(bridge, call("engine", "formatUnits", {{"a", "\"\\" + std::string(1000, '[')}}));
  // The text starts with a quote and a backslash, which JSON writes as \" and \\. A depth count
  // that took the escaped quote for the end of the string would see 1000 open brackets.
  ASSERT_EQ(inText.size(), 1u);
  EXPECT_TRUE(inText[0].ok);
  // The call at the limit and the one with brackets in its text; the call beyond the limit never
  // reached the service.
  EXPECT_EQ(recorder.calls, 2);
}

TEST(Bridge, OnlyTheFirstOutcomeOfAServiceCounts) {
  Recorder recorder;
  Bridge bridge = bridgeWith(recorder);
  auto outcomes = handle(bridge, call("opener", "open", {{"url", "https://x.org"}}));
  ASSERT_EQ(outcomes.size(), 1u);
  // The opener has replied with first before it throws second, and the later error is dropped.
  EXPECT_EQ(outcomes[0].error, "first");
}

TEST(Bridge, ServiceExceptionsBecomeErrors) {
  PermissionTable permissions;
  permissions.grant("clipboard", "writeText");
  Bridge bridge(kToken, permissions);
  // Throws without having replied, so the bridge itself must supply the outcome, with the text of
  // the exception as its error.
  bridge.addService("clipboard", [](const std::string&, Json, BridgeReply) {
    throw std::invalid_argument("field text is missing");
  });
  auto outcomes = handle(bridge, call("clipboard", "writeText"));
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].ok);
  EXPECT_EQ(outcomes[0].error, "field text is missing");
}

TEST(Bridge, RepliesAreJsonThePageCanRead) {
  EXPECT_EQ(encodeReply(BridgeOutcome::success(Json{{"a", 1}})), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(encodeReply(BridgeOutcome::success(nullptr)), R"({"ok":true,"value":null})");
  EXPECT_EQ(encodeReply(BridgeOutcome::failure("Невірний пароль")),
            R"({"ok":false,"error":"Невірний пароль"})");
  // Bytes that are no UTF-8 (from a device or a node) must not make the reply fail.
  auto text =
      encodeReply(BridgeOutcome::success(std::string("a\xff"
                                                     "b")));
  // The bad byte FF is replaced by U+FFFD, which is EF BF BD in UTF-8, and the text around it
  // survives. The literals are split before b because b is a hex digit and would otherwise be read
  // as part of the escape.
  EXPECT_EQ(text,
            "{\"ok\":true,\"value\":\"a\xEF\xBF\xBD"
            "b\"}");
}

TEST(Bridge, TokensAreFreshAndHex) {
  std::set<std::string> seen;
  // A set drops duplicates, so 16 entries at the end mean that no token came twice. Each token is
  // 64 hex digits, that is 32 bytes.
  for (int i = 0; i < 16; ++i) {
    auto token = newBridgeToken();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
}  // namespace quarnel::host
