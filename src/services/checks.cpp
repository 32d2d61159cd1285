#include "services/checks.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "chains/balances.h"
#include "chains/earnings.h"
#include "chains/evm/planner.h"
#include "chains/http_access.h"
#include "chains/network.h"
#include "chains/transfer.h"
#include "chains/tron/address.h"
#include "chains/tron/planner.h"
#include "core/errors.h"
#include "core/hex.h"
#include "core/translate.h"
#include "crypto/base64url.h"
#include "crypto/eip55.h"
#include "crypto/hash.h"
#include "crypto/keccak.h"
#include "crypto/random.h"
#include "crypto/secp256k1.h"

namespace quarnel::services {

namespace {

constexpr std::size_t kKeySize = 32;

crypto::PublicKey publicKeyOf(ByteView key) {
  if (key.size() != kKeySize) throw std::invalid_argument("a check key has 32 bytes");
  auto pub = crypto::PublicKey::fromPrivateKey(key);
  if (!pub) throw std::invalid_argument("not a valid check key");
  return *pub;
}

char chainLetter(std::string_view chain) {
  if (chain == "tron") return 't';
  if (chain == "bsc") return 'b';
  throw std::invalid_argument("a check's chain is tron or bsc");
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

crypto::Hash256 digestOfHex(std::string_view hex) {
  auto bytes = tryFromHex(hex);
  if (!bytes || bytes->size() != 32) throw std::logic_error("plan digest is not 32 bytes");
  crypto::Hash256 out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

Bytes bytesOfHex(std::string_view hex) {
  auto bytes = tryFromHex(hex);
  if (!bytes) throw std::logic_error("plan payload is not hex");
  return std::move(*bytes);
}

// encodeURIComponent: everything but the unreserved marks is percent-encoded.
std::string uriComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string trimmedAscii(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

const TokenConfig& usdtOf(const ChainConfig& cfg) {
  for (const TokenConfig& token : cfg.tokens)
    if (token.symbol == "USDT") return token;
  throw std::logic_error("no USDT on " + cfg.key);
}

std::string energyLateText() {
  return translate("Енергія для чека ще не надійшла. Спробуйте за кілька секунд.");
}

}  // namespace

crypto::SecretBytes newCheckKey() {
  for (;;) {
    crypto::SecretBytes key = crypto::randomSecret(kKeySize);
    if (crypto::isValidPrivateKey(key.view())) return key;
  }
}

std::string checkAddress(std::string_view chain, ByteView key) {
  const char letter = chainLetter(chain);
  const crypto::PublicKey pub = publicKeyOf(key);
  if (letter == 't') return tron::encodeTronAddress(tron::tronAddressOf(pub));
  const auto uncompressed = pub.uncompressed();
  return crypto::toChecksumAddress(crypto::evmAddressFromPublicKey(uncompressed));
}

std::string encodeCheckCode(std::string_view chain, ByteView key) {
  const char letter = chainLetter(chain);
  (void)publicKeyOf(key);
  std::string code = "c";
  code.push_back(letter);
  code += crypto::base64UrlEncode(key);
  return code;
}

std::optional<CheckCodeParts> parseCheckCode(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  if (text.size() != kCheckCodeLength || text[0] != 'c') return std::nullopt;
  std::string chain;
  if (text[1] == 't') {
    chain = "tron";
  } else if (text[1] == 'b') {
    chain = "bsc";
  } else {
    return std::nullopt;
  }
  std::optional<crypto::SecretBytes> key = crypto::base64UrlDecodeSecret(text.substr(2));
  if (!key || key->size() != kKeySize || !crypto::isValidPrivateKey(key->view()))
    return std::nullopt;
  return CheckCodeParts{std::move(chain), std::move(*key)};
}

std::string checkLink(std::string_view code, std::string_view telegramBot,
                      std::string_view telegramApp, std::string_view siteBase) {
  const std::string bot = trimmedAscii(telegramBot);
  const std::string app = trimmedAscii(telegramApp);
  if (!bot.empty() && !app.empty())
    return "https://t.me/" + uriComponent(bot) + "/" + uriComponent(app) +
           "?startapp=" + uriComponent(code);
  return std::string(siteBase) + "/app/check.html#" + std::string(code);
}

std::string checkLink(std::string_view code) {
  const EarningsConfig& config = earningsConfig();
  return checkLink(code, config.telegramBot, config.telegramApp, siteBase());
}

std::string telegramShareUrl(std::string_view link, std::string_view text) {
  return "https://t.me/share/url?url=" + uriComponent(link) + "&text=" + uriComponent(text);
}

std::string claimMessage(std::string_view address, std::int64_t ts) {
  return "quarnel-claim:" + std::string(address) + ":" + std::to_string(ts);
}

SignedClaim makeSignedClaim(ByteView key, std::int64_t ts) {
  const crypto::PublicKey pub = publicKeyOf(key);
  SignedClaim claim;
  claim.address = tron::encodeTronAddress(tron::tronAddressOf(pub));
  claim.ts = ts;
  claim.pubkey = toHex(pub.uncompressed());
  const std::string message = claimMessage(claim.address, ts);
  const crypto::Hash256 digest = crypto::sha256(
      ByteView(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
  claim.sig = toHex(crypto::signRecoverable(digest, key).compact());
  return claim;
}

Json signedClaimJson(const SignedClaim& claim) {
  Json out = Json::object();
  out["address"] = claim.address;
  out["ts"] = claim.ts;
  out["pubkey"] = claim.pubkey;
  out["sig"] = claim.sig;
  return out;
}

CheckSigner::CheckSigner(crypto::SecretBytes key) : key_(std::move(key)) {
  (void)publicKeyOf(key_.view());
}

std::string CheckSigner::address(std::string_view chain) const {
  return checkAddress(chain, key_.view());
}

SignedClaim CheckSigner::claim(std::int64_t ts) const {
  return makeSignedClaim(key_.view(), ts);
}

void CheckSigner::wipe() {
  key_ = crypto::SecretBytes();
}

Task<evm::EvmSignature> CheckSigner::signEvm(const EvmPlan& plan) {
  const crypto::Hash256 digest = digestOfHex(plan.sighash);
  if (crypto::keccak256(bytesOfHex(plan.unsignedHex)) != digest)
    throw std::logic_error("plan sighash is not its transaction's");
  if (checkAddress("bsc", key_.view()) != plan.from)
    throw std::logic_error("the signing key is not the plan's sender");
  const crypto::RecoverableSignature signature = crypto::signRecoverable(digest, key_.view());
  co_return evm::EvmSignature{signature.r, signature.s, signature.recid};
}

Task<TronSignature> CheckSigner::signTron(const TronPlan& plan) {
  const crypto::Hash256 digest = digestOfHex(plan.txid);
  if (crypto::sha256(bytesOfHex(plan.rawHex)) != digest)
    throw std::logic_error("plan txid is not its transaction's");
  if (checkAddress("tron", key_.view()) != plan.from)
    throw std::logic_error("the signing key is not the plan's sender");
  const crypto::RecoverableSignature signature = crypto::signRecoverable(digest, key_.view());
  co_return packTronSignature(signature.r, signature.s, signature.recid);
}

Task<Bytes> CheckSigner::signBtc(const BtcPlan&) {
  throw std::logic_error("checks do not hold BTC");
  co_return Bytes{};
}

Task<Amount> checkBalance(ChainAccess& access, std::string chain, std::string address) {
  const ChainConfig& cfg = chainConfig("mainnet", chain);
  std::vector<Balance> balances;
  if (cfg.kind == "tron") {
    balances = co_await tronBalances(access, cfg, std::move(address));
  } else if (cfg.kind == "evm") {
    balances = co_await evmBalances(access, cfg, std::move(address));
  } else {
    throw std::invalid_argument("a check's chain is tron or bsc");
  }
  for (const Balance& balance : balances)
    if (balance.token && balance.symbol == "USDT") co_return balance.amount;
  co_return Amount(0);
}

Task<std::string> claimCheck(ChainAccess& access, ServiceBackend& backend, EventLoop& loop,
                             std::string chain, crypto::SecretBytes key, std::string to,
                             std::function<void(const std::string&)> progress) {
  auto report = [&progress](const std::string& text) {
    if (progress) progress(text);
  };
  CheckSigner signer(std::move(key));
  const ChainConfig& cfg = chainConfig("mainnet", chain);
  const std::string address = signer.address(chain);
  const Amount balance = co_await checkBalance(access, chain, address);
  if (balance <= 0) throw UserError(translate("Цей чек уже забрали"));

  if (cfg.kind == "tron") {
    auto freeEnergy = [&]() -> Task<std::int64_t> {
      try {
        const tron::TronResources resources = co_await tron::tronResources(access, cfg, address);
        co_return resources.energyLimit - resources.energyUsed;
      } catch (const std::exception&) {
        co_return 0;
      }
    };
    std::int64_t energy = co_await freeEnergy();
    if (energy < kCheckClaimEnergy) {
      report(translate("Готуємо енергію…"));
      const SignedClaim claim = signer.claim(loop.now() / 1000);
      try {
        co_await backend.checkEnergy(claim.address, claim.ts, claim.pubkey, claim.sig);
      } catch (const HttpError& e) {
        // A 429 means a request for this check is already under way: the wait below decides.
        if (e.status() != 429)
          throw UserError(translate("Сервіс чеків зараз недоступний. Спробуйте пізніше."));
      } catch (const UserError&) {
        throw;
      } catch (const std::exception& e) {
        std::cerr << "check energy: " << e.what() << "\n";
        throw UserError(translate("Сервіс чеків зараз недоступний. Спробуйте пізніше."));
      }
      const Millis answered = loop.now();
      for (;;) {
        energy = co_await freeEnergy();
        if (energy >= kCheckClaimEnergy) break;
        if (loop.now() - answered >= kClaimEnergyWaitMs) throw UserError(energyLateText());
        co_await loop.sleep(kCheckPollMs);
      }
    }
  }

  report(translate("Надсилаю…"));
  TransferPlan plan;
  if (cfg.kind == "tron") {
    tron::TronTransfer transfer{address, to, Amount(0), usdtOf(cfg), true, true};
    TronPlan tronPlan = co_await tron::prepareTronTransfer(access, cfg, std::move(transfer));
    if (tronPlan.feeShort.value_or(false)) throw UserError(energyLateText());
    plan = std::move(tronPlan);
  } else {
    evm::EvmTransfer transfer{address, to, Amount(0), usdtOf(cfg), true};
    plan = co_await evm::prepareEvmTransfer(access, cfg, std::move(transfer));
  }
  std::string txid = co_await signAndSend(access, "mainnet", plan, signer);
  signer.wipe();
  co_return txid;
}

}  // namespace quarnel::services
