// What a drop from another application hands the pages, and how inputs
// that are no text (launch arguments, dropped file names) are refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/record.h"

namespace zoz::platform {

// Sent to a window's page with the inputs of files dropped on it:
// {"type": "drop", "paths": [each input]}.
inline constexpr std::string_view kDragDropEvent = "zoz://drag-drop";

struct DroppedFiles {
  std::string type = "drop";
  std::vector<std::string> paths;
};
const support::RecordTable<DroppedFiles>& record_table(support::RecordTag<DroppedFiles>);

// The inputs of a dropped URI list, in its order: local files as paths,
// http and https addresses as they are. Files of another host and other
// schemes are left out, and so are file names that are not valid UTF-8
// (the pages could not name them again): `refused`, when given, receives
// each of those as refused_input_text shows it.
std::vector<std::string> dropped_inputs(const std::vector<std::string>& uris,
                                        std::vector<std::string>* refused = nullptr);

// Sent to the pages when launch arguments or dropped files are refused
// because they are not valid UTF-8: {"inputs": [each as shown],
// "message": the text the page shows}.
inline constexpr std::string_view kRefusedInputsEvent = "zoziveded:open-arguments-refused";

struct RefusedInputs {
  std::vector<std::string> inputs;
  std::string message;
};
const support::RecordTable<RefusedInputs>& record_table(support::RecordTag<RefusedInputs>);

// An input that is not valid UTF-8 as the user is shown it: each byte of
// an ill-formed sequence as \xNN.
std::string refused_input_text(std::string_view input);
// The event's JSON payload for inputs already shown by refused_input_text.
std::string refused_inputs_payload(const std::vector<std::string>& shown);

}  // namespace zoz::platform
