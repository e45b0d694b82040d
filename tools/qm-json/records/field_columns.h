// Whether an event's fields, as its timeline rule lists them, make distinct
// columns: the database gives each field a column named by its path with
// "." made "_" ("packet.session_id" -> "packet_session_id"), a byte string
// another for its bytes (<column>_bytes) and a float one for its NaN
// (<column>_nan), beside the table's own "trace" and "seq"; SQLite takes
// names that differ only in ASCII case for one. A description whose fields
// clash is refused where it is loaded, whatever the format.
#pragma once

#include <string>
#include <string_view>

#include "qm-json/records/timeline_rules.h"

namespace qm::json::records {

// Empty when the rule's fields and names can be columns, else why not
// ("has the fields 'a.b' and 'a_b', which make one column 'a_b'").
std::string column_clash(const EventRule& rule);

}  // namespace qm::json::records
