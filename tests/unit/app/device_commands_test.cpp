/*
 * Drives the device commands through an engine whose link is a fake that answers text lines at
 * once, from the first connection to a wallet record made of the keys read. The fake splits a
 * request into an id and a command, and starts its answer with the same id. The last test gives
 * the engine no link and pins the error that results.
 */
#include "app/device_commands.h"

#include <gtest/gtest.h>

#include "../device/fake_link.h"
#include "app/engine.h"
#include "core/errors.h"
#include "device/host_transport.h"

namespace quarnel::app {
namespace {

using device::testing::FakeLink;
using device::testing::splitRequest;

constexpr const char* kXpub =
    "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7"
    "usUDFdp6W1EGMcet8";

struct DeviceEngine {
  DeviceEngine() : clock(0), loop(clock) {
    link->device = [this](const std::string& line) {
      auto request = splitRequest(line);
      if (request.command == "PING") link->answer(request.id + " OK Quarnel 3.1 ready");
      // The fingerprint travels as hexadecimal: 0000002a here is the number 42 in the tests.
      if (request.command == "XPUB")
        link->answer(request.id + " OK fp=0000002a evm=" + kXpub + " tron=" + kXpub +
                     " btc=" + kXpub + " btcTest=" + kXpub);
      // Five characters are dropped, the length of "ADDR " with its blank, so the answer repeats
      // the path alone.
      if (request.command.starts_with("ADDR "))
        link->answer(request.id + " OK shown:" + request.command.substr(5));
    };
    EngineOptions options;
    options.memoryStore = true;
    options.recordParams = {1024, 8, 1};
    options.deviceLink = link;
    engine = std::make_unique<Engine>(std::move(options), loop);
  }
  Json call(const std::string& name, Json args = Json::object()) {
    return loop.run(engine->call(name, args));
  }
  VirtualClock clock;
  EventLoop loop;
  // The initializer runs before the constructor's body, which can therefore use link; the engine's
  // options then share its ownership.
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  std::unique_ptr<Engine> engine;
};

TEST(DeviceCommands, ReachTheDeviceThroughTheEngine) {
  DeviceEngine device;
  EXPECT_EQ(device.call("deviceSupported"), true);
  EXPECT_EQ(device.call("connectDevice"), (Json{{"version", "3.1"}, {"state", "ready"}}));
  Json xpubs = device.call("readDeviceXpubs");
  EXPECT_EQ(xpubs.dump(),
            Json({{"fingerprint", 42},
                  {"xpubs", {{"evm", kXpub}, {"tron", kXpub}, {"btc", kXpub}, {"btcTest", kXpub}}}})
                .dump());
  EXPECT_EQ(device.call("deviceAddress", {{"path", "m/44'/60'/0'/0/0"}}), "shown:m/44'/60'/0'/0/0");
  // The path holds a line break and then the form of a second request. Requests are single lines,
  // so this must end in a UserError.
  EXPECT_THROW(device.call("deviceAddress", {{"path", "m/0\n9 SIGNBTC 00"}}), UserError);
  // A missing path is another kind of failure than a bad one: std::invalid_argument, not a
  // UserError.
  EXPECT_THROW(device.call("deviceAddress"), std::invalid_argument);
}

TEST(DeviceCommands, PairingDataIsWhatAddDeviceWalletTakes) {
  DeviceEngine device;
  device.call("setAppPassword", {{"password", "main password 1"}});
  // The answer goes into addDeviceWallet with just a name added, so the two commands have to agree
  // on the field names. The blanks around the name must be gone from the record.
  Json pairing = device.call("readDeviceXpubs");
  pairing["name"] = "  Board  ";
  Json record = device.call("addDeviceWallet", pairing);
  EXPECT_EQ(record["kind"], "cold");
  EXPECT_EQ(record["name"], "Board");
  EXPECT_EQ(record["fingerprint"], 42);
  EXPECT_EQ(record["xpubs"], pairing["xpubs"]);
}

TEST(DeviceCommands, WithoutALinkNoDeviceIsFound) {
  VirtualClock clock(0);
  EventLoop loop(clock);
  // deviceLink keeps its default here. Asking for support then answers false without throwing,
  // while connecting throws the text that openErrorText has for "nodevice".
  EngineOptions options;
  options.memoryStore = true;
  Engine engine(std::move(options), loop);
  EXPECT_EQ(loop.run(engine.call("deviceSupported", Json::object())), false);
  try {
    (void)loop.run(engine.call("connectDevice", Json::object()));
    ADD_FAILURE() << "connected";
  } catch (const UserError& error) {
    EXPECT_EQ(std::string(error.what()), device::openErrorText("nodevice"));
  }
}

}  // namespace
}  // namespace quarnel::app
