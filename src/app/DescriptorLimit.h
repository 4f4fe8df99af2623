#pragma once

namespace tovrin {

// Lifts the soft limit on open file descriptors to the hard one. With the usual soft limit of
// 1,024, a LAN client holding many connections could otherwise leave nothing for the console link
// or for the event loop's own wake-up pipes, which abort the process when they cannot be made.
// Returns the soft limit in force afterwards.
long raiseDescriptorLimit();

} // namespace tovrin
