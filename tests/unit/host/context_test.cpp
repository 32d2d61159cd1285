/*
 * Checks what is put together before the window opens: the application context, the thread it is
 * built on and the command line options. Building a context makes a new token, writes it into the
 * bridge script, derives the content security policy from the finished scripts, and fills the
 * permission table and the HTTP allow list. The flag given to buildContext decides whether the
 * automation commands are granted. The startup tests run a builder on a thread of its own and look
 * at its stack, its result and its error.
 */
#include "host/shell/context.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include "host/shell/csp.h"
#include "host/shell/options.h"

namespace quarnel::host {
namespace {

// A hash source is the Base64 of the SHA-256 digest, in single quotes with its prefix. Whitespace
// and line ends count, so a script must be hashed exactly as it is injected.
TEST(ContentSecurityPolicy, HashesAreSha256OfTheExactText) {
  // The example of the CSP Level 3 documentation.
  EXPECT_EQ(scriptHashSource("alert('Hello, world.');"),
            "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
  // Empty text is hashed like any other and does not give an empty source.
  EXPECT_EQ(scriptHashSource(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(ContentSecurityPolicy, KeepsThePageToItsOwnFiles) {
  std::vector<std::string> scripts = {"a()", "b()"};
  // The hashes follow the order of the scripts, one space apart, after 'self' in script-src.
  EXPECT_EQ(contentSecurityPolicy(scripts),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "connect-src 'none'; script-src 'self' " +
                scriptHashSource("a()") + " " + scriptHashSource("b()"));
}

TEST(Context, CarriesTheRunsTokenAndThePolicyOfItsScripts) {
  AppContext context = buildContext({"formatUnits", "translate"}, false);
  EXPECT_EQ(context.identity.name, "Quarnel");
  EXPECT_EQ(context.identity.version, "0.5.1");
  EXPECT_EQ(context.identity.appId, "app.ostrafell.desktop");
  EXPECT_EQ(context.window.title, "Quarnel");
  EXPECT_EQ(context.window.page, "quarnel://app/index.html");
  EXPECT_EQ(std::pair(context.window.width, context.window.height), std::pair(1000, 740));
  EXPECT_EQ(std::pair(context.window.minWidth, context.window.minHeight), std::pair(780, 580));

  EXPECT_EQ(context.token.size(), 64u);
  // The script must hold the token as a quoted string, with the placeholder gone.
  EXPECT_NE(context.scripts.bridge.find("'" + context.token + "'"), std::string::npos);
  EXPECT_EQ(context.scripts.bridge.find("@BRIDGE_TOKEN@"), std::string::npos);
  // The policy has to be computed after the token is filled in, because the token is part of the
  // hashed text. A policy made from the template would not match the script, and the browser would
  // refuse to run it.
  EXPECT_EQ(context.contentSecurityPolicy, contentSecurityPolicy(context.scripts.all()));
  for (const auto& script : context.scripts.all()) {
    EXPECT_FALSE(script.empty());
    EXPECT_NE(context.contentSecurityPolicy.find(scriptHashSource(script)), std::string::npos);
  }

  // A new token changes the bridge script, hence its hash and the policy, so neither can be
  // carried over from one context to another.
  AppContext other = buildContext({}, false);
  EXPECT_NE(other.token, context.token);
  EXPECT_NE(other.contentSecurityPolicy, context.contentSecurityPolicy);
}

TEST(Context, GrantsThePageOnlyItsServices) {
  auto granted = buildContext({"formatUnits", "translate"}, false).permissions.list();
  // The commands passed to buildContext appear under engine; the other grants are fixed. The list
  // is sorted by its service.command text, so a new grant must be entered here at its place in the
  // alphabet.
  EXPECT_EQ(granted,
            (std::vector<std::string>{"clipboard.writeText", "engine.formatUnits",
                                      "engine.translate", "notify.permissionGranted",
                                      "notify.requestPermission", "notify.show", "opener.open",
                                      "printer.print"}));
  // Printing straight into a file is for automation runs only.
  EXPECT_FALSE(buildContext({}, false).permissions.granted("printer", "printToFile"));
  // Automation adds grants of its own but does not open the store or reading from the clipboard.
  auto automation = buildContext({}, true).permissions;
  EXPECT_TRUE(automation.granted("automation", "openedUrls"));
  EXPECT_TRUE(automation.granted("automation", "emit"));
  EXPECT_TRUE(automation.granted("printer", "printToFile"));
  EXPECT_FALSE(automation.granted("store", "get"));
  EXPECT_FALSE(automation.granted("clipboard", "readText"));
}

TEST(Context, HoldsTheHttpAllowList) {
  AppContext context = buildContext({}, false);
  // The scheme counts as well as the host: the same service over plain http is refused.
  EXPECT_TRUE(context.allowList.admit("https://api.coingecko.com/api/v3/simple/price?ids=bitcoin"));
  EXPECT_FALSE(context.allowList.admit("http://api.coingecko.com/api/v3/simple/price"));
  EXPECT_FALSE(context.allowList.admit("https://example.com/"));
}

TEST(StartupThread, BuildsOnABigStackAwayFromTheCaller) {
  pthread_t caller = pthread_self();
  size_t stack = 0;
  bool otherThread = false;
  // The stack is measured inside the builder, since pthread_self there names the new thread. The
  // locals captured by reference can be read afterwards because the call returns only once the
  // builder has delivered its context.
  AppContext context = buildOnStartupThread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    // pthread_getattr_np fills the attributes with resources that have to be released.
    pthread_attr_destroy(&attr);
    // Thread ids are opaque in POSIX, so they are compared with pthread_equal and not with ==.
    otherThread = !pthread_equal(caller, pthread_self());
    return buildContext({}, false);
  });
  EXPECT_TRUE(otherThread);
  // 8388608 bytes are 8 MiB.
  EXPECT_GE(stack, 8388608u);
  EXPECT_EQ(context.token.size(), 64u);
}

TEST(StartupThread, AFailedBuildStopsWithItsMessage) {
  // The exception arises on the other thread and reaches the caller as a StartupError with a
  // prefix before its text. The lambda must state its return type, because a body that only throws
  // would be deduced as void.
  try {
    (void)buildOnStartupThread([]() -> AppContext { throw std::runtime_error("no index.html"); });
    FAIL() << "no error";
  } catch (const StartupError& e) {
    EXPECT_STREQ(e.what(), "failed to create the application context: no index.html");
  }
}

TEST(Options, ParsesTheCommandLine) {
  // Values are accepted both as the next argument and after an equals sign; the two forms are
  // mixed here.
  Options o = parseOptions({"--data-dir", "/tmp/q", "--lang=en", "--devnet",
                            "http://127.0.0.1:8545", "--device", "/dev/ttyACM0", "--automation"});
  EXPECT_EQ(o.dataDir, "/tmp/q");
  EXPECT_EQ(o.lang, "en");
  EXPECT_EQ(o.devnet, "http://127.0.0.1:8545");
  EXPECT_EQ(o.device, "/dev/ttyACM0");
  EXPECT_TRUE(o.automation);
  EXPECT_FALSE(parseOptions({}).automation);
  // Zero means that the option was not given, which is why an explicit 0 is refused below.
  EXPECT_EQ(parseOptions({}).minuteMs, 0);
  EXPECT_EQ(parseOptions({"--automation", "--idle-minute-ms=250"}).minuteMs, 250);

  // Covers a missing value, an empty value in both forms, a value given to a flag, an unknown
  // option and a stray word. The idle minute needs --automation beside it and a plain number in
  // range: 250 passes above, while 0, 2s and 60001 do not.
  for (const auto& bad :
       std::vector<std::vector<std::string>>{{"--data-dir"},
                                             {"--data-dir="},
                                             {"--data-dir", ""},
                                             {"--automation=yes"},
                                             {"--colour", "red"},
                                             {"extra"},
                                             // a shortened lock outside tests
                                             {"--idle-minute-ms", "250"},
                                             {"--automation", "--idle-minute-ms", "0"},
                                             {"--automation", "--idle-minute-ms", "2s"},
                                             {"--automation", "--idle-minute-ms", "60001"}})
    EXPECT_THROW((void)parseOptions(bad), std::invalid_argument) << bad[0];
}

}  // namespace
}  // namespace quarnel::host
