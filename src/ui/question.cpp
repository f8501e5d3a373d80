/*
 * Turns a permission question's arguments into display texts: strings as they are, other values
 * formatted, long ones cut, then names and values made inert. Anything but an object yields an
 * empty list.
 */
#include "ui/question.h"

#include "term/safe_text.h"

namespace ui {
namespace {

constexpr size_t kPreviewBytes = 4096;

}  // namespace

std::vector<std::pair<std::string, std::string>> QuestionArguments(const qv::Map& args) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!args.is_object()) return out;
  for (const auto& [name, value] : args.items()) {
    std::string shown = value.is_string() ? value.get<std::string>() : qv::FormatValue(value);
    if (name != "command" && shown.size() > kPreviewBytes) {
      // The cut steps back over UTF-8 continuation bytes so no character is split: one filling
      // bytes 4095 to 4097 moves it to 4095, and a 5000-byte value then reports 905 bytes left.
      size_t cut = kPreviewBytes;
      while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
      const size_t rest = shown.size() - cut;
      shown.resize(cut);
      shown += "… (" + std::to_string(rest) + " byte lagi)";
    }
    out.emplace_back(term::InertText(name), term::InertText(shown));
  }
  return out;
}

}  // namespace ui
