// The JSON text of the music records. The track index is read whole by
// nearly every music command and may hold 50,000 tracks, so the records
// are read straight from the text and written straight into it by their
// field tables (support/record.h: `scan_json`, `print_json`), without a
// value tree between; support/json_text.h holds the strict cursor and the
// writer, with its two forms (compact for command results and events,
// indented for the stores).
//
// A record reads from an object (unknown keys skipped, a listed key named
// twice refused, a required key missing refused, an optional key missing or
// null absent) or from an array of exactly all its values in table order.
#pragma once

#include "support/json_text.h"
#include "support/record.h"

namespace zoz::music {

using support::JsonCursor;
using support::read_document;
using support::read_list;

// The writer of the music records: the stores' form
// (support::StoreJsonWriter), in which a text that is not UTF-8 (a file
// name may be any bytes) has each byte that begins no well-formed sequence
// written as U+FFFD, as the stores have always held it.
using JsonWriter = support::StoreJsonWriter;

// A command's answer of a music record (command/command.h finds it by
// argument lookup): written by the record's table in the stores' form.
using support::store_form::json_text;

// The options of the music records' tables.
inline constexpr support::RecordOptions kMusicRecordOptions = {
    .duplicate_keys = support::DuplicateKeys::refuse_listed,
    .array_form = support::ArrayForm::every_field(),
};

}  // namespace zoz::music
