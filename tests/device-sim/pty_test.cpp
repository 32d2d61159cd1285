// The device session over a real pseudo-terminal, through the host's USB link, with the
// simulator on the other end.

#include <gtest/gtest.h>

#ifdef QUARNEL_HAVE_NATIVE_SERIAL

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/hex.h"
#include "core/translate.h"
#include "crypto/bech32.h"
#include "crypto/keccak.h"
#include "crypto/ripemd160.h"
#include "crypto/secp256k1.h"
#include "device/device_error.h"
#include "device/device_signer.h"
#include "device/host_transport.h"
#include "host/services/usb_link.h"
#include "psbt_writer.h"
#include "sim_psbt.h"
#include "wallet/accounts.h"
#include "wallet/kdf_pool.h"
#include "wallet/operation_queue.h"
#include "wallet/state.h"
#include "wallet/store.h"
#include "wallet/wallets.h"

extern char** environ;

namespace quarnel::device {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// Generous bounds for what the simulator prints: they only end a hung test. A sanitizer build
// on two busy cores can take many times longer than an idle machine.
constexpr auto kSimulatorWait = std::chrono::seconds(120);

// One simulator process; its stdout is read on a thread, and a test waits on its READY and
// UNPLUGGED lines.
class Simulator {
 public:
  // Returns only once the READY line has been read, so path() is filled in for every constructed
  // object.
  explicit Simulator(std::vector<std::string> flags) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the write end of the pipe. The child has no use for the read end
    // and closes it.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {QUARNEL_DEVICE_SIM};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must stay unchanged until posix_spawn
    // has returned. The null pointer after them ends the list.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its copy of the write end. Otherwise the pipe would stay open
    // after the simulator exits, read would never return 0, and the reader thread could not be
    // joined.
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      throw std::runtime_error("cannot start the simulator");
    }
    reader_ = std::thread([this, fd = out[0]] { readOutput(fd); });
    std::unique_lock lock(mutex_);
    // ended_ is part of the condition so that a simulator that exits early, for example over a bad
    // option, is noticed at once and not after the full wait.
    ready_.wait_for(lock, kSimulatorWait, [&] { return !path_.empty() || ended_; });
    if (path_.empty()) throw std::runtime_error("the simulator did not get ready");
  }
  ~Simulator() {
    // The order matters: the signal ends the process, its exit closes the pipe, and only then can
    // the reader finish and be joined. A simulator that already left after an unplug keeps its
    // process id until waitpid collects it, so the signal cannot hit another process.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    reader_.join();
  }

  std::string path() const {
    std::lock_guard lock(mutex_);
    return path_;
  }
  /// When the simulator pulled the cable, once its UNPLUGGED line has been read; waits for
  /// that line, and gives nothing when the simulator ended or the wait ran out without it.
  std::optional<SteadyTime> waitUnplugged() const {
    std::unique_lock lock(mutex_);
    // The time is kept in a member, so a pull reported before this call is returned without
    // waiting.
    ready_.wait_for(lock, kSimulatorWait, [&] { return unpluggedAt_ || ended_; });
    return unpluggedAt_;
  }

 private:
  // Runs on the reader thread and owns fd. It collects bytes into lines, since a read may end in
  // the middle of one, and publishes what it finds under the mutex.
  void readOutput(int fd) {
    std::string buffer;
    char chunk[256];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) {
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        std::lock_guard lock(mutex_);
        if (line.starts_with("READY ")) path_ = line.substr(6);
        if (line.starts_with("UNPLUGGED ")) {
          // The simulator's steady clock is this process's: both are the monotonic clock.
          unpluggedAt_ = SteadyTime(std::chrono::duration_cast<SteadyTime::duration>(
              std::chrono::nanoseconds(std::stoll(line.substr(10)))));
        }
        ready_.notify_all();
      }
    }
    close(fd);
    std::lock_guard lock(mutex_);
    // Set only after all output has been handled, so a waiter that sees ended_ without the line it
    // wants knows that it will not come.
    ended_ = true;
    ready_.notify_all();
  }

  pid_t pid_ = 0;
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable ready_;
  std::string path_;
  std::optional<SteadyTime> unpluggedAt_;
  bool ended_ = false;
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Derives the address on the host from the account's public key alone. The tests compare it with
// the device's answer, which comes from the private side of the same tree.
std::string segwitAddress(const std::string& xpub, std::uint32_t change, std::uint32_t index,
                          const char* hrp) {
  auto key = childPublicKey(xpub, change, index);
  auto hash = crypto::hash160(key);
  return *crypto::segwitAddressEncode(hrp, {0, Bytes(hash.begin(), hash.end())});
}

// A device on a pseudo-terminal, reached the way the desktop program reaches it.
class PtyTest : public ::testing::Test {
 protected:
  // The simulator comes first because the link needs the terminal path that it reports.
  void start(std::vector<std::string> flags = {}) {
    sim = std::make_unique<Simulator>(std::move(flags));
    link = std::make_shared<host::UsbSerialLink>(
        std::make_unique<host::UsbLinkService>(host::UsbLinkService::DevicePath{sim->path()}));
    device = std::make_unique<DeviceManager>(hostTransportOpener(link));
  }
  // Takes things down in the reverse order of start: the session is closed on the loop while the
  // link and simulator still exist. Each step tolerates a null pointer, so tests that loop over
  // cases may call this before the first start().
  void TearDown() override {
    if (device) loop.run(closeSession());
    device.reset();
    link.reset();
    sim.reset();
  }
  Task<void> closeSession() {
    if (auto session = device->session()) co_await session->close();
  }

  template <class T>
  T run(Task<T> task) {
    return loop.run(std::move(task));
  }
  template <class T>
  std::pair<std::string, std::string> failure(Task<T> task) {
    try {
      (void)loop.run(std::move(task));
    } catch (const DeviceError& error) {
      return {error.code(), error.what()};
    } catch (const std::exception& error) {
      return {"", error.what()};
    }
    return {"no failure", ""};
  }

  EventLoop loop;  // real time: the simulator runs on it too
  std::unique_ptr<Simulator> sim;
  std::shared_ptr<SerialLink> link;
  std::unique_ptr<DeviceManager> device;
};

TEST_F(PtyTest, PairsAndTheWalletDerivesTheDevicesAddresses) {
  start();
  DeviceXpubs xpubs = run(device->readDeviceXpubs());
  EXPECT_EQ(device->session()->version(), "1.0.0");
  EXPECT_EQ(device->session()->state(), "ready");

  MemoryStore store;
  SteadyClock clock;
  WalletState wallet(store, clock);
  wallet.loadStartupState();
  KdfPool kdf;
  OperationQueue queue;
  Json record = run(addDeviceWallet({wallet, kdf, queue}, "", xpubs.fingerprint, xpubs.xpubs));
  EXPECT_EQ(record["kind"], "cold");
  EXPECT_EQ(record["fingerprint"], 0x73c5da0au);  // the simulator's default phrase
  const Json& keys = record["xpubs"];

  std::string evm = evmAddress(keys["evm"].get<std::string>());
  EXPECT_EQ(evm, "0x9858EfFD232B4033E47d90003D41EC34EcaEda94");  // BIP44 of the test phrase
  // Compared in lower case, so the capitals of the checksum play no part.
  EXPECT_EQ(lower(run(device->deviceAddress(evmSigningPath()))), lower(evm));
  EXPECT_EQ(run(device->deviceAddress(tronSigningPath())),
            tronAddress(keys["tron"].get<std::string>()));
  // One receive and one change address. The first three numbers are hardened and already contained
  // in the account key, so the host derives only the last two, such as 1 and 3.
  for (auto [path, change, index] : std::vector<std::tuple<std::string, int, int>>{
           {"m/84'/0'/0'/0/0", 0, 0}, {"m/84'/0'/0'/1/3", 1, 3}}) {
    EXPECT_EQ(run(device->deviceAddress(path)),
              segwitAddress(keys["btc"].get<std::string>(), change, index, "bc"));
  }
  // The test network has its own account key as well as its own prefix.
  EXPECT_EQ(run(device->deviceAddress("m/84'/1'/0'/0/0")),
            segwitAddress(keys["btcTest"].get<std::string>(), 0, 0, "tb"));
  EXPECT_EQ(run(device->deviceAddress("m/84'/0'/0'/0/0")),
            "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu");  // BIP84's first address
}

TEST_F(PtyTest, SignsEvmAndTron) {
  start({"--confirm-ms", "20"});
  DeviceSigner signer(*device, 0x73c5da0a);
  auto keys = run(device->readDeviceXpubs()).xpubs;
  std::string tx =
      "02e80180843b9aca00850df8475800825208940000000000000000000000000000000000000001880de0b6b3a764"
      "000080c0";
  DeviceSignature signature =
      run(signer.signEvm({evmSigningPath(), "0x" + tx, evmAddress(keys.evm)}));
  EXPECT_LE(signature.recovery, 1);
  auto packed = run(signer.signTron({tronSigningPath(), "0a0208", tronAddress(keys.tron)}));
  // The simulator sends 0 or 1 as the last byte, and the signer's packed Tron form carries 27 or
  // 28 there.
  EXPECT_TRUE(packed[64] == 27 || packed[64] == 28);
}

TEST_F(PtyTest, SignsEveryInputOfAPsbtAtItsPath) {
  // --reverse-items makes the answer order differ from the input order, so pairing by position
  // would fail below.
  start({"--confirm-ms", "20", "--reverse-items"});
  auto keys = run(device->readDeviceXpubs()).xpubs;
  // Two P2WPKH inputs of the wallet, one receive and one change key.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> at = {{0, 0}, {1, 2}};
  Bytes tx = fromHex("02000000");
  tx.push_back(2);
  for (int i = 0; i < 2; ++i) {
    // The previous transaction ids are filler, 32 bytes of 0x11 and then of 0x22, so the two
    // inputs differ.
    Bytes prev(32, static_cast<std::uint8_t>(0x11 * (i + 1)));
    tx.insert(tx.end(), prev.begin(), prev.end());
    // The output index in four little-endian bytes, 0 for the first input and 1 for the second. An
    // empty script follows, as a PSBT's transaction must be unsigned, and then the sequence
    // number.
    for (int b = 0; b < 4; ++b) tx.push_back(b == 0 ? static_cast<std::uint8_t>(i) : 0);
    tx.push_back(0);
    for (int b = 0; b < 4; ++b) tx.push_back(0xff);
  }
  Bytes outputs = fromHex("01a08601000000000016001400000000000000000000000000000000000000aa");
  tx.insert(tx.end(), outputs.begin(), outputs.end());
  for (int b = 0; b < 4; ++b) tx.push_back(0);
  std::vector<sim::testing::PsbtInputSpec> inputs;
  for (auto [change, index] : at) {
    auto key = childPublicKey(keys.btc, change, index);
    auto hash = crypto::hash160(key);
    Bytes script = {0x00, 0x14};
    script.insert(script.end(), hash.begin(), hash.end());
    // The amounts come out as 60000 and 60002. As the digest covers the amount, mixing up the
    // inputs would break the verification. 0x80000054 is 84 with the hardened bit, so the path
    // reads m/84'/0'/0'/change/index.
    inputs.push_back({60000u + index,
                      script,
                      Bytes(key.begin(), key.end()),
                      0x73c5da0a,
                      {0x80000054, 0x80000000, 0x80000000, change, index}});
  }
  Bytes psbt = sim::testing::writePsbt(tx, inputs, 1);
  DeviceSigner signer(*device, 0x73c5da0a);
  auto items = run(signer.signBtc({toHex(psbt)}));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].index, 1u);  // the simulator answered last input first
  auto unsignedTx = *sim::parseUnsignedTx(tx);
  for (const DeviceBtcSignature& item : items) {
    const auto& input = inputs.at(item.index);
    EXPECT_EQ(item.publicKey, input.publicKey);
    ASSERT_EQ(item.signature.back(), 0x01);  // SIGHASH_ALL
    // The hash type byte is not part of the DER signature and has to come off before verification.
    Bytes der(item.signature.begin(), item.signature.end() - 1);
    // The digest is rebuilt for the input that the item names, not for its place in the answer.
    auto digest =
        sim::p2wpkhSighash(unsignedTx, item.index, crypto::hash160(input.publicKey), input.value);
    EXPECT_TRUE(crypto::verifyDer(digest, der, *crypto::PublicKey::parse(input.publicKey)));
  }
}

TEST_F(PtyTest, AwkwardLineConnectsNormally) {
  // The first PING lost, answers in 3-byte writes, CR LF endings, noise before every answer.
  start({"--lose-first-ping", "--split", "3", "--crlf", "--noise", "5", "--state", "idle"});
  auto session = run(device->connectDevice());
  EXPECT_EQ(session->state(), "idle");
  EXPECT_EQ(run(device->readDeviceXpubs()).fingerprint, 0x73c5da0au);
}

TEST_F(PtyTest, ScriptedRefusals) {
  struct Case {
    std::vector<std::string> flags;
    std::string code;
  };
  for (const Case& c : std::vector<Case>{{{"--other-product"}, "proto"},
                                         {{"--locked"}, "locked"},
                                         {{"--noseed"}, "noseed"},
                                         {{"--busy"}, "busy"},
                                         {{"--rejected", "--confirm-ms", "10"}, "rejected"}}) {
    SCOPED_TRACE(c.flags[0]);
    // Ends the previous case's session and simulator. In the first round there is nothing to end
    // yet.
    TearDown();
    start(c.flags);
    // The cases fail at different points. The wrong product name is in the PING answer, the three
    // error flags make XPUB fail, and --rejected refuses it after the 10 ms of confirmation.
    auto [code, message] = failure(device->readDeviceXpubs());
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(message,
              code == "proto" ? translate("Це не пристрій Quarnel") : deviceErrorText(c.code));
  }
}

TEST_F(PtyTest, BadSignaturesAreRefused) {
  for (auto [flag, message] : std::vector<std::pair<std::string, std::string>>{
           {"--short-signature", translate("Пристрій дав невірний підпис")},
           {"--recovery-two", translate("Пристрій дав невірний підпис")},
           {"--wrong-key", translate("Підпис пристрою не для цього гаманця")}}) {
    SCOPED_TRACE(flag);
    TearDown();
    start({flag, "--confirm-ms", "10"});
    DeviceSigner signer(*device, 0x73c5da0a);
    // XPUB is unaffected by the three faults, so the address given to the signer is the right one
    // and only the signature is bad.
    auto keys = run(device->readDeviceXpubs()).xpubs;
    EXPECT_EQ(failure(signer.signEvm({evmSigningPath(), "02c0", evmAddress(keys.evm)})),
              std::make_pair(std::string("proto"), message));
  }
}

TEST_F(PtyTest, TimedOutRequestIsCancelledOnTheDevice) {
  start({"--confirm-ms", "60000"});
  auto session = run(device->connectDevice());
  // The host gives up after 300 ms, long before the simulated person would confirm at 60 seconds.
  auto [code, message] = failure(session->call("SIGNEVM m/44'/60'/0'/0/0 02c0", 300));
  EXPECT_EQ(code, "timeout");
  // The device dropped the cancelled request (answering it with "ERR cancelled", which nobody
  // awaits any more), so it is free for the next one.
  EXPECT_FALSE(run(session->call("ADDR m/44'/60'/0'/0/0", kAddrTimeout)).empty());
}

TEST_F(PtyTest, PullingTheCableFailsTheWaitingSignature) {
  start({"--confirm-ms", "60000", "--unplug-after", "500"});
  DeviceSigner signer(*device, 0x73c5da0a);
  // The address is a literal because reading the keys first would itself wait for a confirmation.
  // The 500 ms run from the first line that the simulator receives, so the pull comes while the
  // signature is waiting.
  auto [code, message] = failure(
      signer.signEvm({evmSigningPath(), "02c0", "0x9858EfFD232B4033E47d90003D41EC34EcaEda94"}));
  // Taken straight after the failure, since waitUnplugged below may block and would add its own
  // time to the figure.
  auto failedAt = std::chrono::steady_clock::now();
  EXPECT_EQ(code, "closed");
  EXPECT_EQ(message, translate("Зв'язок із пристроєм розірвано: перепідключіть кабель"));
  auto unplugged = sim->waitUnplugged();
  ASSERT_TRUE(unplugged) << "the simulator never reported the pull";
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(failedAt - *unplugged).count();
  // A figure, not a check: one polling interval plus one read time-out is 150 ms.
  std::printf("[ figure ] unplug noticed after %lld ms\n", static_cast<long long>(ms));
  EXPECT_TRUE(device->session()->closed());
}

}  // namespace
}  // namespace quarnel::device

#else

// Stands in for the whole suite when the native serial link is not built, so the run reports a
// skipped test instead of none at all.
TEST(PtyTest, NeedsTheNativeSerialLink) {
  GTEST_SKIP() << "built without the host services";
}

#endif
