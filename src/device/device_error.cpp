/*
 * Turns the short error codes of a device into translated messages. deviceErrorText tries the
 * known codes in turn and falls through to a general text, and makeDeviceError joins that text to
 * the code, so callers can still branch on the code itself.
 */
#include "device/device_error.h"

#include "core/translate.h"

namespace quarnel::device {

std::string deviceErrorText(std::string_view code, std::string_view detail) {
  if (code == "locked") return translate("Пристрій заблоковано: введіть PIN на ньому й повторіть");
  if (code == "noseed")
    return translate("На пристрої ще нема гаманця: створіть або відновіть його на екрані пристрою");
  if (code == "busy")
    return translate("Пристрій зайнятий: поверніться на головний екран пристрою й повторіть");
  if (code == "rejected") return translate("Відхилено на пристрої");
  if (code == "cancelled") return translate("Скасовано");
  // Of the known codes, "badtx" and "badpath" alone show the detail; one passed with "busy", for
  // example, is dropped.
  if (code == "badtx") return translate("Пристрій не прийняв транзакцію: {0}", {detail});
  if (code == "badpath") return translate("Пристрій не підписує цю адресу: {0}", {detail});
  if (code == "timeout") return translate("Пристрій не відповів вчасно");
  if (code == "closed") return translate("Зв'язок із пристроєм розірвано: перепідключіть кабель");
  // An empty detail leaves the space between the two placeholders at the end of the text, hence
  // the trimming.
  std::string text = translate("Помилка пристрою: {0} {1}", {code, detail});
  while (!text.empty() && text.back() == ' ') text.pop_back();  // an unknown code without detail
  return text;
}

DeviceError makeDeviceError(std::string_view code, std::string_view detail) {
  return DeviceError(std::string(code), deviceErrorText(code, detail));
}

// Bypasses deviceErrorText, which has no entry for "proto" and would replace the caller's message
// with the general one.
DeviceError protoError(const std::string& message) {
  return DeviceError("proto", message);
}

}  // namespace quarnel::device
