#include "library/text_bounds.h"

#include "support/text.h"

namespace zoz::library {

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) support::next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

void bound_text(std::string& text, std::size_t characters) {
  // A text of at most that many bytes has at most that many characters.
  if (text.size() > characters) text = first_characters(text, characters);
}

void bound_text(std::optional<std::string>& text, std::size_t characters) {
  if (text) bound_text(*text, characters);
}

void bound_list(std::vector<std::string>& list) {
  if (list.size() > kMaxListItems) list.resize(kMaxListItems);
  for (std::string& item : list) bound_text(item, kMaxNameCharacters);
}

}  // namespace zoz::library
