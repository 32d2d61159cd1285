// Device answer lines: any bytes must parse without harm, and a recognised answer must be the
// line it came from (id, word and the rest), its texts made safe for messages and JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "device/device_error.h"
#include "device/device_signer.h"
#include "device/line.h"

using namespace quarnel;
using namespace quarnel::device;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto answer = parseAnswerLine(line);
  if (answer) {
    if (answer->id.empty() || line.substr(0, answer->id.size()) != answer->id) std::abort();
    std::string rebuilt = answer->id + (answer->ok ? " OK" : " ERR");
    if (answer->ok) {
      if (line.size() > rebuilt.size()) rebuilt += " " + answer->result;
      if (rebuilt != line) std::abort();
    } else if (!line.starts_with(rebuilt)) {
      std::abort();
    }
    if (!answer->ok) {
      std::string message =
          deviceErrorText(sanitizeUtf8(answer->code), sanitizeUtf8(answer->detail));
      (void)dumpJson(Json(message));
    }
  }
  std::string safe = sanitizeUtf8(line);
  if (sanitizeUtf8(safe) != safe) std::abort();  // clean text stays as it is
  if (!parseJson(dumpJson(Json(safe)))) std::abort();
  try {
    (void)parseDeviceSignature(line);
  } catch (const DeviceError&) {
  }
  try {
    (void)parseDeviceBtcSignatures(line);
  } catch (const DeviceError&) {
  }
  try {
    (void)parseXpubResult(line);
  } catch (const DeviceError&) {
  }
  return 0;
}
