#pragma once
// A read answered as what changed since an earlier read of the same caller: the page keeps
// the merged records between passes, so a pass after its own write needs only the records
// that write (or another device) changed, not the whole dataset again.

#include <string>
#include <string_view>

#include "cindral/app.hpp"

namespace qlr::sync {

// The answer of libsync_read with `since`: the ReadResult's members, with "records" holding
// only the records that differ from the read whose "token" was `since` (a removed record as
// null) and "base" = `since`; or, when `since` names no read kept here, every record and
// "base" empty. "gone" likewise holds only the ids a tombstone hides now and did not at
// that read (a reader keeps the rest, and drops an id once it is shown again). "token"
// names this read for the next one. One read is kept per dataset
// folder, as the text of each record's fields.
std::string read_answer_since(const cindral::ReadResult& result, std::string_view since);

}  // namespace qlr::sync
