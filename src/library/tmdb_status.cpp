#include "library/tmdb_status.h"

namespace zoz::library {

void write_record(JsonWriter& out, const TmdbStatus& status) {
  out.begin_object();
  out.key("configured");
  out.boolean(status.configured);
  out.key("verified");
  out.boolean(status.verified);
  out.key("message");
  out.string(status.message);
  out.end_object();
}

}  // namespace zoz::library
