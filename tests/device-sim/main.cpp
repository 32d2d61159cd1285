// quarnel-device-sim: a stand-in for the signing device on a pseudo-terminal, with a real key
// inside and scripted faults. See README.md.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "crypto/base58.h"
#include "crypto/bech32.h"
#include "crypto/bip32.h"
#include "crypto/bip39.h"
#include "crypto/eip55.h"
#include "crypto/hash.h"
#include "crypto/keccak.h"
#include "crypto/ripemd160.h"
#include "crypto/secp256k1.h"
#include "sim_psbt.h"

namespace {

using namespace quarnel;
using crypto::Bytes;
using crypto::ByteView;
using Clock = std::chrono::steady_clock;

// This is the well-known BIP39 test phrase and the default seed. The fingerprint 0x73c5da0a and
// the literal addresses in the tests belong to it, so changing it breaks them.
constexpr std::string_view kTestPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Filled once by parseOptions and only read afterwards. The fault switches are independent and can
// be combined. Where two touch the same answer, the code that builds the answer decides which one
// shows.
struct Options {
  std::string mnemonic{kTestPhrase};
  std::string passphrase;
  std::string version = "1.0.0";
  std::string state;      // empty: from the scripted state
  std::string errorAll;   // locked, noseed, busy: every command but PING fails with it
  bool rejected = false;  // the person rejects every confirmation
  bool silent = false;    // answers nothing at all
  bool loseFirstPing = false;
  std::size_t split = 0;  // write answers in pieces of this many bytes
  bool crlf = false;
  bool otherProduct = false;
  bool shortSignature = false;
  bool recoveryTwo = false;
  bool wrongKey = false;
  bool reverseItems = false;
  int noise = 0;           // unrelated lines before every answer
  int confirmMs = 100;     // time the person takes to confirm on the device
  int unplugAfterMs = -1;  // from the first received line
};

// Prints the reason, if there is one, then the option list, and ends the process with status 2,
// for --help as well. Being noreturn, it lets callers use it in the middle of a check without a
// return value after it.
[[noreturn]] void usage(const char* message) {
  if (message) std::cerr << "quarnel-device-sim: " << message << "\n";
  std::cerr << "usage: quarnel-device-sim [--mnemonic WORDS] [--passphrase TEXT] [--version V]\n"
               "  [--state WORD] [--locked | --noseed | --busy] [--rejected] [--silent]\n"
               "  [--lose-first-ping] [--split N] [--crlf] [--other-product]\n"
               "  [--short-signature] [--recovery-two] [--wrong-key] [--reverse-items]\n"
               "  [--noise N] [--confirm-ms MS] [--unplug-after MS]\n";
  std::exit(2);
}

int toInt(const char* text) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  // An empty argument, trailing characters and negative numbers are refused. strtol clamps an
  // overflow to the largest long, which the upper limit catches, so the cast to int below cannot
  // lose digits.
  if (!*text || *end || value < 0 || value > 100000000) usage("bad number");
  return static_cast<int>(value);
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Consumes the next argument by advancing the loop's own i, so the value is not parsed as an
    // option in the next round.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage("missing value");
      return argv[++i];
    };
    if (a == "--mnemonic")
      o.mnemonic = value();
    else if (a == "--passphrase")
      o.passphrase = value();
    else if (a == "--version")
      o.version = value();
    else if (a == "--state")
      o.state = value();
    else if (a == "--locked")
      o.errorAll = "locked";
    else if (a == "--noseed")
      o.errorAll = "noseed";
    else if (a == "--busy")
      o.errorAll = "busy";
    else if (a == "--rejected")
      o.rejected = true;
    else if (a == "--silent")
      o.silent = true;
    else if (a == "--lose-first-ping")
      o.loseFirstPing = true;
    else if (a == "--split")
      o.split = static_cast<std::size_t>(std::max(1, toInt(value())));
    else if (a == "--crlf")
      o.crlf = true;
    else if (a == "--other-product")
      o.otherProduct = true;
    else if (a == "--short-signature")
      o.shortSignature = true;
    else if (a == "--recovery-two")
      o.recoveryTwo = true;
    else if (a == "--wrong-key")
      o.wrongKey = true;
    else if (a == "--reverse-items")
      o.reverseItems = true;
    else if (a == "--noise")
      o.noise = toInt(value());
    else if (a == "--confirm-ms")
      o.confirmMs = toInt(value());
    else if (a == "--unplug-after")
      o.unplugAfterMs = toInt(value());
    else if (a == "--help" || a == "-h")
      usage(nullptr);
    else
      usage("unknown option");
  }
  // Settled after the loop so that the order of the options does not matter: --state wins,
  // otherwise --locked makes PING report "locked", and with neither it reports "ready".
  if (o.state.empty()) o.state = o.errorAll.empty() ? "ready" : o.errorAll;
  return o;
}

// Keeps empty parts: "a  b" gives "a", "" and "b", and an empty text gives one empty part. The
// result therefore has at least one element, which onLine relies on when it reads words[0]. The
// parts are views into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(sep, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string hex(ByteView bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Accepts both letter cases. An odd length or a character outside hex gives nullopt, while an
// empty text gives an empty Bytes, so callers that need content must test for that themselves.
std::optional<Bytes> unhex(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "7f" hi is 7 and lo is 15, giving 7 * 16 + 15 = 127.
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

// The key store of the device: the master key of its seed.
class Keys {
 public:
  explicit Keys(const Options& o)
      : root_(crypto::ExtendedKey::fromSeed(
            crypto::mnemonicToSeed(crypto::normalizeMnemonic(o.mnemonic).view(), o.passphrase))) {}

  std::uint32_t fingerprint() const { return root_.fingerprint(); }

  // A path that does not parse becomes nullopt, which callers turn into "ERR badpath". Only the
  // parsing is inside the try, so an exception from the derivation itself would pass through.
  std::optional<crypto::ExtendedKey> at(std::string_view path) const {
    std::vector<std::uint32_t> numbers;
    try {
      numbers = crypto::parsePath(path);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    return root_.derivePath(numbers);
  }
  std::optional<crypto::ExtendedKey> at(const std::vector<std::uint32_t>& path) const {
    return root_.derivePath(path);
  }

  // Dereferences the result of at() without a test, so it is meant for fixed paths that are known
  // to parse, such as the account paths in xpubAnswer, and not for text from a request.
  std::string xpub(std::string_view path) const { return at(path)->neuter().toBase58Public(); }

 private:
  crypto::ExtendedKey root_;
};

struct Answer {
  std::string line;
};

// The protocol side of the simulator, driven by main's single thread. onLine takes a request and
// either answers it or parks a finished answer in pending_. onTime sends that answer once its time
// has come, and nextWakeMs tells poll how long it may sleep. At most one request waits at a time,
// and CANCEL is the only request that removes it early. There is no locking, so all calls must
// stay on one thread.
class Device {
 public:
  Device(const Options& o, int fd) : o_(o), keys_(o), fd_(fd) {}

  // Takes one request line; may answer at once or leave a request waiting for confirmation.
  void onLine(std::string_view line) {
    // Recorded before the silent check, so --unplug-after also counts down on a device that
    // answers nothing.
    if (!firstLineAt_) firstLineAt_ = Clock::now();
    if (o_.silent) return;
    auto space = line.find(' ');
    // A request is an id, a space and a command, as in "7 PING". Without a space there is no id to
    // answer to, so the line is dropped.
    if (space == std::string_view::npos) return;
    std::string id(line.substr(0, space));
    auto words = split(line.substr(space + 1), ' ');
    std::string_view command = words[0];
    std::cerr << "device-sim: <- " << line.substr(0, 120) << (line.size() > 120 ? "…" : "") << "\n";
    // CANCEL comes before the errorAll and busy checks, so it works in every state except silent.
    // The waiting request gets its "ERR cancelled" first, then CANCEL gets its own OK, which it
    // also gets when nothing was waiting. Arguments are not looked at.
    if (command == "CANCEL") {
      if (pending_) {
        send(pending_->id + " ERR cancelled");
        pending_.reset();
      }
      send(id + " OK");
      return;
    }
    // PING is answered even under --locked, --noseed or --busy and while a confirmation is
    // pending. The host can therefore still learn the product, version and state word.
    if (command == "PING") {
      // Only the first PING goes unanswered. pingLost_ makes a repeated one succeed.
      if (o_.loseFirstPing && !pingLost_) {
        pingLost_ = true;
        return;
      }
      send(id + " OK " + (o_.otherProduct ? std::string("Ledgerish") : std::string("Quarnel")) +
           " " + o_.version + " " + o_.state);
      return;
    }
    if (!o_.errorAll.empty()) {
      send(id + " ERR " + o_.errorAll);
      return;
    }
    // There is no queue. While a confirmation is pending, even ADDR, which needs none, is refused
    // as busy.
    if (pending_) {
      send(id + " ERR busy");
      return;
    }
    std::vector<std::string_view> args(words.begin() + 1, words.end());
    if (command == "XPUB") {
      // The answer is computed now and only its sending is delayed. An invalid request can thus be
      // refused at once, and onTime has no work left but to send.
      confirmLater(id, xpubAnswer());
    } else if (command == "ADDR") {
      send(id + " " + address(args));
    } else if (command == "SIGNEVM" || command == "SIGNTRON") {
      confirmLater(id, signAccount(command == "SIGNEVM", args));
    } else if (command == "SIGNBTC") {
      confirmLater(id, signBtc(args));
    } else {
      send(id + " ERR unknown " + std::string(command));
    }
  }

  // Finishes a request whose confirmation time is over; unplugs when it is time.
  void onTime() {
    // The request is cleared before its answer goes out. What waits here passed the "OK" test in
    // confirmLater, so --rejected changes the outcome at the end of the wait, as a person pressing
    // reject would, and not on arrival.
    if (pending_ && Clock::now() >= pending_->due) {
      std::string answer = pending_->answer;
      std::string id = pending_->id;
      pending_.reset();
      bool confirmable = answer.starts_with("OK");
      send(id + " " + (confirmable && o_.rejected ? std::string("ERR rejected") : answer));
    }
  }

  bool unplugDue() const {
    // Stays false until a first line has arrived, however long the simulator has been running.
    return o_.unplugAfterMs >= 0 && firstLineAt_ &&
           Clock::now() >= *firstLineAt_ + std::chrono::milliseconds(o_.unplugAfterMs);
  }

  // Milliseconds until the next thing to do, or -1 for none.
  int nextWakeMs() const {
    // Picks the earlier of the two deadlines. With a confirmation due in 100 ms and the unplug in
    // 500 ms, the first sleep is for the 100.
    std::optional<Clock::time_point> next;
    if (pending_) next = pending_->due;
    if (o_.unplugAfterMs >= 0 && firstLineAt_) {
      auto unplug = *firstLineAt_ + std::chrono::milliseconds(o_.unplugAfterMs);
      if (!next || unplug < *next) next = unplug;
    }
    if (!next) return -1;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count();
    // The cast drops the fraction, so one millisecond is added to keep poll from waking too early:
    // 99.6 ms left becomes 99, then 100. A deadline already past gives 1 and never a negative
    // number, which poll would take as "wait for ever".
    return static_cast<int>(std::max<long long>(0, ms) + 1);
  }

 private:
  struct Pending {
    std::string id;
    std::string answer;
    Clock::time_point due;
  };

  // The first word of the answer decides: anything but "OK" goes out immediately, and an "OK"
  // answer is held for confirmMs. The caller has already made sure that pending_ is empty, since
  // this overwrites it.
  void confirmLater(const std::string& id, std::string answer) {
    if (!answer.starts_with("OK")) {
      send(id + " " + answer);  // refused before anything is shown to the person
      return;
    }
    pending_ =
        Pending{id, std::move(answer), Clock::now() + std::chrono::milliseconds(o_.confirmMs)};
  }

  std::string xpubAnswer() const {
    // Eight hex digits, zero-padded, and the terminating zero.
    char fp[9];
    std::snprintf(fp, sizeof fp, "%08x", keys_.fingerprint());
    return std::string("OK fp=") + fp + " evm=" + keys_.xpub("m/44'/60'/0'") +
           " tron=" + keys_.xpub("m/44'/195'/0'") + " btc=" + keys_.xpub("m/84'/0'/0'") +
           " btcTest=" + keys_.xpub("m/84'/1'/0'");
  }

  // The start of the path selects the address format. The key is derived first, so an unparsable
  // path and one of an unsupported kind both end in "ERR badpath" followed by the path.
  std::string address(const std::vector<std::string_view>& args) const {
    if (args.size() != 1) return "ERR badpath missing";
    auto key = keys_.at(args[0]);
    if (!key) return "ERR badpath " + std::string(args[0]);
    std::string_view path = args[0];
    auto compressed = key->publicKey().compressed();
    auto uncompressed = key->publicKey().uncompressed();
    if (path.starts_with("m/44'/60'/")) {
      return "OK " + crypto::toChecksumAddress(crypto::evmAddressFromPublicKey(uncompressed));
    }
    if (path.starts_with("m/44'/195'/")) {
      auto account = crypto::evmAddressFromPublicKey(uncompressed);
      // A Tron address uses the same 20-byte account hash as an EVM address, with 0x41 in front,
      // and Base58Check encodes those 21 bytes.
      Bytes payload{0x41};
      payload.insert(payload.end(), account.begin(), account.end());
      return "OK " + crypto::base58CheckEncode(payload);
    }
    if (path.starts_with("m/84'/0'/") || path.starts_with("m/84'/1'/")) {
      auto keyHash = crypto::hash160(compressed);
      // Witness version 0 with the 20-byte hash of the compressed key is P2WPKH. Coin type 0 takes
      // the mainnet prefix "bc" and coin type 1 the test network's "tb".
      crypto::WitnessProgram program{0, Bytes(keyHash.begin(), keyHash.end())};
      auto text = crypto::segwitAddressEncode(path.starts_with("m/84'/0'/") ? "bc" : "tb", program);
      return "OK " + text.value_or("");
    }
    return "ERR badpath " + std::string(path);
  }

  // SIGNEVM (keccak-256 of the unsigned transaction) or SIGNTRON (SHA-256 of the raw data).
  std::string signAccount(bool evm, const std::vector<std::string_view>& args) const {
    if (args.size() != 2) return "ERR badtx arguments";
    std::string_view path = args[0];
    // Each command signs only under its own coin type, so SIGNTRON with an m/44'/60'/ path is
    // refused before a key is derived.
    if (!path.starts_with(evm ? "m/44'/60'/" : "m/44'/195'/"))
      return "ERR badpath " + std::string(path);
    auto key = keys_.at(path);
    auto payload = unhex(args[1]);
    if (!key) return "ERR badpath " + std::string(path);
    if (!payload || payload->empty()) return "ERR badtx not hex";
    // Signs with the neighbouring key, for example .../0/1 when .../0/0 was asked for. The
    // signature is well formed, so the host can notice only by checking which key made it. The
    // prefix check guarantees that the path has a last number to raise.
    if (o_.wrongKey) {
      auto numbers = crypto::parsePath(path);
      numbers.back() += 1;
      key = keys_.at(numbers);
    }
    crypto::Hash256 digest = evm ? crypto::keccak256(*payload) : crypto::sha256(*payload);
    auto signature = crypto::signRecoverable(digest, key->privateKey());
    Bytes out(signature.r.begin(), signature.r.end());
    out.insert(out.end(), signature.s.begin(), signature.s.end());
    // r and s take 32 bytes each and the recovery number one more, 65 in all. --short-signature
    // stops at 64 and so hides --recovery-two. That flag sends 2 in place of the real number.
    if (!o_.shortSignature)
      out.push_back(o_.recoveryTwo ? 2 : static_cast<std::uint8_t>(signature.recid));
    return "OK " + hex(out);
  }

  // All or nothing: the first input that fails a check ends the request with an ERR naming it, and
  // signatures already made for earlier inputs are dropped.
  std::string signBtc(const std::vector<std::string_view>& args) const {
    if (args.size() != 1) return "ERR badtx arguments";
    // The limit counts hex characters, so the largest PSBT accepted is 7500 bytes.
    if (args[0].size() > 15000) return "ERR badtx too large";
    auto bytes = unhex(args[0]);
    if (!bytes) return "ERR badtx not hex";
    std::string error;
    auto psbt = sim::parsePsbt(*bytes, error);
    if (!psbt) return "ERR badtx " + error;
    std::vector<std::string> items;
    for (std::size_t i = 0; i < psbt->inputs.size(); ++i) {
      const sim::PsbtInput& input = psbt->inputs[i];
      if (!input.witnessUtxo) return "ERR badtx input " + std::to_string(i) + " has no utxo";
      const sim::Derivation* mine = nullptr;
      // Ownership is decided by the master fingerprint. There is no break, so if several entries
      // carry it, the last one is used.
      for (const auto& d : input.derivations) {
        if (d.fingerprint == keys_.fingerprint()) mine = &d;
      }
      if (!mine) return "ERR badpath input " + std::to_string(i) + " is not ours";
      auto path = mine->path;
      if (o_.wrongKey) path.back() += 1;
      auto key = keys_.at(path);
      if (!key) return "ERR badpath input " + std::to_string(i);
      auto compressed = key->publicKey().compressed();
      // The fingerprint is only a claim made by the PSBT, so the key derived at the path must
      // equal the one listed. With --wrong-key the derived key is deliberately another one, and
      // the comparison has to be skipped.
      if (!o_.wrongKey && !std::equal(compressed.begin(), compressed.end(), mine->publicKey.begin(),
                                      mine->publicKey.end()))
        return "ERR badpath input " + std::to_string(i) + " key mismatch";
      auto keyHash = crypto::hash160(compressed);
      crypto::Hash256 digest{};
      if (input.witnessScript) {
        // A P2WSH input (the vault's staging output): the script must be the output's and name
        // the key; it is the script code of the digest.
        const auto scriptHash = crypto::sha256(*input.witnessScript);
        // Version 0 and a push of 32 bytes, followed by the script's hash: the 34-byte output
        // script of P2WSH. The push below is 0x21, that is 33, followed by the compressed key as
        // it stands in a script.
        Bytes p2wsh{0x00, 0x20};
        p2wsh.insert(p2wsh.end(), scriptHash.begin(), scriptHash.end());
        Bytes push{0x21};
        push.insert(push.end(), mine->publicKey.begin(), mine->publicKey.end());
        if (input.witnessUtxo->script != p2wsh ||
            std::search(input.witnessScript->begin(), input.witnessScript->end(), push.begin(),
                        push.end()) == input.witnessScript->end())
          return "ERR badtx input " + std::to_string(i) + " script does not match";
        digest = sim::witnessV0Sighash(psbt->tx, i, *input.witnessScript, input.witnessUtxo->value);
      } else {
        // Version 0 and a push of 20 bytes, 22 bytes in all with the key hash. Under --wrong-key
        // the hash belongs to the neighbouring key, so it could not match the output.
        Bytes p2wpkh{0x00, 0x14};
        p2wpkh.insert(p2wpkh.end(), keyHash.begin(), keyHash.end());
        if (!o_.wrongKey && input.witnessUtxo->script != p2wpkh)
          return "ERR badtx input " + std::to_string(i) + " is not P2WPKH";
        digest = sim::p2wpkhSighash(psbt->tx, i, keyHash, input.witnessUtxo->value);
      }
      Bytes signature = crypto::signDer(digest, key->privateKey());
      signature.push_back(0x01);  // SIGHASH_ALL
      // An item is "index,key,signature". The key is the one from the PSBT even with --wrong-key,
      // so the fault shows only when the signature is verified.
      items.push_back(std::to_string(i) + "," + hex(mine->publicKey) + "," + hex(signature));
    }
    // Each item carries its input index, so a host that matches by index and not by position is
    // unaffected.
    if (o_.reverseItems) std::reverse(items.begin(), items.end());
    std::string answer = "OK";
    for (const auto& item : items) answer += " " + item;
    return answer;
  }

  // The descriptor is non-blocking, so a full terminal buffer shows up as EAGAIN. The loop then
  // waits a millisecond and tries again, and partial writes continue from where they stopped.
  // Until all bytes are written nothing else is served, the unplug included.
  void writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        std::perror("device-sim: write");
        std::exit(1);
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void sendLine(const std::string& line) {
    std::string bytes = line + (o_.crlf ? "\r\n" : "\n");
    if (o_.split == 0) {
      writeAll(bytes);
      return;
    }
    // With --split 3, "1 OK\r\n" goes out as "1 O" and "K\r\n". The pause gives the reader a
    // chance to see the pieces separately. substr shortens the last piece by itself.
    for (std::size_t at = 0; at < bytes.size(); at += o_.split) {
      writeAll(std::string_view(bytes).substr(at, o_.split));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void send(const std::string& line) {
    // Each count adds two lines, so --noise 5 puts ten before the answer. The first looks like a
    // log line, the second like a valid answer to an id nobody used.
    for (int i = 0; i < o_.noise; ++i) {
      sendLine("I (" + std::to_string(i) + ") main: heap free 123456");
      sendLine("999999 OK never asked");
    }
    std::cerr << "device-sim: -> " << line.substr(0, 120) << (line.size() > 120 ? "…" : "") << "\n";
    sendLine(line);
  }

  // A reference, so the Options object must outlive the device. In main it is declared first.
  const Options& o_;
  Keys keys_;
  int fd_;
  std::optional<Pending> pending_;
  std::optional<Clock::time_point> firstLineAt_;
  bool pingLost_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options options = parseOptions(argc, argv);
  // Checked before the terminal is opened, so a bad phrase ends with the usage text and no READY
  // line.
  if (!crypto::isValidMnemonic(crypto::normalizeMnemonic(options.mnemonic).view()))
    usage("not a valid BIP39 phrase");

  int master = posix_openpt(O_RDWR | O_NOCTTY);
  // grantpt and unlockpt must both succeed before the terminal side can be opened below.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("device-sim: posix_openpt");
    return 1;
  }
  const char* slaveName = ptsname(master);
  if (!slaveName) {
    std::perror("device-sim: ptsname");
    return 1;
  }
  // Copied because ptsname may return a static buffer that a later call overwrites.
  std::string slavePath = slaveName;
  // Holding the terminal side open keeps the line up while the app reopens it, and puts it in
  // raw mode before the app's first byte.
  int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  termios raw{};
  if (slave < 0 || tcgetattr(slave, &raw) != 0) {
    std::perror("device-sim: open terminal side");
    return 1;
  }
  // Without raw mode the terminal would echo the device's answers back to the master, where they
  // would be read as requests, and would translate line endings.
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  // Adds the flag to those already set. writeAll depends on it to get EAGAIN instead of hanging
  // when nobody reads.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  Device device(options, master);
  // Printed only after raw mode is set, since a reader may open the path at once. endl flushes,
  // which matters when stdout is a pipe.
  std::cout << "READY " << slavePath << std::endl;

  std::string buffer;
  while (true) {
    // onTime ran at the end of the previous round, so an answer that falls due at the same wake-up
    // is still sent before the pull.
    if (device.unplugDue()) {
      // The moment of the pull on the monotonic clock, which every process on the machine
      // shares: the line may reach a reader long after the app has seen the terminal close.
      auto pulledAt =
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch());
      close(master);
      close(slave);
      std::cout << "UNPLUGGED " << pulledAt.count() << std::endl;
      return 0;
    }
    pollfd fds{master, POLLIN, 0};
    // The timeout is the time to the next deadline, or -1 to sleep until input arrives. After a
    // signal, ready is negative with EINTR and the round simply goes on to onTime.
    int ready = poll(&fds, 1, device.nextWakeMs());
    if (ready < 0 && errno != EINTR) {
      std::perror("device-sim: poll");
      return 1;
    }
    if (ready > 0 && (fds.revents & POLLIN)) {
      char chunk[4096];
      ssize_t n = read(master, chunk, sizeof chunk);
      if (n > 0) {
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t end;
        // One read may hold several requests or only part of one. Complete lines are taken out in
        // order, and the rest stays in the buffer for the next read.
        while ((end = buffer.find('\n')) != std::string::npos) {
          std::string line = buffer.substr(0, end);
          buffer.erase(0, end + 1);
          while (!line.empty() && line.back() == '\r') line.pop_back();
          device.onLine(line);
        }
        // Only an unfinished line can remain here. Past 1 MiB without a newline it is thrown away,
        // so the buffer cannot grow without bound.
        if (buffer.size() > 1 << 20) buffer.clear();
      }
    }
    // Runs on every wake-up, whether by input or timeout. With --confirm-ms 0 a request is thus
    // answered in the round that received it.
    device.onTime();
  }
}
