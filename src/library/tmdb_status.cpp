/*
 * Lists the JSON names of the connection status fields; the values are filled in by the settings
 * code.
 */
#include "library/tmdb_status.h"

namespace zoz::library {

const support::RecordTable<TmdbStatus>& record_table(support::RecordTag<TmdbStatus>) {
  using support::field;
  // Built on the first call and shared by later ones.
  static const support::RecordTable<TmdbStatus> table(
      "TmdbStatus", {
                        field<&TmdbStatus::configured>("configured"),
                        field<&TmdbStatus::verified>("verified"),
                        field<&TmdbStatus::message>("message"),
                    });
  return table;
}

}  // namespace zoz::library
